// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Session.h"

#include "CommControl.h"
#include "LineConfig.h"
#include "StopSignals.h"

#include <QEventLoop>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace telvaro::ctl {

using namespace telvaro::remote;

PortSession::PortSession(PortEndpoint port, const std::vector<Request>& requests, SessionSettings settings,
                         Reporter& reporter)
    : m_port(std::move(port)), m_requests(requests), m_settings(settings), m_reporter(reporter),
      m_replyTimer(settings.rule().timeout), m_engine(*m_port.control, m_replyTimer),
      m_exchange(m_engine, *m_port.control, m_port.address, settings.rule())
{
  const QString name = m_port.address.name;
  connect(&m_exchange, &Exchange::finished, this, &PortSession::complete);
  connect(&m_exchange, &Exchange::traced, this, [this, name](char direction, const QString& text, const QString& note) {
    m_reporter.trace(name, direction, text, note);
  });
  connect(&m_exchange, &Exchange::noted, this, [this, name](const QString& note) { m_reporter.traceNote(name, note); });
  connect(&m_exchange, &Exchange::warning, this, [this](const QString& message) { m_reporter.error(message); });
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
    Result r = UnsentResult(m_port.address, m_requests[m_next], Outcome::NotOpen);
    // Asking the device why would take descriptors there are none of.
    if (OutOfDescriptors())
      r.diagnosis = {QStringLiteral("too many open files"),
                     QStringLiteral("more ports than the descriptor limit (ulimit -n) allows at once")};
    else
      r.diagnosis = m_port.diagnose ? m_port.diagnose() : serial::PortDiagnosis{QStringLiteral("does not open"), {}};
    complete(r);
    return;
  }
  sendNext();
}

void PortSession::sendNext()
{
  if (m_next >= m_requests.size()) {
    finish();
    return;
  }
  m_exchange.start(m_requests[m_next]);
}

void PortSession::complete(const Result& result)
{
  m_reporter.result(result, m_settings.timeoutMs);
  const Status status = result.status();
  m_status = Worse(m_status, status);
  ++m_next;
  if (status == Status::NotOpen || (status != Status::Ok && !m_settings.keepGoing)) {
    // A script can tell from its lines which commands never went out.
    for (; m_next < m_requests.size(); ++m_next)
      m_reporter.result(SkippedResult(m_port.address, m_requests[m_next], status), m_settings.timeoutMs);
    finish();
    return;
  }
  sendNext();
}

void PortSession::finish()
{
  m_exchange.abandon();
  m_engine.stopAwaitingReply();
  if (m_port.control->portOpen())
    (void)m_port.control->setPortOpen(false);
  m_done = true;
  emit finished();
}

PortQueue::PortQueue(std::vector<PortAddress> ports, const NetworkPorts* networkPorts,
                     const std::vector<Request>& commands, SessionSettings session, Reporter& to)
    : network(networkPorts), requests(commands), settings(session), reporter(to), m_ports(std::move(ports))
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
    PortSession session(MakePort(*address, queue.network), queue.requests, queue.settings, queue.reporter);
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
