// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One port's run through the commands on the link engine: each frame is
// sent, its reply awaited for the reply time-out and the frame resent until
// the resends are used up, by the rules the window's link keeps; then the
// next command. Everything happens in the event loop's handlers of the
// thread the session lives on.

#include "Exchange.h"
#include "LinkEngine.h"
#include "Messages.h"
#include "Ports.h"
#include "ReplyTimer.h"
#include "Reporter.h"
#include "Vocabulary.h"

#include <QObject>
#include <QThread>

class QEventLoop;

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace telvaro::ctl {

struct SessionSettings {
  int timeoutMs = 0;
  int resends = 0;
  bool keepGoing = false;
  [[nodiscard]] ResendRule rule() const { return {std::chrono::milliseconds(timeoutMs), resends}; }
};

class PortSession : public QObject {
  Q_OBJECT
public:
  PortSession(remote::PortEndpoint port, const std::vector<remote::Request>& requests, SessionSettings settings,
              Reporter& reporter);
  ~PortSession() override;

  // Opens the port and sends the first command; `finished` may come at once.
  void start();
  [[nodiscard]] bool done() const { return m_done; }
  // The highest status of the commands so far.
  [[nodiscard]] remote::Status status() const { return m_status; }

signals:
  void finished();

private:
  void sendNext();
  void complete(const remote::Result& result);
  void finish();

  remote::PortEndpoint m_port;
  const std::vector<remote::Request>& m_requests;
  SessionSettings m_settings;
  Reporter& m_reporter;
  SteadyReplyTimer m_replyTimer;
  LinkEngine m_engine;
  remote::Exchange m_exchange;
  std::size_t m_next = 0; // the command being sent
  bool m_done = false;
  remote::Status m_status = remote::Status::Ok;
};

// The ports of a run, handed out one at a time to the session threads.
// Opening a local port waits until its lock file has reached the disk and
// closing it until the file is gone, and a network port's first connection
// waits for its server (MakePort's probe runs an event loop of its own until
// the server answers): on threads of their own the ports do that side by
// side instead of one after another, and a port that keeps its thread
// waiting holds up no other. One event loop for every port would wait for
// each connect in turn, since the probe blocks the loop it is called on.
// Measured with the ctl benchmark (scripts/bench --only ctl: 64 simulated
// sets), the pool gives each set a thread of its own as before, and the run
// stays where it was (about 39 ms against the floor's 17 ms on a busy
// machine).
//
// Every thread with an event loop holds a wake-up descriptor of its own, and
// a thread that cannot make one is not refused softly: the process aborts.
// So the threads are counted before they start, from the descriptors left
// under RLIMIT_NOFILE: see SessionThreadCount().
class PortQueue {
public:
  // `network` makes the network ports' controls; none when there is none.
  PortQueue(std::vector<remote::PortAddress> ports, const remote::NetworkPorts* network,
            const std::vector<remote::Request>& requests, SessionSettings settings, Reporter& reporter);

  // The next port not yet taken, or none once all are; from any thread.
  [[nodiscard]] std::optional<remote::PortAddress> take();
  // No port is taken any more.
  void close() { m_closed = true; }
  [[nodiscard]] bool closed() const { return m_closed; }
  [[nodiscard]] std::size_t size() const { return m_ports.size(); }

  const remote::NetworkPorts* const network;
  const std::vector<remote::Request>& requests;
  const SessionSettings settings;
  Reporter& reporter;

private:
  std::vector<remote::PortAddress> m_ports;
  std::atomic<std::size_t> m_next{0};
  std::atomic<bool> m_closed{false};
};

// Drives ports from the queue, one after another, until none is left: each
// port's control is made on this thread, so that its notifiers and timers
// belong to the loop that runs them.
class SessionThread : public QThread {
  Q_OBJECT
public:
  explicit SessionThread(PortQueue& queue);
  // Stops the session if it still runs and waits for its port to be closed.
  ~SessionThread() override;

  // Ends the session where it is and closes its port; from any thread.
  void stop();
  // The highest status of the sessions, once the thread has finished.
  [[nodiscard]] remote::Status status() const { return m_status; }

protected:
  void run() override;

private:
  PortQueue& m_queue;
  remote::Status m_status = remote::Status::Ok;
};

// Drives ports from the queue on the calling thread, one after another,
// until none is left or the queue is closed; the highest of their statuses.
// `current`, when given, points to the running session's loop meanwhile, so
// that a stop can end it.
[[nodiscard]] remote::Status DrivePorts(PortQueue& queue, QEventLoop** current = nullptr);

// How many session threads a run of `ports` ports can afford: each holds
// its loop's wake-up and its port's descriptors, the process keeps its own
// and a margin, and past a few threads a core more ports in flight only
// queue for the same disk and cores. 0 when not even one thread fits: the
// ports are then driven on the calling thread.
[[nodiscard]] std::size_t SessionThreadCount(std::size_t ports);

// Whether the process has run out of descriptors (RLIMIT_NOFILE): a port
// that did not open is then reported for that, not for what it seemed.
[[nodiscard]] bool OutOfDescriptors();

} // namespace telvaro::ctl
