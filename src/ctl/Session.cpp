// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ctl/Session.h"

#include "commands/Catalogue.h"
#include "commands/Commands.h"
#include "commands/Replies.h"
#include "ctl/StopSignals.h"
#include "serial/CommControl.h"
#include "serial/LineConfig.h"

namespace telvaro::ctl {

namespace {

QString lineError(int event)
{
  switch (event) {
  case serial::ErBreak: return QStringLiteral("a break signal was received");
  case serial::ErCtsTimeout: return QStringLiteral("CTS timeout");
  case serial::ErDsrTimeout: return QStringLiteral("DSR timeout");
  case serial::ErFrame: return QStringLiteral("framing error");
  case serial::ErOverrun: return QStringLiteral("port overrun: a character was lost");
  case serial::ErCdTimeout: return QStringLiteral("CD timeout");
  case serial::ErRxOver: return QStringLiteral("receive buffer overflow");
  case serial::ErParity: return QStringLiteral("parity error");
  case serial::ErTxFull: return QStringLiteral("transmit buffer full");
  case serial::ErDcb: return QStringLiteral("unexpected error with the port's settings");
  default: return QStringLiteral("communication error %1").arg(event);
  }
}

} // namespace

PortSession::PortSession(PortEndpoint port, const std::vector<Request>& requests, SessionSettings settings,
                         Reporter& reporter)
    : m_port(std::move(port)), m_requests(requests), m_settings(settings), m_reporter(reporter)
{
  m_replyTimer.setSingleShot(true);
  m_replyTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_replyTimer, &QTimer::timeout, this, &PortSession::replyTimeout);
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
  connect(&comm, &serial::CommControl::OnComm, this, &PortSession::onComm);
  if (m_requests.empty()) {
    finish();
    return;
  }
  if (!comm.setCommPort(m_port.address.number) || !comm.setPortOpen(true)) {
    Result r = resultOf(Outcome::NotOpen);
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
  r.frame = (m_frame.isEmpty() ? telvaro::FrameText(request.cells) : m_frame).chopped(1);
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
  m_frame = telvaro::FrameText(m_requests[m_next].cells);
  m_volumeSet.reset();
  m_transmissions = 0;
  m_clock.start();
  transmit();
}

void PortSession::transmit()
{
  ++m_transmissions;
  m_reporter.trace(m_port.address.name, '>', m_frame,
                   m_transmissions > 1
                       ? QStringLiteral("resend %1 of %2").arg(m_transmissions - 1).arg(m_settings.resends)
                       : QString());
  m_awaiting = true;
  // A frame that cannot be written (the device went away) counts as sent and
  // unanswered: the time-out and the resends follow, as for a silent set.
  (void)m_port.control->output(m_frame);
  m_replyTimer.start(m_settings.timeoutMs);
}

void PortSession::onComm()
{
  const int event = m_port.control->commEvent();
  switch (event) {
  case serial::EvSend:
    // The time-out runs from the write and again from the moment the frame
    // has left, so a slow line does not eat into the set's time to answer.
    if (m_awaiting)
      m_replyTimer.start(m_settings.timeoutMs);
    return;
  case serial::EvReceive: receive(); return;
  case serial::EvCts:
  case serial::EvDsr:
  case serial::EvCd:
  case serial::EvRing:
  case serial::EvEof: return;
  default:
    // The reply is not disturbed; the run goes on.
    m_reporter.error(QStringLiteral("%1: line error: %2").arg(m_port.address.name, lineError(event)));
    return;
  }
}

void PortSession::receive()
{
  serial::CommControl& comm = *m_port.control;
  int waiting = comm.inBufferCount();
  while (waiting != 0) {
    const QString read = comm.input();
    waiting = comm.inBufferCount();
    if (const auto reply = telvaro::CollectReply(m_received, read, waiting != 0))
      replyComplete(*reply);
  }
}

void PortSession::replyComplete(const QString& text)
{
  m_reporter.trace(m_port.address.name, '<', text, m_awaiting ? QString() : QStringLiteral("not awaited: ignored"));
  // A line the set was not asked for (a chattering line between commands)
  // answers nothing.
  if (!m_awaiting)
    return;
  m_awaiting = false;
  m_replyTimer.stop();
  const telvaro::Reply reply = telvaro::ClassifyReply(text);
  const Request& request = m_requests[m_next];
  Result r = resultOf(reply.positive ? Outcome::Positive : Outcome::Negative);
  r.reply = reply.payload;
  if (reply.positive && request.readsVolume && !m_volumeSet) {
    r.volume = telvaro::ReadBackVolume(reply.payload);
    if (!r.volume)
      r.outcome = Outcome::NoVolume;
    else if (request.relativeVolume) {
      setVolumeFrom(*r.volume);
      return;
    }
  } else if (reply.positive && m_volumeSet) {
    r.volume = m_volumeSet;
  }
  complete(std::move(r));
}

void PortSession::replyTimeout()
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
  m_port.control->clearOutBuffer();
  m_reporter.traceNote(m_port.address.name, QStringLiteral("no reply after %1 transmissions").arg(m_transmissions));
  complete(resultOf(Outcome::NoReply));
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
        QStringLiteral("%1: %2: %3 taken as %4").arg(m_port.address.name, request.words).arg(sum).arg(target));
  m_volumeSet = target;
  m_frame = telvaro::FrameText(telvaro::ComposeCommand(telvaro::CmdVolume, 0, 0, target));
  m_transmissions = 0;
  transmit();
}

void PortSession::complete(Result result)
{
  m_reporter.result(result, m_settings.timeoutMs);
  const Status status = result.status();
  m_status = Worse(m_status, status);
  m_frame.clear();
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

SessionThread::SessionThread(PortAddress address, const std::vector<Request>& requests, SessionSettings settings,
                             Reporter& reporter)
    : m_address(std::move(address)), m_requests(requests), m_settings(settings), m_reporter(reporter)
{
}

SessionThread::~SessionThread()
{
  stop();
  wait();
}

void SessionThread::stop()
{
  requestInterruption();
  // Also when the session's loop has not started yet: exec() then returns
  // at once.
  quit();
}

void SessionThread::run()
{
  StopSignals::blockOnThisThread();
  // Made here, so that the port's notifiers and the session's timer belong
  // to this thread's event loop; destroyed here, which closes the port.
  PortSession session(MakePort(m_address), m_requests, m_settings, m_reporter);
  connect(&session, &PortSession::finished, &session, [this] { quit(); });
  if (isInterruptionRequested())
    return;
  session.start();
  if (!session.done())
    (void)exec();
  m_status = session.status();
}

} // namespace telvaro::ctl
