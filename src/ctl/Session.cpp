// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Session.h"

#include "Catalogue.h"
#include "CommControl.h"
#include "Commands.h"
#include "LineConfig.h"
#include "Replies.h"
#include "StopSignals.h"

#include <QEventLoop>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace telvaro::ctl {

namespace {

QString lineErrorText(errors::MessageCode code)
{
  using errors::MessageCode;
  switch (code) {
  case MessageCode::Break: return QStringLiteral("a break signal was received");
  case MessageCode::CtsTimeout: return QStringLiteral("CTS timeout");
  case MessageCode::DsrTimeout: return QStringLiteral("DSR timeout");
  case MessageCode::Framing: return QStringLiteral("framing error");
  case MessageCode::Overrun: return QStringLiteral("port overrun: a character was lost");
  case MessageCode::CdTimeout: return QStringLiteral("CD timeout");
  case MessageCode::RxOverflow: return QStringLiteral("receive buffer overflow");
  case MessageCode::Parity: return QStringLiteral("parity error");
  case MessageCode::TxFull: return QStringLiteral("transmit buffer full");
  case MessageCode::Dcb: return QStringLiteral("unexpected error with the port's settings");
  case MessageCode::OtherLineError:
  case MessageCode::NoReply:
  case MessageCode::PortRefused:
  case MessageCode::NegativeReply:
  case MessageCode::NoReplyConnecting: break;
  }
  return QStringLiteral("communication error");
}

telvaro::CommandCells cellsOf(const QString& frame)
{
  telvaro::CommandCells cells;
  telvaro::SplitChars(cells, frame.chopped(1));
  return cells;
}

} // namespace

PortSession::PortSession(PortEndpoint port, const std::vector<Request>& requests, SessionSettings settings,
                         Reporter& reporter)
    : m_port(std::move(port)), m_requests(requests), m_settings(settings), m_reporter(reporter),
      m_replyTimer(std::chrono::milliseconds(settings.timeoutMs)), m_engine(*m_port.control, m_replyTimer)
{
  connect(&m_engine, &LinkEngine::replyParsed, this, &PortSession::replied);
  connect(&m_engine, &LinkEngine::answered, this, &PortSession::answered);
  connect(&m_engine, &LinkEngine::timedOut, this, &PortSession::timedOut);
  connect(&m_engine, &LinkEngine::lineError, this, &PortSession::lineError);
  connect(&m_engine, &LinkEngine::lineLost, this, &PortSession::lineLost);
}

PortSession::~PortSession()
{
  // Closing releases the port's lock and gives the device its settings back,
  // also when a stop signal ends the run in the middle of a command.
  if (m_port.control && m_port.control->portOpen())
    (void)m_port.control->setPortOpen(false);
}

void PortSession::start()
{
  serial::CommControl& comm = *m_port.control;
  serial::ConfigureForTelevision(comm);
  if (m_requests.empty()) {
    finish();
    return;
  }
  if (!comm.setCommPort(m_port.address.number) || !comm.setPortOpen(true)) {
    Result r = resultOf(Outcome::NotOpen);
    // Asking the device why would take descriptors there are none of.
    if (OutOfDescriptors())
      r.diagnosis = {QStringLiteral("too many open files"),
                     QStringLiteral("more ports than the descriptor limit (ulimit -n) allows at once")};
    else
      r.diagnosis = m_port.diagnose ? m_port.diagnose() : serial::PortDiagnosis{QStringLiteral("does not open"), {}};
    complete(std::move(r));
    return;
  }
  sendNext();
}

Result PortSession::resultOf(Outcome outcome) const
{
  Result r;
  r.port = m_port.address.name;
  r.device = m_port.address.device;
  const Request& request = m_requests[m_next];
  r.words = request.words;
  r.raw = request.raw;
  r.frame = (m_frame.isEmpty() ? request.frameText() : m_frame).chopped(1);
  r.outcome = outcome;
  r.transmissions = m_transmissions;
  r.ms = m_clock.isValid() ? m_clock.elapsed() : 0;
  return r;
}

void PortSession::sendNext()
{
  if (m_next >= m_requests.size()) {
    finish();
    return;
  }
  m_frame = m_requests[m_next].frameText();
  m_volumeSet.reset();
  m_transmissions = 0;
  m_clock.start();
  transmit();
}

void PortSession::transmit()
{
  ++m_transmissions;
  m_awaiting = true;
  // A frame that cannot be written (the device went away) counts as sent and
  // unanswered: the time-out and the resends follow, as for a silent set.
  // The trace says it did not leave.
  const bool written = m_transmissions == 1 ? m_engine.send(cellsOf(m_frame)) : m_engine.resend();
  QStringList notes;
  if (m_transmissions > 1)
    notes << QStringLiteral("resend %1 of %2").arg(m_transmissions - 1).arg(m_settings.resends);
  if (!written) {
    const QString why = m_port.control->lineLostReason();
    notes << QStringLiteral("not written: %1").arg(why.isEmpty() ? QStringLiteral("the port did not take it") : why);
  }
  m_reporter.trace(m_port.address.name, '>', m_frame, notes.join(QLatin1String("; ")));
}

void PortSession::lineError(errors::MessageCode code)
{
  // The reply is not disturbed; the run goes on. Counted, not printed one by
  // one: a storm of reports would otherwise fill the log.
  const auto kind = std::find_if(m_lineErrors.begin(), m_lineErrors.end(),
                                 [code](const auto& counted) { return counted.first == code; });
  if (kind == m_lineErrors.end())
    m_lineErrors.emplace_back(code, 1);
  else
    ++kind->second;
}

void PortSession::lineLost()
{
  // The server closed or reset the connection: no resend can reach the
  // set, and waiting them out would only blame the cable.
  if (m_done || !m_awaiting)
    return;
  m_awaiting = false;
  m_replyTimer.stop();
  Result r = resultOf(Outcome::LineLost);
  r.diagnosis.reason = m_port.control->lineLostReason();
  if (r.diagnosis.reason.isEmpty())
    r.diagnosis.reason = QStringLiteral("the line went away");
  m_reporter.traceNote(m_port.address.name, r.diagnosis.reason);
  complete(std::move(r));
}

void PortSession::replied(const QString& text, const telvaro::Reply& reply)
{
  m_reporter.trace(m_port.address.name, '<', text, m_awaiting ? QString() : QStringLiteral("not awaited: ignored"));
  m_reply = reply;
}

void PortSession::answered(bool positive)
{
  // A line the set was not asked for (a chattering line between commands)
  // answers nothing.
  if (!m_awaiting || !m_reply)
    return;
  m_awaiting = false;
  m_replyTimer.stop();
  const Request& request = m_requests[m_next];
  Result r = resultOf(positive ? Outcome::Positive : Outcome::Negative);
  r.reply = m_reply->payload;
  if (positive && request.readsVolume && !m_volumeSet) {
    r.volume = telvaro::ReadBackVolume(r.reply);
    if (!r.volume) {
      r.outcome = Outcome::NoVolume;
    } else if (request.relativeVolume) {
      setVolumeFrom(*r.volume);
      return;
    }
  } else if (positive && m_volumeSet) {
    r.volume = m_volumeSet;
  }
  complete(std::move(r));
}

void PortSession::setVolumeFrom(std::int16_t volume)
{
  // The second half of a relative change, in the same session: no other
  // program of ours can change the volume between the two.
  const Request& request = m_requests[m_next];
  const int sum = volume + request.volumeStep;
  const std::int16_t target = telvaro::ClampVolume(static_cast<std::int16_t>(sum));
  if (target != sum)
    m_reporter.error(
        QStringLiteral("%1: %2: %3 taken as %4").arg(Outside(m_port.address.name), request.words).arg(sum).arg(target));
  m_volumeSet = target;
  m_frame = telvaro::FrameText(telvaro::ComposeCommand(telvaro::CmdVolume, 0, 0, target));
  m_transmissions = 0;
  transmit();
}

void PortSession::timedOut()
{
  if (!m_awaiting)
    return;
  if (m_transmissions <= m_settings.resends) {
    transmit();
    return;
  }
  m_awaiting = false;
  // Copies still waiting behind a stopped output must not reach the set
  // later, as a command nobody is waiting for.
  m_engine.giveUp();
  m_reporter.traceNote(m_port.address.name,
                       QStringLiteral("no reply after %1").arg(TransmissionsText(m_transmissions)));
  complete(resultOf(Outcome::NoReply));
}

void PortSession::complete(Result result)
{
  for (const auto& [code, count] : m_lineErrors) {
    const QString line =
        QStringLiteral("%1: %2: line error: %3").arg(Outside(result.port), Outside(result.words), lineErrorText(code));
    m_reporter.error(count > 1 ? QStringLiteral("%1 (x %2)").arg(line).arg(count) : line);
  }
  m_lineErrors.clear();
  m_reporter.result(result, m_settings.timeoutMs);
  const Status status = result.status();
  m_status = Worse(m_status, status);
  m_frame.clear();
  m_reply.reset();
  ++m_next;
  if (status == Status::NotOpen || (status != Status::Ok && !m_settings.keepGoing)) {
    // A script can tell from its lines which commands never went out.
    for (; m_next < m_requests.size(); ++m_next) {
      Result skipped = resultOf(Outcome::Skipped);
      skipped.ms = 0;
      skipped.transmissions = 0;
      skipped.cause = status;
      m_reporter.result(skipped, m_settings.timeoutMs);
    }
    finish();
    return;
  }
  sendNext();
}

void PortSession::finish()
{
  m_replyTimer.stop();
  m_awaiting = false;
  if (m_port.control->portOpen())
    (void)m_port.control->setPortOpen(false);
  m_done = true;
  emit finished();
}

PortQueue::PortQueue(std::vector<PortAddress> ports, const std::vector<Request>& commands, SessionSettings session,
                     Reporter& to)
    : requests(commands), settings(session), reporter(to), m_ports(std::move(ports))
{
}

std::optional<PortAddress> PortQueue::take()
{
  if (m_closed)
    return std::nullopt;
  const std::size_t index = m_next++;
  if (index >= m_ports.size())
    return std::nullopt;
  return std::move(m_ports[index]);
}

namespace {

// Descriptors a session thread may hold at once: its loop's wake-up (an
// eventfd, or a pipe pair where there is none), the port, and for a moment
// the port's lock file; one spare.
constexpr std::size_t kDescriptorsPerThread = 4;
// What the process holds besides: the standard streams, the main loop's
// wake-up, the signal bridge, what Qt and the C library open on the way.
constexpr std::size_t kDescriptorsKept = 32;
// Ports in flight for each core: the sessions wait on the lines, not on the
// cores, but more only queue for the lock files' disk syncs.
constexpr std::size_t kThreadsPerCore = 16;
constexpr std::size_t kThreadsAtLeast = 64;

std::size_t openDescriptors()
{
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.')
        ++count;
    ::closedir(dir);
    return count > 0 ? count - 1 : 0; // the listing's own
  }
  return kDescriptorsKept;
}

} // namespace

std::size_t SessionThreadCount(std::size_t ports)
{
  rlimit limit{};
  std::size_t free = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t soft = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = openDescriptors() + kDescriptorsKept;
    free = soft > used ? soft - used : 0;
  }
  const std::size_t cores = std::max(1, QThread::idealThreadCount());
  const std::size_t byCores = std::max(kThreadsAtLeast, kThreadsPerCore * cores);
  return std::min({ports, free / kDescriptorsPerThread, byCores});
}

bool OutOfDescriptors()
{
  // Opening a port takes two at once: the device and its lock file. With
  // fewer free, the open failed for want of them whatever it reported.
  std::array<int, 2> probes{-1, -1};
  bool out = false;
  for (int& probe : probes) {
    probe = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) {
      out = errno == EMFILE || errno == ENFILE;
      break;
    }
  }
  for (const int probe : probes)
    if (probe >= 0)
      ::close(probe);
  return out;
}

Status DrivePorts(PortQueue& queue, QEventLoop** current)
{
  Status worst = Status::Ok;
  while (std::optional<PortAddress> address = queue.take()) {
    // Made here, so that the port's notifiers and the session's timer
    // belong to this thread's event loop; destroyed here, which closes the
    // port.
    PortSession session(MakePort(*address), queue.requests, queue.settings, queue.reporter);
    if (queue.closed())
      break;
    QEventLoop loop;
    QObject::connect(&session, &PortSession::finished, &loop, &QEventLoop::quit);
    if (current)
      *current = &loop;
    session.start();
    if (!session.done() && !queue.closed())
      (void)loop.exec();
    if (current)
      *current = nullptr;
    worst = Worse(worst, session.status());
  }
  return worst;
}

SessionThread::SessionThread(PortQueue& queue) : m_queue(queue)
{
}

SessionThread::~SessionThread()
{
  stop();
  wait();
}

void SessionThread::stop()
{
  m_queue.close();
  // Every loop of the thread ends, the probe's of a network port too, and
  // one started later returns at once.
  quit();
}

void SessionThread::run()
{
  StopSignals::blockOnThisThread();
  m_status = DrivePorts(m_queue);
}

} // namespace telvaro::ctl
