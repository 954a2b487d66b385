// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Daemon.h"

#include "Report.h"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>

namespace telvaro::daemon {

namespace {

// After SIGTERM the offline messages and the disconnect must reach the
// broker; a broker that does not take them within this time is not waited for.
constexpr int kStopMs = 3000;

void Notify(const char* state)
{
  (void)sd_notify(0, state);
}

} // namespace

Daemon::Daemon(QString configPath) : m_path(std::move(configPath))
{
  m_stopDeadline.setSingleShot(true);
  connect(&m_stopDeadline, &QTimer::timeout, this, [this] {
    log(QStringLiteral("the broker did not take the goodbye in time"));
    emit finished();
  });
  connect(&m_watchdog, &QTimer::timeout, this, [] { Notify("WATCHDOG=1"); });
}

Daemon::~Daemon() = default;

void Daemon::log(const QString& line)
{
  // One write per line, escaped and capped: the journal takes it as one
  // event, and nothing from outside reaches it raw.
  (void)remote::PrintLine(stderr, line);
}

mqtt::ClientSettings Daemon::clientSettings(const config::Config& config)
{
  const config::MqttSettings& m = config.mqtt;
  mqtt::ClientSettings s;
  s.host = m.host;
  s.port = m.port;
  s.clientId = QStringLiteral("telvarod-") + m.node;
  s.username = m.username;
  if (!m.passwordFile.isEmpty()) {
    QString error;
    s.password = config::ReadSecret(m.passwordFile, &error);
    if (!s.password)
      log(QStringLiteral("%1; connecting without a password").arg(error));
  }
  s.caFile = m.caFile;
  s.certFile = m.certFile;
  s.keyFile = m.keyFile;
  s.will = service::Bridge::will(m);
  return s;
}

bool Daemon::start()
{
  m_config = config::LoadConfig(m_path);
  for (const config::Problem& p : m_config.problems)
    log(m_config.describe(p));
  if (!m_config.ok()) {
    log(QStringLiteral("%1: not used (telvarod --check-config lists the problems)").arg(m_path));
    return false;
  }
  for (const config::Problem& w : m_config.warnings)
    log(m_config.describe(w));

  if (m_signals.valid()) {
    m_signalNotifier = std::make_unique<QSocketNotifier>(m_signals.descriptor(), QSocketNotifier::Read);
    connect(m_signalNotifier.get(), &QSocketNotifier::activated, this, &Daemon::signalled);
  } else {
    log(QStringLiteral("the stop signals cannot be caught: SIGTERM ends telvarod without the offline messages"));
  }

  m_client = std::make_unique<mqtt::MqttClient>(clientSettings(m_config));
  connect(m_client.get(), &mqtt::MqttClient::logLine, this, &Daemon::log);
  m_bridge = std::make_unique<service::Bridge>(m_config, *m_client);
  connect(m_bridge.get(), &service::Bridge::logLine, this, &Daemon::log);
  m_bridge->start();
  m_client->start();
  if (m_config.http.enabled())
    startHttp();
  log(QStringLiteral("started: %1 set(s) from %2, broker %3:%4, node %5")
          .arg(m_config.sets.size())
          .arg(m_path, m_config.mqtt.host)
          .arg(m_config.mqtt.port)
          .arg(m_config.mqtt.node));

  Notify("READY=1");
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    m_watchdog.setTimerType(Qt::CoarseTimer);
    m_watchdog.start(static_cast<int>(std::max<std::uint64_t>(usec / 2000, 1)));
  }
  return true;
}

void Daemon::startHttp()
{
  const config::HttpSettings& h = m_config.http;
  QByteArray token;
  if (!h.tokenFile.isEmpty()) {
    QString error;
    const std::optional<QByteArray> secret = config::ReadSecret(h.tokenFile, &error);
    if (!secret) {
      // Never open without the token that was asked for.
      log(QStringLiteral("HTTP: not served: the token cannot be read (%1)").arg(error));
      return;
    }
    token = *secret;
  }
  m_web = std::make_unique<http::WebServer>(*m_bridge, token);
  connect(m_web.get(), &http::WebServer::logLine, this, &Daemon::log);
  QString error;
  if (!m_web->start(h, &error)) {
    log(QStringLiteral("HTTP: not served: %1").arg(error));
    m_web.reset();
  }
}

void Daemon::signalled()
{
  switch (m_signals.take()) {
  case SIGHUP: reload(); break;
  case SIGTERM:
  case SIGINT: shutDown(); break;
  default: break;
  }
}

void Daemon::reload()
{
  if (m_stopping)
    return;
  Notify("RELOADING=1");
  log(QStringLiteral("SIGHUP: reading %1 again").arg(m_path));
  const config::Config next = config::LoadConfig(m_path);
  if (!next.ok()) {
    for (const config::Problem& p : next.problems)
      log(next.describe(p));
    log(QStringLiteral("%1: not used; the sets run as before").arg(m_path));
  } else {
    for (const config::Problem& w : next.warnings)
      log(next.describe(w));
    if (!(next.http == m_config.http))
      log(QStringLiteral("the [http] section changed: it takes effect when telvarod starts again"));
    m_bridge->apply(next);
    m_config = next;
  }
  Notify("READY=1");
}

void Daemon::shutDown()
{
  if (m_stopping)
    return;
  m_stopping = true;
  Notify("STOPPING=1");
  log(QStringLiteral("stopping: every set offline, ports closed"));
  m_watchdog.stop();
  m_web.reset(); // no new command from now on; the pages see the stream end
  if (!m_client->connected()) {
    m_bridge->stop();
    emit finished();
    return;
  }
  connect(m_client.get(), &mqtt::MqttClient::connectedChanged, this, [this](bool up) {
    if (!up)
      emit finished();
  });
  m_stopDeadline.start(kStopMs);
  m_bridge->stop();
}

} // namespace telvaro::daemon
