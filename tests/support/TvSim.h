// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The simulated television as a child process, for the end-to-end tests.
// It serves a pty and keeps a symlink to it at a path the test chooses, so a
// port map entry for that path survives restarting the simulator; or, given
// --tcp, a TCP port on 127.0.0.1.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>

class TvSim {
public:
  explicit TvSim(QString linkPath);
  ~TvSim();
  TvSim(const TvSim&) = delete;
  TvSim& operator=(const TvSim&) = delete;

  // The simulator's program, next to the other built programs.
  [[nodiscard]] static QString executable();

  // Starts it with `options` (--control is added, and --link unless they hold
  // --tcp) and waits for the pty path or the TCP port it announces. A running
  // simulator is stopped first.
  bool start(const QStringList& options = {});
  // Replaces the running simulator's whole fault setup with `options` (fault
  // options as on its command line; what they do not name is back at its
  // default) without touching the line or the set's state, and waits until
  // the simulator has taken them. False when it refused them (see
  // diagnostics()), did not answer in time or is not running.
  bool reconfigure(const QStringList& options, int timeoutMs = 3000);
  // SIGTERM, then the exit status; true when it ended normally with status 0.
  bool stop();
  [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }
  // Waits for the process to end by itself (as with --hangup-after).
  bool waitForExit(int timeoutMs);
  [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
  [[nodiscard]] qint64 processId() const { return m_process.processId(); }

  [[nodiscard]] QString linkPath() const { return m_linkPath; }
  [[nodiscard]] QString ptyPath() const { return m_ptyPath; }
  // With --tcp: the port on 127.0.0.1 it listens on; 0 otherwise.
  [[nodiscard]] quint16 tcpPort() const { return m_tcpPort; }

  // One line per command received, e.g. "MUTE1    -> mute on", since start().
  [[nodiscard]] QStringList log();
  // When set, each such line goes here as it arrives instead of into log():
  // a long run would otherwise keep a line per command.
  std::function<void(const QString& line)> onLogLine;
  // Waits, processing events, until the log has at least `count` lines.
  bool waitForLog(int count, int timeoutMs = 3000);
  // Whatever it wrote on standard error.
  [[nodiscard]] QString diagnostics();

private:
  void collect();

  QString m_linkPath;
  QString m_ptyPath;
  quint16 m_tcpPort = 0;
  QProcess m_process;
  QByteArray m_pending;
  QStringList m_log;
  QString m_stderr;
  int m_controlLines = 0; // written since start()
  bool m_started = false; // its first line has been read
};
