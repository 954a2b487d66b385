// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvarod and its MQTT client against brokers that cannot be trusted: the
// table of hostile brokers (support/HostileBroker.h) run against the real
// program, a real mosquitto whose ACL refuses, a second telvarod for the
// same node, a broker's name that takes long to look up, and TLS that fails
// in two ways that must not read alike. Every address is on 127.0.0.1;
// names are looked up by a stand-in, never by the system.

#include "MqttClient.h"
#include "support/DieWithParent.h"
#include "support/HostileBroker.h"
#include "support/LockFiles.h"
#include "support/Mosquitto.h"
#include "support/ScratchDir.h"
#include "support/TvSim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <map>
#include <memory>

using telvaro::mqtt::ClientSettings;
using telvaro::mqtt::HostResolver;
using telvaro::mqtt::Message;
using telvaro::mqtt::MqttClient;

namespace {

constexpr int kWaitMs = 30000;
const QString kNode = QStringLiteral("hostA");

qint64 PeakKb(qint64 pid)
{
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

// telvarod with the one set tv1 on a simulator, on the broker at `port`.
struct Service {
  ScratchDir dir;
  TvSim sim{dir.filePath(QStringLiteral("tv1"))};
  QProcess daemon;
  QString output;

  QString configPath() const { return dir.filePath(QStringLiteral("telvaro.conf")); }

  bool writeConfig(std::uint16_t port, const QString& node, const QString& mqttExtra)
  {
    QFile file(configPath());
    const QString text = QStringLiteral("[mqtt]\nhost = 127.0.0.1\nport = %1\nnode = %2\n%3\n"
                                        "[set tv1]\nport = %4\npoll = 0\n")
                             .arg(port)
                             .arg(node, mqttExtra, sim.linkPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0;
  }
  // `mqttExtra`: more lines of [mqtt].
  bool start(std::uint16_t port, const QString& node = kNode, const QString& mqttExtra = {})
  {
    if (!dir.isValid() || !sim.start({QStringLiteral("--no-pacing")}) || !writeConfig(port, node, mqttExtra))
      return false;
    return launch(daemon, output);
  }
  // telvarod on this configuration, its output kept in `into`.
  bool launch(QProcess& process, QString& into)
  {
    process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process, &QProcess::readyRead,
                     [&process, &into] { into += QString::fromUtf8(process.readAll()); });
    dieWithParent(process);
    // The memory bounds are about what telvarod keeps. Under AddressSanitizer
    // freed blocks are held back (up to 256 MB) to catch a use after free,
    // which would count as telvarod's peak: not for the process measured.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
      env.insert(QStringLiteral("ASAN_OPTIONS"),
                 env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=0"));
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvarod"),
                  {QStringLiteral("--config"), configPath()});
    return process.waitForStarted(kWaitMs);
  }
  [[nodiscard]] int count(const QString& text) const { return static_cast<int>(output.count(text)); }
  bool waitForLine(const QString& text, int ms = kWaitMs)
  {
    return QTest::qWaitFor([&] { return output.contains(text); }, ms);
  }
  // The frames the set received after the check that follows every open.
  QStringList commandFrames()
  {
    QStringList out;
    for (const QString& line : sim.log())
      if (!line.startsWith(QLatin1String("VOLM??")))
        out << line.left(8).trimmed();
    return out;
  }
  QString diagnostics()
  {
    output += QString::fromUtf8(daemon.readAll());
    return QStringLiteral("telvarod:\n%1").arg(output.right(6000));
  }
  ~Service()
  {
    if (daemon.state() != QProcess::NotRunning)
      (void)stopProcess(daemon, 5000);
  }
};

// A client of the test's own, keeping what it hears and says.
struct Probe {
  explicit Probe(ClientSettings settings) : client(std::move(settings))
  {
    QObject::connect(&client, &MqttClient::message, [this](const Message& m) { messages[m.topic] = m; });
    QObject::connect(&client, &MqttClient::logLine, [this](const QString& line) { log << line; });
  }
  static ClientSettings on(std::uint16_t port, const QString& id, const QString& host = QStringLiteral("127.0.0.1"))
  {
    ClientSettings s;
    s.host = host;
    s.port = port;
    s.clientId = id;
    return s;
  }
  MqttClient client;
  std::map<QString, Message> messages;
  QStringList log;
};

// Answers every lookup after `delayMs` with `addresses` (or the error), as a
// slow name server would; counts the lookups.
class SlowResolver final : public HostResolver {
public:
  SlowResolver(int delayMs, QStringList addresses, QString error = {})
      : m_delayMs(delayMs), m_addresses(std::move(addresses)), m_error(std::move(error))
  {
  }
  void resolve(const QString& host, QObject* context, Done done) override
  {
    asked << host;
    QTimer::singleShot(m_delayMs, Qt::PreciseTimer, context, [this, done] { done(m_addresses, m_error); });
  }
  QStringList asked;

private:
  int m_delayMs;
  QStringList m_addresses;
  QString m_error;
};

bool HasProperty(const HostileBroker::Published* p, const QString& text)
{
  if (!p)
    return false;
  for (const auto& [key, value] : p->userProperties)
    if (key == QLatin1String("refused") && value.contains(text))
      return true;
  return false;
}

} // namespace

class TestHostileBroker : public QObject {
  Q_OBJECT

private slots:
  void initTestCase()
  {
    if (Mosquitto::executable().isEmpty())
      QFAIL("mosquitto is not installed: run scripts/deps");
    // The peak of a quiet run, which every hostile one is measured against.
    HostileBroker broker(HostileBroker::Mode::Polite, {QStringLiteral("telvaro/tv1/cmd"), "mute on"});
    Service service;
    QVERIFY2(service.start(broker.port()), qPrintable(service.diagnostics()));
    QVERIFY2(QTest::qWaitFor([&] { return service.commandFrames().size() == 1; }, kWaitMs),
             qPrintable(service.diagnostics()));
    QTest::qWait(500);
    m_quietPeakKb = PeakKb(service.daemon.processId());
    QVERIFY(m_quietPeakKb > 0);
  }

  void hostileBrokers_data()
  {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < HostileCases().size(); ++i)
      QTest::newRow(HostileCases()[i].tag) << static_cast<int>(i);
  }
  void hostileBrokers()
  {
    QFETCH(int, row);
    const HostileCase& c = HostileCases()[static_cast<std::size_t>(row)];
    Mosquitto certificates; // only for a CA and a certificate for 127.0.0.1
    if (c.tls)
      QVERIFY2(certificates.requireTls(), qPrintable(certificates.diagnostics()));
    HostileBroker broker(c.mode, c.inject, c.tls ? certificates.serverCertFile() : QString(),
                         c.tls ? certificates.serverKeyFile() : QString());
    QVERIFY(broker.listening());
    Service service;
    QVERIFY2(service.start(broker.port(), kNode,
                           c.tls ? QStringLiteral("ca_file = %1\n").arg(certificates.caFile()) : QString()),
             qPrintable(service.diagnostics()));

    const QString line = QString::fromLatin1(c.logLine);
    QVERIFY2(service.waitForLine(line), qPrintable(service.diagnostics()));
    QVERIFY2(QTest::qWaitFor([&] { return broker.connects() >= c.reconnectsAtLeast; }, kWaitMs),
             qPrintable(service.diagnostics()));
    // Every connect announces the largest packet telvarod takes.
    QCOMPARE(broker.announcedMaxPacket(), std::optional<std::uint32_t>(MqttClient::kMaxPacketBytes));
    QCOMPARE(broker.clientId(), QStringLiteral("telvarod-") + kNode);

    const QString status = QStringLiteral("telvaro/bridge/%1/status").arg(kNode);
    if (*c.statusProperty) {
      const QString shown = QString::fromLatin1(c.statusProperty);
      QVERIFY2(QTest::qWaitFor([&] { return HasProperty(broker.last(status), shown); }, kWaitMs),
               qPrintable(service.diagnostics()));
      QCOMPARE(broker.last(status)->payload, QByteArray("online")); // still the hub's availability word
    }
    if (!c.frames.isEmpty())
      QVERIFY2(QTest::qWaitFor([&] { return service.commandFrames().size() >= c.frames.size(); }, kWaitMs),
               qPrintable(service.diagnostics()));
    QTest::qWait(1000); // anything more that would come
    QCOMPARE(service.commandFrames(), c.frames);
    if (c.logLinesAtMost > 0)
      QVERIFY2(service.count(line) <= c.logLinesAtMost * broker.connects(), qPrintable(service.diagnostics()));
    if (c.mode == HostileBroker::Mode::HugePublish)
      QVERIFY2(broker.hugeBytesTaken() < (qint64(16) << 20), qPrintable(QString::number(broker.hugeBytesTaken())));

    const qint64 peak = PeakKb(service.daemon.processId());
    QVERIFY2(peak > 0 && peak <= m_quietPeakKb + c.memoryBoundKb,
             qPrintable(QStringLiteral("VmHWM %1 kB, quiet %2 kB").arg(peak).arg(m_quietPeakKb)));
  }

  // A real broker whose ACL lets telvarod neither read commands nor write
  // the set's state: each refusal is said once, with the topic and the
  // reason code, and shown with the bridge's status; the field topics still
  // work. (mosquitto's acl_file grants every subscription and filters at
  // delivery; its dynamic security plugin refuses them in the SUBACK.)
  void refusalsByAcl()
  {
    const QString plugin = QStringLiteral("/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so");
    if (!QFile::exists(plugin))
      QFAIL("mosquitto's dynamic security plugin is missing: run scripts/deps");
    ScratchDir scratch;
    QVERIFY(scratch.isValid());
    const QString acl = scratch.filePath(QStringLiteral("dynamic-security.json"));
    QFile aclFile(acl);
    QVERIFY(aclFile.open(QIODevice::WriteOnly));
    aclFile.write(
        "{\"defaultACLAccess\": {\"publishClientSend\": false, \"publishClientReceive\": true,"
        " \"subscribe\": false, \"unsubscribe\": true},"
        " \"clients\": [],"
        " \"groups\": [{\"groupname\": \"anonymous\", \"roles\": [{\"rolename\": \"everyone\"}]}],"
        " \"roles\": [{\"rolename\": \"everyone\", \"acls\": ["
        "  {\"acltype\": \"subscribePattern\", \"topic\": \"telvaro/+/cmd\", \"allow\": false, \"priority\": 10},"
        "  {\"acltype\": \"subscribePattern\", \"topic\": \"#\", \"allow\": true, \"priority\": 0},"
        "  {\"acltype\": \"publishClientSend\", \"topic\": \"telvaro/+/state\", \"allow\": false, \"priority\": 10},"
        "  {\"acltype\": \"publishClientSend\", \"topic\": \"#\", \"allow\": true, \"priority\": 0}]}],"
        " \"anonymousGroup\": \"anonymous\"}");
    aclFile.close();
    Mosquitto broker;
    broker.addConfig({QStringLiteral("plugin %1").arg(plugin), QStringLiteral("plugin_opt_config_file %1").arg(acl)});
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));

    Service service;
    QVERIFY2(service.start(broker.port()), qPrintable(service.diagnostics()));
    const QString status = QStringLiteral("telvaro/bridge/%1/status").arg(kNode);
    Probe hub(Probe::on(broker.port(), QStringLiteral("hub")));
    hub.client.subscribe(status);
    hub.client.start();
    QVERIFY(QTest::qWaitFor([&] { return hub.client.connected(); }, kWaitMs));
    QVERIFY2(service.waitForLine(QStringLiteral("refused the subscription to telvaro/+/cmd: 0x87")),
             qPrintable(service.diagnostics() + broker.diagnostics()));

    // Two state changes: the state is refused three times, said once.
    QVERIFY(service.sim.waitForLog(1, kWaitMs)); // the check after the open
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/set/mute"), "on", 1, false));
    QVERIFY(QTest::qWaitFor([&] { return service.commandFrames().size() == 1; }, kWaitMs));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/set/mute"), "off", 1, false));
    QVERIFY(QTest::qWaitFor([&] { return service.commandFrames().size() == 2; }, kWaitMs));
    QCOMPARE(service.commandFrames(), QStringList({QStringLiteral("MUTE1"), QStringLiteral("MUTE2")}));
    QVERIFY2(service.waitForLine(QStringLiteral("refused a publish on telvaro/tv1/state: 0x87 Not authorized")),
             qPrintable(service.diagnostics()));
    QTest::qWait(500);
    QCOMPARE(service.count(QStringLiteral("refused a publish on telvaro/tv1/state")), 1);
    QCOMPARE(service.count(QStringLiteral("refused the subscription to telvaro/+/cmd")), 1);

    const auto shows = [&](const QString& text) {
      const auto it = hub.messages.find(status);
      if (it == hub.messages.end())
        return false;
      for (const auto& [key, value] : it->second.userProperties)
        if (key == QLatin1String("refused") && value.contains(text))
          return true;
      return false;
    };
    QVERIFY(QTest::qWaitFor([&] { return shows(QStringLiteral("subscribe telvaro/+/cmd: 0x87")); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return shows(QStringLiteral("publish telvaro/tv1/state: 0x87")); }, kWaitMs));
    QCOMPARE(hub.messages[status].payload, QByteArray("online"));
  }

  // A second telvarod for the node is refused before it opens a port or
  // connects, naming the first; the first keeps its connection. Another
  // node on the same host and broker runs beside it.
  void oneInstancePerNode()
  {
    Mosquitto broker;
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    Service first;
    QVERIFY2(first.start(broker.port()), qPrintable(first.diagnostics()));
    QVERIFY2(first.waitForLine(QStringLiteral("mqtt: connected")), qPrintable(first.diagnostics()));
    QVERIFY(first.sim.waitForLog(1, kWaitMs));

    QProcess second;
    QString said;
    QVERIFY(first.launch(second, said));
    QVERIFY(second.waitForFinished(kWaitMs));
    said += QString::fromUtf8(second.readAll());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    const QStringList lines = said.split(u'\n', Qt::SkipEmptyParts);
    // Only the line of the start that refused: nothing opened, nothing connected.
    QStringList refusal = lines.filter(QStringLiteral("served already"));
    QCOMPARE(refusal.size(), 1);
    QVERIFY2(refusal.first().contains(QStringLiteral("pid %1").arg(first.daemon.processId())), qPrintable(said));
    QVERIFY2(lines.filter(QStringLiteral("mqtt:")).isEmpty() && lines.filter(QStringLiteral("tv1")).isEmpty(),
             qPrintable(said));

    Service other; // its own set, node hostB
    QVERIFY2(other.start(broker.port(), QStringLiteral("hostB")), qPrintable(other.diagnostics()));
    QVERIFY2(other.waitForLine(QStringLiteral("mqtt: connected")), qPrintable(other.diagnostics()));
    QTest::qWait(2500);
    QCOMPARE(first.count(QStringLiteral("mqtt: connected")), 1);
    QCOMPARE(other.count(QStringLiteral("mqtt: connected")), 1);
    QVERIFY2(!first.output.contains(QStringLiteral("mqtt: lost")), qPrintable(first.diagnostics()));
    QCOMPARE(first.sim.log().size(), 1); // the second never touched the line
  }

  // A telvarod that is killed leaves its locks; the tests remove them, so
  // that a run leaves none behind (and a clean stop leaves none either).
  void killedLocksRemoved_data()
  {
    QTest::addColumn<bool>("killed");
    QTest::newRow("SIGKILL: the test removes them") << true;
    QTest::newRow("SIGTERM: telvarod removes them") << false;
  }
  void killedLocksRemoved()
  {
    QFETCH(bool, killed);
    HostileBroker broker(HostileBroker::Mode::Polite, {});
    Service service;
    QVERIFY2(service.start(broker.port()), qPrintable(service.diagnostics()));
    QVERIFY(service.sim.waitForLog(1, kWaitMs)); // its port is open
    const qint64 pid = service.daemon.processId();
    const QStringList held = LocksOf(pid);
    QVERIFY2(held.filter(QStringLiteral("LCK..")).size() == 1 && held.filter(QStringLiteral("telvarod-")).size() == 1,
             qPrintable(held.join(u' ')));
    if (killed) {
      killProcess(service.daemon, kWaitMs);
    } else {
      QVERIFY(stopProcess(service.daemon, kWaitMs));
      QCOMPARE(service.daemon.exitCode(), 0);
    }
    for (const QString& path : held)
      QVERIFY2(!QFile::exists(path), qPrintable(path));
  }

  // The name is looked up away from the event loop, which keeps running
  // (the sets' lines are on it); then the client connects to the address.
  void slowLookupBlocksNothing_data()
  {
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("said");
    QTest::newRow("found after 3 s") << QStringList{QStringLiteral("127.0.0.1")} << QString()
                                     << QStringLiteral("mqtt: connected to broker.telvaro.test:");
    QTest::newRow("fails after 3 s") << QStringList() << QStringLiteral("Host not found")
                                     << QStringLiteral("the name could not be resolved (Host not found)");
  }
  void slowLookupBlocksNothing()
  {
    QFETCH(QStringList, addresses);
    QFETCH(QString, error);
    QFETCH(QString, said);
    HostileBroker broker(HostileBroker::Mode::Polite, {});
    auto resolver = std::make_shared<SlowResolver>(3000, addresses, error);
    ClientSettings s = Probe::on(broker.port(), QStringLiteral("slow"), QStringLiteral("broker.telvaro.test"));
    s.resolver = resolver;
    Probe probe(s);

    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, clock.elapsed() - lastTick);
      lastTick = clock.elapsed();
    });
    clock.start();
    ticker.start(20);
    probe.client.start();
    QVERIFY(probe.client.active());
    QVERIFY(QTest::qWaitFor([&] { return probe.log.join(u'\n').contains(said); }, 10000));
    QVERIFY2(clock.elapsed() >= 2900, "the answer was waited for");
    QVERIFY2(longestGap < 500, qPrintable(QStringLiteral("the loop stood still for %1 ms").arg(longestGap)));
    QCOMPARE(resolver->asked.value(0), QStringLiteral("broker.telvaro.test"));
    QCOMPARE(broker.connects(), addresses.isEmpty() ? 0 : 1);
    probe.client.stop();
  }

  // A broker that stops answering the keep-alive: the library has no text
  // for it ("Unknown error"); the log has.
  void keepAliveSaid()
  {
    HostileBroker broker(HostileBroker::Mode::NeverPingresp, {});
    ClientSettings s = Probe::on(broker.port(), QStringLiteral("pinged"));
    s.keepAliveSeconds = 5; // the least the library takes
    Probe probe(s);
    probe.client.start();
    QVERIFY2(QTest::qWaitFor([&] { return probe.client.connected(); }, kWaitMs), qPrintable(probe.log.join(u'\n')));
    QVERIFY2(QTest::qWaitFor([&] { return !probe.log.filter(QStringLiteral("mqtt: lost")).isEmpty(); }, kWaitMs),
             qPrintable(probe.log.join(u'\n')));
    const QString line = probe.log.filter(QStringLiteral("mqtt: lost")).first();
    QVERIFY2(line.contains(QStringLiteral("the broker did not answer within the keep-alive (5 s)")), qPrintable(line));
    QVERIFY2(!line.contains(QStringLiteral("Unknown error")), qPrintable(line));
    probe.client.stop();
  }

  // With TLS the certificate is checked against the configured name, not
  // against the address the lookup gave.
  void tlsNameAfterLookup_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the certificate's name") << QStringLiteral("broker.telvaro.test") << true;
    QTest::newRow("another name, same address") << QStringLiteral("other.telvaro.test") << false;
  }
  void tlsNameAfterLookup()
  {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    Mosquitto broker;
    QVERIFY2(broker.requireTls(QStringLiteral("broker.telvaro.test")), qPrintable(broker.diagnostics()));
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    ClientSettings s = Probe::on(broker.port(), QStringLiteral("named"), name);
    s.caFile = broker.caFile();
    s.resolver = std::make_shared<SlowResolver>(10, QStringList{QStringLiteral("127.0.0.1")});
    Probe probe(s);
    probe.client.start();
    if (accepted) {
      QVERIFY2(QTest::qWaitFor([&] { return probe.client.connected(); }, kWaitMs), qPrintable(probe.log.join(u'\n')));
    } else {
      QVERIFY(QTest::qWaitFor([&] { return !probe.log.filter(QStringLiteral("no connection")).isEmpty(); }, kWaitMs));
      QVERIFY(!probe.client.connected());
      QVERIFY2(probe.log.join(u'\n').contains(QStringLiteral("the broker's certificate is not for other.telvaro.test")),
               qPrintable(probe.log.join(u'\n')));
    }
    probe.client.stop();
  }

  // The library says "A TLS error occurred." for both; the log must not.
  void tlsFailuresSaidApart_data()
  {
    QTest::addColumn<bool>("brokerTls");
    QTest::addColumn<QString>("said");
    QTest::newRow("a CA that did not sign the broker's certificate")
        << true << QStringLiteral("the broker's certificate was not accepted (not signed by the CA of ca_file?)");
    QTest::newRow("TLS to a port without TLS") << false << QStringLiteral("does not seem to speak TLS");
  }
  void tlsFailuresSaidApart()
  {
    QFETCH(bool, brokerTls);
    QFETCH(QString, said);
    Mosquitto broker;
    Mosquitto otherCa; // only for a CA of its own
    QVERIFY2(otherCa.requireTls(), qPrintable(otherCa.diagnostics()));
    if (brokerTls)
      QVERIFY2(broker.requireTls(), qPrintable(broker.diagnostics()));
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    ClientSettings s = Probe::on(broker.port(), QStringLiteral("tls"));
    s.caFile = otherCa.caFile();
    Probe probe(s);
    probe.client.start();
    QVERIFY(QTest::qWaitFor([&] { return !probe.log.filter(QStringLiteral("no connection")).isEmpty(); }, kWaitMs));
    const QString first = probe.log.filter(QStringLiteral("no connection")).first();
    QVERIFY2(first.contains(said), qPrintable(first));
    QVERIFY2(!first.contains(QStringLiteral("A TLS error occurred")), qPrintable(first));
    probe.client.stop();
  }

private:
  qint64 m_quietPeakKb = 0;
};

QTEST_GUILESS_MAIN(TestHostileBroker)
#include "tst_hostilebroker.moc"
