// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One port's run through the commands: each frame is sent, its reply
// awaited for the reply time-out and the frame resent until the resends are
// used up, as the window's link does; then the next command. Everything
// happens in the event loop's handlers of the thread the session lives on.

#include "ctl/Ports.h"
#include "ctl/Report.h"
#include "ctl/Vocabulary.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

namespace telvaro::ctl {

struct SessionSettings {
  int timeoutMs = 0;
  int resends = 0;
  bool keepGoing = false;
};

class PortSession : public QObject {
  Q_OBJECT
public:
  PortSession(PortEndpoint port, const std::vector<Request>& requests, SessionSettings settings, Reporter& reporter);
  ~PortSession() override;

  // Opens the port and sends the first command; `finished` may come at once.
  void start();
  [[nodiscard]] bool done() const { return m_done; }
  // The highest status of the commands so far.
  [[nodiscard]] Status status() const { return m_status; }

signals:
  void finished();

private:
  void sendNext();
  void transmit();
  void onComm();
  void receive();
  void replyComplete(const QString& text);
  void replyTimeout();
  void complete(Result result);
  void setVolumeFrom(std::int16_t volume);
  void finish();
  [[nodiscard]] Result resultOf(Outcome outcome) const;

  PortEndpoint m_port;
  const std::vector<Request>& m_requests;
  SessionSettings m_settings;
  Reporter& m_reporter;
  QTimer m_replyTimer;
  QElapsedTimer m_clock;
  std::size_t m_next = 0; // the command being sent
  QString m_frame;        // the frame being sent, CR included
  // volume +N / -N: the volume being set, once the set's volume has been
  // read back; the frame being sent is then the one that sets it.
  std::optional<std::int16_t> m_volumeSet;
  int m_transmissions = 0;
  bool m_awaiting = false;
  bool m_done = false;
  QString m_received; // text received and not yet a complete reply
  Status m_status = Status::Ok;
};

// A port's session on a thread of its own, from making the port's control
// to closing it. Opening a local port waits until its lock file has reached
// the disk and closing it until the file is gone, and a network port's first
// connection waits for its server: on threads of their own the ports do that
// side by side instead of one after another, and a port that keeps its
// thread waiting holds up no other.
class SessionThread : public QThread {
  Q_OBJECT
public:
  SessionThread(PortAddress address, const std::vector<Request>& requests, SessionSettings settings,
                Reporter& reporter);
  // Stops the session if it still runs and waits for its port to be closed.
  ~SessionThread() override;

  // Ends the session where it is and closes its port; from any thread.
  void stop();
  // The session's status, once the thread has finished.
  [[nodiscard]] Status status() const { return m_status; }

protected:
  void run() override;

private:
  PortAddress m_address;
  const std::vector<Request>& m_requests;
  SessionSettings m_settings;
  Reporter& m_reporter;
  Status m_status = Status::Ok;
};

} // namespace telvaro::ctl
