// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The MQTT client against a real broker (Debian's mosquitto on a port of
// 127.0.0.1): messages both ways with the MQTT 5 request properties, the
// will when a client dies and not when it stops, coming back after the
// broker restarts, and a refused password said once per attempt, attempts
// spaced by the back-off.

#include "MqttClient.h"
#include "support/ManualClock.h"
#include "support/Mosquitto.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using telvaro::mqtt::ClientSettings;
using telvaro::mqtt::Message;
using telvaro::mqtt::MqttClient;
using telvaro::mqtt::Will;

Q_DECLARE_METATYPE(telvaro::mqtt::Message)

namespace {

constexpr int kWaitMs = 10000;

ClientSettings settingsFor(const Mosquitto& broker, const QString& id)
{
  ClientSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = broker.port();
  s.clientId = id;
  return s;
}

// A client that keeps what it hears and says.
struct Probe {
  explicit Probe(ClientSettings settings) : client(std::move(settings)) { listen(); }
  Probe(ClientSettings settings, ManualClock& clock) : client(std::move(settings), clock) { listen(); }
  void listen()
  {
    QObject::connect(&client, &MqttClient::message, [this](const Message& m) { messages.push_back(m); });
    QObject::connect(&client, &MqttClient::logLine, [this](const QString& line) { log << line; });
    QObject::connect(&client, &MqttClient::subscribed, [this](const QString& pattern) { subscribed << pattern; });
  }
  // The broker has confirmed the subscription: what is published there
  // from now on reaches this client.
  bool waitSubscribed(const QString& pattern)
  {
    return QTest::qWaitFor([&] { return subscribed.contains(pattern); }, kWaitMs);
  }
  bool waitLog(const QString& part, qsizetype count)
  {
    return QTest::qWaitFor([&] { return log.filter(part).size() >= count; }, kWaitMs);
  }
  bool connect()
  {
    client.start();
    return QTest::qWaitFor([this] { return client.connected(); }, kWaitMs);
  }
  const Message* on(const QString& topic) const
  {
    for (const Message& m : messages)
      if (m.topic == topic)
        return &m;
    return nullptr;
  }
  bool waitFor(const QString& topic)
  {
    return QTest::qWaitFor([&] { return on(topic) != nullptr; }, kWaitMs);
  }
  MqttClient client;
  std::vector<Message> messages;
  QStringList log;
  QStringList subscribed;
};

// The descriptors of this process's sockets that `accept` takes.
template <typename Accept> std::vector<int> socketsWhere(Accept accept)
{
  std::vector<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir)
    return out;
  while (const dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    int domain = 0;
    socklen_t size = sizeof domain;
    if (fd > 2 && ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && accept(fd, domain))
      out.push_back(fd);
  }
  ::closedir(dir);
  return out;
}

} // namespace

class TestMqttClient : public QObject {
  Q_OBJECT

private slots:
  void initTestCase()
  {
    if (Mosquitto::executable().isEmpty())
      QFAIL("mosquitto is not installed: run scripts/deps");
  }

  void requestAndResponse()
  {
    Mosquitto broker;
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    Probe server(settingsFor(broker, QStringLiteral("server")));
    Probe caller(settingsFor(broker, QStringLiteral("caller")));
    QVERIFY(!caller.client.publish(QStringLiteral("early"), "x", 1, false)); // not connected yet
    QVERIFY(server.client.subscribe(QStringLiteral("svc/+/cmd")));           // before the connect: made on it
    QVERIFY(server.connect());
    QVERIFY(caller.connect());
    QVERIFY(caller.client.subscribe(QStringLiteral("replies/caller")));
    QVERIFY(server.waitSubscribed(QStringLiteral("svc/+/cmd")));
    QVERIFY(caller.waitSubscribed(QStringLiteral("replies/caller")));

    const QByteArray correlation("\x00\x01\xff id", 7);
    QVERIFY(caller.client.publish(QStringLiteral("svc/a/cmd"), "mute on", 1, false, QStringLiteral("replies/caller"),
                                  correlation));
    QVERIFY(server.waitFor(QStringLiteral("svc/a/cmd")));
    const Message request = *server.on(QStringLiteral("svc/a/cmd"));
    QCOMPARE(request.payload, QByteArray("mute on"));
    QCOMPARE(request.responseTopic, QStringLiteral("replies/caller"));
    QCOMPARE(request.correlationData, correlation);
    QVERIFY(!request.retained);

    // Answered from inside the message handler, as the bridge does.
    QVERIFY(server.client.publish(request.responseTopic, "done", 1, false, {}, request.correlationData));
    QVERIFY(caller.waitFor(QStringLiteral("replies/caller")));
    QCOMPARE(caller.on(QStringLiteral("replies/caller"))->payload, QByteArray("done"));
    QCOMPARE(caller.on(QStringLiteral("replies/caller"))->correlationData, correlation);
    QVERIFY(caller.on(QStringLiteral("replies/caller"))->responseTopic.isEmpty());

    // Retained: a late subscriber gets it, flagged.
    QVERIFY(server.client.publish(QStringLiteral("svc/a/state"), "{}", 1, true));
    Probe late(settingsFor(broker, QStringLiteral("late")));
    late.client.subscribe(QStringLiteral("svc/a/state"));
    QVERIFY(late.connect());
    QVERIFY(late.waitFor(QStringLiteral("svc/a/state")));
    QVERIFY(late.on(QStringLiteral("svc/a/state"))->retained);
  }

  void willOnDeathOnly_data()
  {
    QTest::addColumn<bool>("clean");
    QTest::newRow("dies: the will") << false;
    QTest::newRow("stops: no will") << true;
  }
  void willOnDeathOnly()
  {
    QFETCH(bool, clean);
    Mosquitto broker;
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    Probe watcher(settingsFor(broker, QStringLiteral("watcher")));
    watcher.client.subscribe(QStringLiteral("bridge/status"));
    QVERIFY(watcher.connect());

    ClientSettings s = settingsFor(broker, QStringLiteral("mortal"));
    s.will = Will{QStringLiteral("bridge/status"), "offline", 1, true};
    auto mortal = std::make_unique<Probe>(s);
    QVERIFY(mortal->connect());
    QVERIFY(mortal->client.publish(QStringLiteral("bridge/status"), "online", 1, true));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.on(QStringLiteral("bridge/status")), kWaitMs);
    watcher.messages.clear();

    if (clean) {
      QSignalSpy down(&mortal->client, &MqttClient::connectedChanged);
      mortal->client.stop();
      QTRY_VERIFY_WITH_TIMEOUT(!mortal->client.active(), kWaitMs);
      QCOMPARE(down.count(), 1);
      QCOMPARE(down.at(0).at(0).toBool(), false);
      QTest::qWait(500);
      QVERIFY(!watcher.on(QStringLiteral("bridge/status")));
    } else {
      // The socket closed without a goodbye, as when the process is killed.
      mortal.reset();
      QVERIFY(watcher.waitFor(QStringLiteral("bridge/status")));
      QCOMPARE(watcher.on(QStringLiteral("bridge/status"))->payload, QByteArray("offline"));
    }
  }

  // A goodbye right after a burst, as at a shutdown that publishes every
  // set offline: more than the broker's in-flight window (20 by default)
  // waits in the library for acknowledgements, and must still go out.
  void burstBeforeStopArrivesWhole()
  {
    Mosquitto broker;
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    Probe watcher(settingsFor(broker, QStringLiteral("watcher")));
    watcher.client.subscribe(QStringLiteral("burst/#"));
    QVERIFY(watcher.connect());
    Probe sender(settingsFor(broker, QStringLiteral("sender")));
    QVERIFY(sender.connect());
    QVERIFY(watcher.waitSubscribed(QStringLiteral("burst/#")));

    constexpr int kBurst = 200;
    for (int i = 0; i < kBurst; ++i)
      QVERIFY(sender.client.publish(QStringLiteral("burst/%1").arg(i), "offline", 1, true));
    sender.client.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!sender.client.active(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.messages.size(), std::size_t(kBurst), kWaitMs);
  }

  // The two socket options that decide how long a result waits: Nagle off
  // on the client's own socket (a result queued behind a PUBACK otherwise
  // waits for the broker's delayed ACK, about 40 ms), and the library's
  // wake-up pair left with nothing unread (else, once its buffer is full,
  // every packet queued costs a failed write).
  void socketCostsNoWaitNorFailedWrite()
  {
    Mosquitto broker;
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    Probe sender(settingsFor(broker, QStringLiteral("sender")));
    QVERIFY(sender.connect());
    constexpr int kBurst = 400; // beyond what the pair's buffer holds (278 bytes here)
    for (int i = 0; i < kBurst; ++i)
      QVERIFY(sender.client.publish(QStringLiteral("burst/%1").arg(i), "x", 0, false));
    QTest::qWait(100);

    const std::vector<int> toBroker = socketsWhere([&](int fd, int domain) {
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      return domain == AF_INET && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
             ntohs(peer.sin_port) == broker.port();
    });
    QCOMPARE(toBroker.size(), std::size_t(1));
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    QCOMPARE(::getsockopt(toBroker[0], IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    QCOMPARE(noDelay, 1);

    const std::vector<int> unread = socketsWhere([](int fd, int domain) {
      int waiting = 0;
      return domain == AF_UNIX && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
    });
    QVERIFY2(unread.empty(), qPrintable(QStringLiteral("%1 socket(s) with bytes unread").arg(unread.size())));
  }

  void resubscribesAfterBrokerRestart()
  {
    Mosquitto broker;
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    Probe listener(settingsFor(broker, QStringLiteral("listener")));
    listener.client.subscribe(QStringLiteral("svc/#"));
    QVERIFY(listener.connect());
    QSignalSpy changes(&listener.client, &MqttClient::connectedChanged);

    QVERIFY(listener.waitSubscribed(QStringLiteral("svc/#")));
    QVERIFY(broker.stop());
    QTRY_VERIFY_WITH_TIMEOUT(!listener.client.connected(), kWaitMs);
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    QTRY_VERIFY_WITH_TIMEOUT(listener.client.connected(), kWaitMs);
    QCOMPARE(changes.count(), 2);
    QVERIFY2(listener.log.filter(QStringLiteral("lost")).size() == 1, qPrintable(listener.log.join(u'\n')));
    // Made again on the new connection, and confirmed there.
    QTRY_COMPARE_WITH_TIMEOUT(listener.subscribed.count(QStringLiteral("svc/#")), 2, kWaitMs);

    Probe sender(settingsFor(broker, QStringLiteral("sender")));
    QVERIFY(sender.connect());
    QVERIFY(sender.client.publish(QStringLiteral("svc/x/cmd"), "on", 1, false));
    QVERIFY(listener.waitFor(QStringLiteral("svc/x/cmd")));
  }

  void refusedPasswordBacksOff()
  {
    Mosquitto broker;
    broker.requireUser(QStringLiteral("hub"), "right-secret");
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));

    ClientSettings wrong = settingsFor(broker, QStringLiteral("wrong"));
    wrong.username = QStringLiteral("hub");
    wrong.password = QByteArray("wrong-secret");
    ManualClock clock;
    Probe refused(wrong, clock);
    refused.client.start();
    // Attempts at 0, 1 and 3 s: a client that retried at once would make
    // hundreds. Each waits for its refusal before time moves on.
    QVERIFY2(refused.waitLog(QStringLiteral("again in 1 s"), 1), qPrintable(refused.log.join(u'\n')));
    clock.advance(std::chrono::seconds(1));
    QVERIFY2(refused.waitLog(QStringLiteral("again in 2 s"), 1), qPrintable(refused.log.join(u'\n')));
    clock.advance(std::chrono::milliseconds(2500));
    QVERIFY2(refused.waitLog(QStringLiteral("again in 4 s"), 1), qPrintable(refused.log.join(u'\n')));
    QVERIFY(!refused.client.connected());
    const QStringList said = refused.log.filter(QStringLiteral("refused"));
    QVERIFY2(!said.isEmpty() && said.size() <= 4, qPrintable(refused.log.join(u'\n')));
    QVERIFY2(said.first().contains(QStringLiteral("user name or password"), Qt::CaseInsensitive) ||
                 said.first().contains(QStringLiteral("authori"), Qt::CaseInsensitive),
             qPrintable(said.first()));
    QVERIFY(!refused.log.join(u'\n').contains(QStringLiteral("secret")));

    ClientSettings right = wrong;
    right.clientId = QStringLiteral("right");
    right.password = QByteArray("right-secret");
    Probe allowed(right);
    QVERIFY2(allowed.connect(), qPrintable(allowed.log.join(u'\n')));
    QVERIFY(!allowed.log.join(u'\n').contains(QStringLiteral("secret")));
  }

  // With a CA file the connection is TLS, checked against it; a plain
  // client gets nowhere, and a CA file that is not there is said, not tried.
  void tls()
  {
    Mosquitto broker;
    QVERIFY2(broker.requireTls(), qPrintable(broker.diagnostics()));
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    ClientSettings secure = settingsFor(broker, QStringLiteral("secure"));
    secure.caFile = broker.caFile();
    Probe probe(secure);
    probe.client.subscribe(QStringLiteral("t"));
    QVERIFY2(probe.connect(), qPrintable(probe.log.join(u'\n')));
    QVERIFY(probe.waitSubscribed(QStringLiteral("t")));
    QVERIFY(probe.client.publish(QStringLiteral("t"), "over tls", 1, false));
    QVERIFY(probe.waitFor(QStringLiteral("t")));
    QCOMPARE(probe.on(QStringLiteral("t"))->payload, QByteArray("over tls"));

    ManualClock clock;
    Probe plain(settingsFor(broker, QStringLiteral("plain")), clock);
    plain.client.start();
    QVERIFY2(plain.waitLog(QStringLiteral("again in"), 1), "a failed connect says why");
    QVERIFY(!plain.client.connected());
    QVERIFY2(!plain.log.isEmpty(), "a failed connect says why");

    ClientSettings missing = secure;
    missing.clientId = QStringLiteral("missing");
    missing.caFile = broker.caFile() + QStringLiteral(".gone");
    Probe lost(missing, clock);
    lost.client.start();
    clock.advance(std::chrono::minutes(2)); // a retry would have come by now
    QVERIFY(!lost.client.connected());
    QVERIFY2(lost.log.filter(QStringLiteral("TLS")).size() == 1, qPrintable(lost.log.join(u'\n')));
  }

  void noBrokerRetriesWithBackOff()
  {
    Mosquitto broker; // only for a port: it never starts
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    const ClientSettings s = settingsFor(broker, QStringLiteral("alone"));
    QVERIFY(broker.stop());
    ManualClock clock;
    Probe alone(s, clock);
    alone.client.start();
    // Tries at 0, 1 and 3 s, each failed before time moves on.
    QVERIFY2(alone.waitLog(QStringLiteral("no connection"), 1), qPrintable(alone.log.join(u'\n')));
    clock.advance(std::chrono::seconds(1));
    QVERIFY2(alone.waitLog(QStringLiteral("no connection"), 2), qPrintable(alone.log.join(u'\n')));
    clock.advance(std::chrono::milliseconds(2500));
    QVERIFY2(alone.waitLog(QStringLiteral("no connection"), 3), qPrintable(alone.log.join(u'\n')));
    const QStringList tries = alone.log.filter(QStringLiteral("no connection"));
    QVERIFY2(!tries.isEmpty() && tries.size() <= 4, qPrintable(alone.log.join(u'\n')));
    QVERIFY2(tries.first().contains(QStringLiteral("again in 1 s")), qPrintable(tries.first()));
    QVERIFY2(tries.value(1).contains(QStringLiteral("again in 2 s")), qPrintable(tries.value(1)));
    QVERIFY2(tries.value(2).contains(QStringLiteral("again in 4 s")), qPrintable(tries.value(2)));
    // And it comes in once the broker is there, at the next try.
    QVERIFY2(broker.start(), qPrintable(broker.diagnostics()));
    clock.advance(std::chrono::seconds(4));
    QTRY_VERIFY_WITH_TIMEOUT(alone.client.connected(), kWaitMs);
  }
};

QTEST_GUILESS_MAIN(TestMqttClient)
#include "tst_mqttclient.moc"
