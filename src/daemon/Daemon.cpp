// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Daemon.h"

#include "Report.h"

#include <systemd/sd-daemon.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace telvaro::daemon {

namespace {

// After SIGTERM the offline messages and the disconnect must reach the
// broker; a broker that does not take them within this time is not waited for.
constexpr int kStopMs = 3000;

// The 0 keeps NOTIFY_SOCKET in the environment, so later calls still reach systemd. The result is
// dropped on purpose: in a run by hand, without that variable, the call does nothing.
void Notify(const char* state)
{
  (void)sd_notify(0, state);
}

// systemd names the journal's stream of a unit's output in JOURNAL_STREAM
// (device:inode); standard error that is still that stream (not redirected
// by a wrapper) takes the priority prefixes.
bool StderrIsJournal()
{
  const QByteArray stream = qgetenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  // The closing %c catches trailing text: "8:1234" converts two values and passes, "8:1234x"
  // converts three and is refused. An unset variable reads as empty text and is refused too.
  if (std::sscanf(stream.constData(), "%llu:%llu%c", &device, &inode, &end) != 2)
    return false;
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

QString Plural(std::size_t n, const char* one, const char* many)
{
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

// Nothing is opened or connected here; start() does that. The deadline's handler is set up now,
// but only shutDown() arms the timer.
Daemon::Daemon(QString configPath, bool verbose)
    : m_path(std::move(configPath)), m_verbose(verbose), m_journal(StderrIsJournal())
{
  m_stopDeadline.setSingleShot(true);
  connect(&m_stopDeadline, &QTimer::timeout, this, [this] {
    log(QStringLiteral("the broker did not acknowledge the offline messages in time; ending without waiting"),
        LOG_WARNING);
    emit finished();
  });
  // The ping comes from the event loop, so a loop that hangs stops pinging and systemd's watchdog
  // notices.
  connect(&m_watchdog, &QTimer::timeout, this, [] { Notify("WATCHDOG=1"); });
}

// Members go in reverse order of declaration: the web server before the bridge it was made with,
// the bridge before its client, and the instance lock after all three.
Daemon::~Daemon() = default;

void Daemon::log(const QString& line, int priority)
{
  // Syslog priorities grow as urgency falls: LOG_INFO (6) passes without verbose, LOG_DEBUG (7)
  // does not.
  if (priority >= LOG_DEBUG && !m_verbose)
    return;
  // One write per line, escaped and capped: the journal takes it as one
  // event, and nothing from outside reaches it raw.
  (void)remote::PrintLine(stderr, m_journal ? QStringLiteral("<%1>").arg(priority) + line : line);
}

// Works the text out anew from the present state, so any change may simply call it. With two of
// three sets answering it reads "broker HOST:PORT connected; 2 of 3 sets online".
void Daemon::tellStatus()
{
  QString status;
  if (m_stopping) {
    status = QStringLiteral("stopping: every set offline, ports closed");
  } else if (m_client && m_bridge) {
    // The broker the client was started with: a changed [mqtt] section
    // waits for the next start.
    status = QStringLiteral("broker %1 %2; %3 of %4 online")
                 .arg(m_broker, m_client->connected() ? QStringLiteral("connected") : QStringLiteral("not connected"))
                 .arg(m_bridge->onlineCount())
                 .arg(Plural(m_bridge->setCount(), "set", "sets"));
  }
  // Empty means that the client or the bridge is not made yet. A text equal to the last one is not
  // sent again.
  if (status.isEmpty() || status == m_status)
    return;
  m_status = status;
  Notify(QByteArray("STATUS=" + status.toUtf8()).constData());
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
    // An unreadable password file is only warned about and the connection is tried without one,
    // unlike the HTTP token, whose loss keeps the web server from starting.
    QString error;
    s.password = config::ReadSecret(m.passwordFile, &error);
    if (!s.password)
      log(QStringLiteral("%1; connecting without a password").arg(error), LOG_WARNING);
  }
  s.caFile = m.caFile;
  s.certFile = m.certFile;
  s.keyFile = m.keyFile;
  // MQTT carries the will in the connect request, so it has to be in the settings before the
  // client starts; the broker publishes it if the connection is lost without a disconnect.
  s.will = service::Bridge::will(m);
  return s;
}

// The order matters: the file gives the node and broker that name the lock, and the lock is tried
// before the client and bridge exist, so both refusals return with nothing to undo.
Daemon::Start Daemon::start()
{
  m_config = config::LoadConfig(m_path);
  for (const config::Problem& p : m_config.problems)
    log(m_config.describe(p), LOG_ERR);
  if (!m_config.ok()) {
    log(QStringLiteral("%1: not used, nothing is started (telvarod --check-config lists the problems)").arg(m_path),
        LOG_ERR);
    return Start::BadConfig;
  }
  for (const config::Problem& w : m_config.warnings)
    log(m_config.describe(w), LOG_WARNING);

  const config::MqttSettings& mqtt = m_config.mqtt;
  m_instance =
      std::make_unique<InstanceLock>(QString::fromLatin1(InstanceLock::kFolder), mqtt.node, mqtt.host, mqtt.port);
  switch (m_instance->take()) {
  case InstanceLock::Outcome::Taken: break;
  // A holder of 0 means that the lock file gave no process number, hence the other wording.
  case InstanceLock::Outcome::HeldByOther:
    log(QStringLiteral("node %1 on %2:%3 is served already by telvarod %4 (%5); not started")
            .arg(mqtt.node, mqtt.host)
            .arg(mqtt.port)
            .arg(m_instance->holder() > 0 ? QStringLiteral("pid %1").arg(m_instance->holder())
                                          : QStringLiteral("starting this moment"),
                 m_instance->path()),
        LOG_ERR);
    return Start::AlreadyRunning;
  case InstanceLock::Outcome::NotChecked:
    log(QStringLiteral("%1: %2; a second telvarod for node %3 would not be noticed")
            .arg(m_instance->path(), m_instance->error(), mqtt.node),
        LOG_WARNING);
    break;
  }

  // The notifier turns a caught signal into a readable descriptor, so signalled() runs on the
  // event loop and may use Qt objects freely, which a signal handler may not.
  if (m_signals.valid()) {
    m_signalNotifier = std::make_unique<QSocketNotifier>(m_signals.descriptor(), QSocketNotifier::Read);
    connect(m_signalNotifier.get(), &QSocketNotifier::activated, this, &Daemon::signalled);
  } else {
    log(QStringLiteral("the stop signals cannot be caught: SIGTERM ends telvarod without the offline messages"),
        LOG_WARNING);
  }

  m_client = std::make_unique<mqtt::MqttClient>(clientSettings(m_config));
  m_broker = QStringLiteral("%1:%2").arg(m_config.mqtt.host).arg(m_config.mqtt.port);
  connect(m_client.get(), &mqtt::MqttClient::logLine, this, &Daemon::log);
  connect(m_client.get(), &mqtt::MqttClient::connectedChanged, this, &Daemon::tellStatus);
  m_bridge = std::make_unique<service::Bridge>(m_config, *m_client);
  connect(m_bridge.get(), &service::Bridge::logLine, this, &Daemon::log);
  connect(m_bridge.get(), &service::Bridge::onlineCountChanged, this, &Daemon::tellStatus);
  log(QStringLiteral("started: %1 from %2, broker %3, node %4")
          .arg(Plural(m_config.sets.size(), "set", "sets"), m_path, m_broker, m_config.mqtt.node),
      LOG_NOTICE);
  // Both log connections are made by now, so no line of the start is lost. The bridge goes first
  // and is already started when the client begins to connect.
  m_bridge->start();
  m_client->start();
  if (m_config.http.enabled())
    startHttp();

  // Sent whether or not the broker is connected; the status after it tells which.
  Notify("READY=1");
  tellStatus();
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    m_watchdog.setTimerType(Qt::CoarseTimer);
    // Microseconds to milliseconds, halved, so that a ping comes twice in each period: 30000000 us
    // gives 15000 ms. The floor of 1 matters below 2000 us, where the division gives 0 and the
    // timer would fire on every pass of the loop.
    m_watchdog.start(static_cast<int>(std::max<std::uint64_t>(usec / 2000, 1)));
  }
  return Start::Running;
}

void Daemon::startHttp()
{
  const config::HttpSettings& h = m_config.http;
  QByteArray token;
  if (!h.tokenFile.isEmpty()) {
    QString error;
    const std::optional<QByteArray> secret = config::ReadSecret(h.tokenFile, &error, QStringLiteral("token_file"));
    if (!secret) {
      // Never open without the token that was asked for.
      log(QStringLiteral("HTTP: not served: the token cannot be read (%1)").arg(error), LOG_ERR);
      return;
    }
    token = *secret;
  }
  m_web = std::make_unique<http::WebServer>(*m_bridge, token);
  // A lambda, since a default argument does not apply through a member pointer; these lines are
  // logged as LOG_INFO.
  connect(m_web.get(), &http::WebServer::logLine, this, [this](const QString& line) { log(line); });
  QString error;
  if (!m_web->start(h, &error)) {
    log(QStringLiteral("HTTP: not served: %1").arg(error), LOG_ERR);
    // Leaves m_web null, as when HTTP is not configured; telvarod runs on without it.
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
  // A SIGHUP during the stop must not apply a configuration to sets that are being taken offline.
  if (m_stopping)
    return;
  // Must be followed by READY=1 on both paths below, or systemd goes on taking the unit as
  // reloading.
  Notify("RELOADING=1");
  log(QStringLiteral("SIGHUP: reading %1 again").arg(m_path));
  // Read into a local, so a file with problems leaves m_config and the running sets untouched.
  const config::Config next = config::LoadConfig(m_path);
  if (!next.ok()) {
    for (const config::Problem& p : next.problems)
      log(next.describe(p), LOG_ERR);
    log(QStringLiteral("%1: not used; the sets run as before").arg(m_path), LOG_ERR);
  } else {
    for (const config::Problem& w : next.warnings)
      log(next.describe(w), LOG_WARNING);
    if (!(next.http == m_config.http))
      log(QStringLiteral("the [http] section changed: it takes effect when telvarod starts again"), LOG_WARNING);
    m_bridge->apply(next);
    m_config = next;
  }
  Notify("READY=1");
  tellStatus();
}

void Daemon::shutDown()
{
  // A second SIGTERM or SIGINT changes nothing; in particular it does not start the deadline
  // afresh.
  if (m_stopping)
    return;
  // Set before tellStatus(), which chooses its text by it; later changes of the online count then
  // keep the stopping text.
  m_stopping = true;
  Notify("STOPPING=1");
  tellStatus();
  log(QStringLiteral("stopping: every set offline, ports closed"), LOG_NOTICE);
  m_watchdog.stop();
  m_web.reset(); // no new command from now on; the pages see the stream end
  // Without a connection no disconnect will be signalled, so the run ends at once instead of
  // waiting out the deadline.
  if (!m_client->connected()) {
    m_bridge->stop();
    emit finished();
    return;
  }
  // Connected before the bridge stops, so the drop cannot be missed. Whichever comes first, the
  // drop or the deadline, ends the run.
  connect(m_client.get(), &mqtt::MqttClient::connectedChanged, this, [this](bool up) {
    if (!up)
      emit finished();
  });
  m_stopDeadline.start(kStopMs);
  m_bridge->stop();
}

} // namespace telvaro::daemon
