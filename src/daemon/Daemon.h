// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// telvarod's run: the configuration read, the broker's client and the
// bridge made and started, the stop signals heard on the event loop
// (SIGHUP reads the file again, SIGTERM and SIGINT end the run cleanly), and
// systemd told what happens (ready, reloading, stopping, the watchdog, and
// as STATUS= the broker's connection and how many sets are online).
//
// The log is one line per event on standard error; when that is the
// journal's stream, each line starts with its syslog priority (<3> ...
// <7>), so that journalctl -p warning finds the faults. The lines of every
// frame and every MQTT message (LOG_DEBUG) are written only when verbose.

#include "Bridge.h"
#include "Config.h"
#include "InstanceLock.h"
#include "MqttClient.h"
#include "SignalBridge.h"
#include "WebServer.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>

#include <syslog.h>

namespace telvaro::daemon {

class Daemon : public QObject {
  Q_OBJECT
public:
  Daemon(QString configPath, bool verbose);
  ~Daemon() override;

  enum class Start { Running, BadConfig, AlreadyRunning };
  // Reads the configuration and starts everything: BadConfig (every problem
  // logged) when the file cannot be used, AlreadyRunning (one line naming
  // its process) when another telvarod serves the same node on the same
  // broker.
  Start start();

signals:
  // The run is over (after SIGTERM or SIGINT): leave the event loop.
  void finished();

private:
  void signalled();
  void reload();
  void shutDown();
  void log(const QString& line, int priority = LOG_INFO);
  void tellStatus();
  void startHttp();
  [[nodiscard]] mqtt::ClientSettings clientSettings(const config::Config& config);

  QString m_path;
  config::Config m_config;
  SignalBridge m_signals;
  std::unique_ptr<QSocketNotifier> m_signalNotifier;
  std::unique_ptr<InstanceLock> m_instance;
  std::unique_ptr<mqtt::MqttClient> m_client;
  std::unique_ptr<service::Bridge> m_bridge;
  std::unique_ptr<http::WebServer> m_web; // none without [http] listen
  QTimer m_watchdog;
  QTimer m_stopDeadline; // the broker has this long to take the goodbye
  bool m_stopping = false;
  bool m_verbose = false;
  bool m_journal = false; // standard error is the journal's stream
  QString m_broker;       // HOST:PORT of the client's broker
  QString m_status;       // as last told to systemd
};

} // namespace telvaro::daemon
