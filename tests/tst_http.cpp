// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvarod's HTTP side as it runs: the real program with [http] on
// 127.0.0.1, a private mosquitto, a simulated television on a pty and a set
// whose port is not there, spoken to by a real HTTP client
// (QNetworkAccessManager), a raw socket where a client must misbehave, and
// QWebSocket for the live stream. One daemon serves the tests without a
// token; the token's rules have one of their own.

#include "MqttClient.h"
#include "support/DieWithParent.h"
#include "support/Mosquitto.h"
#include "support/ScratchDir.h"
#include "support/TvSim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <vector>

using telvaro::mqtt::ClientSettings;
using telvaro::mqtt::Message;
using telvaro::mqtt::MqttClient;

namespace {

// The upper limit, in milliseconds, for waits on processes, connections and replies.
// QTest::qWaitFor returns as soon as its condition holds, so a passing run does not spend it; a
// condition that never comes true costs 15 s before the test fails.
constexpr int kWaitMs = 15000;

// What is left of a reply once the QNetworkReply is gone. A status of 0 means that no HTTP status
// was received, be it a timeout or a failed connection; https() relies on that.
struct Answer {
  int status = 0;
  QByteArray body;
  QList<QNetworkReply::RawHeaderPair> headers;
  qint64 ms = 0;
  // Gives a null document when the body does not parse, which is how api() tells JSON from
  // anything else.
  [[nodiscard]] QJsonDocument json() const { return QJsonDocument::fromJson(body); }
  // Compares without regard to case, as HTTP names require, and returns the first match. A header
  // that is absent gives an empty array, just as one with an empty value does.
  [[nodiscard]] QByteArray header(const QByteArray& name) const
  {
    for (const auto& [n, v] : headers)
      if (n.compare(name, Qt::CaseInsensitive) == 0)
        return v;
    return {};
  }
};

// telvarod with its sets' simulators and a broker.
struct Daemon {
  // Declared first, so destroyed last: the simulator and the process use paths inside it.
  ScratchDir dir;
  Mosquitto broker;
  std::unique_ptr<TvSim> sim;
  QProcess process;
  // All that telvarod has printed so far. start() reads the port out of it and token() counts log
  // lines in it, so it is only ever appended to.
  QString output;
  // 0 until start() has found the real one in the log.
  quint16 port = 0;
  QString scheme;
  // Keeps connections open between requests, and each of them takes a place on the server;
  // connectionCap() has to drop them first.
  QNetworkAccessManager http;
  QSslConfiguration tls; // for HTTPS: the test's own authority

  // Both the simulator and tv1's `port` key are given this path, which is what joins the two.
  QString linkPath() const { return dir.filePath(QStringLiteral("tv1")); }
  // `http` holds [http]'s keys; its listen is added.
  bool start(const QString& httpKeys = {})
  {
    // The broker has to run before the configuration is written, since its port goes into it.
    if (!dir.isValid() || !broker.start())
      return false;
    sim = std::make_unique<TvSim>(linkPath());
    if (!sim->start({QStringLiteral("--no-pacing")}))
      return false;
    // Listening on port 0 lets the system pick a free port, so token() and https() can run a
    // second daemon beside the shared one. %2 stands before the first [set] header so that the
    // extra keys fall into [http]. The three strings are filled in by one arg() call, so a percent
    // sign inside a path is not taken for a place marker. Nothing creates `absent`, which keeps
    // tv2 offline, and both sets are in the group hall.
    const QString text = QStringLiteral("[mqtt]\nhost = 127.0.0.1\nport = %1\nnode = web\n\n"
                                        "[http]\nlisten = 127.0.0.1:0\n%2\n"
                                        "[set tv1]\nport = %3\npoll = 0\ngroups = hall\nname = Hall TV\n\n"
                                        "[set tv2]\nport = %4\npoll = 0\ngroups = hall\n")
                             .arg(broker.port())
                             .arg(httpKeys, linkPath(), dir.filePath(QStringLiteral("absent")));
    QFile file(dir.filePath(QStringLiteral("telvaro.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) <= 0)
      return false;
    // Flushes the text to disk before the daemon opens the file.
    file.close();
    // With both channels in one stream, the log is found whether it goes to stdout or stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Connected before the process starts, so no early line is missed. The handler needs a running
    // event loop, which the qWaitFor calls provide, and it holds `this`, so a Daemon must stay
    // where it was built.
    QObject::connect(&process, &QProcess::readyRead, [this] { output += QString::fromUtf8(process.readAll()); });
    dieWithParent(process);
    // With TELVARO_BIN_DIR unset the path becomes /telvarod, and where there is no such program
    // the wait below fails.
    process.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvarod"),
                  {QStringLiteral("--config"), file.fileName()});
    if (!process.waitForStarted(kWaitMs))
      return false;
    // The port it took is in its log.
    static const QRegularExpression serving(QStringLiteral("HTTP: serving (https?)://127\\.0\\.0\\.1:([0-9]+)/"));
    // The slash that ends the pattern matters: output may arrive in pieces, and a port cut short,
    // such as 401 of 40123, does not match until the rest is there.
    if (!QTest::qWaitFor([this] { return serving.match(output).hasMatch(); }, kWaitMs))
      return false;
    scheme = serving.match(output).captured(1);
    port = static_cast<quint16>(serving.match(output).captured(2).toUInt());
    // Returning only once tv1 is online lets a test send it commands straight away.
    return QTest::qWaitFor([this] { return output.contains(QLatin1String("tv1: online")); }, kWaitMs);
  }
  // Valid only after start() has set the scheme and the port. https() changes the scheme
  // afterwards to ask the same port in plain HTTP.
  QUrl url(const QString& path) const
  {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(path));
  }
  // Makes an asynchronous request look synchronous by running the event loop until the reply
  // finishes. A reply that fails counts as finished too, and after kWaitMs without an end the
  // untouched Answer is returned, with status 0.
  Answer request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                 const QList<QPair<QByteArray, QByteArray>>& headers = {})
  {
    QNetworkRequest r(url(path));
    // Set before the caller's headers, so that one of theirs with the same name replaces it.
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    for (const auto& [name, value] : headers)
      r.setRawHeader(name, value);
    if (!tls.isNull())
      r.setSslConfiguration(tls);
    // Started before the request is sent, so `ms` includes connecting and any delay the server
    // adds; token() checks that delay.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(http.sendCustomRequest(r, method, body));
    Answer a;
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs))
      return a;
    a.ms = clock.elapsed();
    // A reply without this attribute gives an invalid QVariant, which toInt() turns into 0.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.headers = reply->rawHeaderPairs();
    return a;
  }
  Answer get(const QString& path, const QList<QPair<QByteArray, QByteArray>>& headers = {})
  {
    return request("GET", path, {}, headers);
  }
  Answer post(const QString& path, const QByteArray& body) { return request("POST", path, body); }
  // The frames the simulator received, in order.
  QStringList frames()
  {
    // Takes the first eight columns of each log line and trims the padding, so "MUTE1" followed by
    // three spaces becomes "MUTE1". The log keeps growing over the whole run, so callers note its
    // size first and look only at what came after.
    QStringList out;
    for (const QString& line : sim->log())
      out << line.left(8).trimmed();
    return out;
  }
  // What a client that writes `bytes` on a connection of its own is answered (the status line on).
  QByteArray raw(const QByteArray& bytes, int ms = 5000)
  {
    // A plain socket sends exactly the bytes given, including requests that QNetworkAccessManager
    // would never produce.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(ms))
      return {};
    socket.write(bytes);
    // There are two ways to be done: the server closes, or a head followed by the start of a JSON
    // object has arrived, which covers answers that leave the connection open. Running out of time
    // is no error here; the caller gets whatever came and judges it.
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
          got += socket.readAll();
          return socket.state() == QAbstractSocket::UnconnectedState || got.contains("\r\n\r\n{");
        },
        ms);
    // Picks up bytes that arrived after the last look inside the wait.
    return got + socket.readAll();
  }
  QString diagnostics()
  {
    // Drains what readyRead has not delivered yet, so that the text, and the count token() makes
    // of it, is up to date.
    output += QString::fromUtf8(process.readAll());
    return QStringLiteral("telvarod:\n%1").arg(output);
  }
  ~Daemon()
  {
    // The process is stopped while every member still exists. `output` is declared after `process`
    // and is therefore destroyed before it, yet the readyRead handler writes to it for as long as
    // the process runs.
    if (process.state() != QProcess::NotRunning)
      stopProcess(process, kWaitMs);
  }
};

// The client ID is fixed, and an MQTT broker drops the older of two connections with the same ID,
// so a test has to stop its hub before another starts one.
ClientSettings hubSettings(const Mosquitto& broker)
{
  ClientSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = broker.port();
  s.clientId = QStringLiteral("hub");
  return s;
}

// A result's members that say what happened (not how long it took).
QJsonObject outcomeOf(QJsonObject result)
{
  result.remove(QStringLiteral("ms"));
  return result;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and all but token() and https() talk to
// the one daemon in m_d. Volume, mute, counters and open connections therefore carry over from one
// test to the next: a test compares frames from its own starting point, and gives back the
// connections it held.
class tst_http : public QObject {
  Q_OBJECT

private slots:
  void initTestCase()
  {
    // A failure in initTestCase() keeps the other tests from running, so a missing broker is
    // reported once and by name.
    if (Mosquitto::executable().isEmpty())
      QFAIL("mosquitto is not installed: run scripts/deps");
    QVERIFY2(m_d.start(), qPrintable(m_d.diagnostics()));
    // Out of standby, where the set refuses everything else.
    QCOMPARE(m_d.post(QStringLiteral("/api/sets/tv1/cmd"), "power on").status, 200);
  }

  // Every answer of the API, and what reached the line for it: nothing for a refusal.
  void api_data()
  {
    // `expect` only has to occur somewhere in the body, while `frames` is the exact list that must
    // reach tv1, in order.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expect"); // a part of the body
    QTest::addColumn<QStringList>("frames");

    const QString cmd = QStringLiteral("/api/sets/tv1/cmd");
    QTest::newRow("every set") << QByteArray("GET") << QStringLiteral("/api/sets") << QByteArray() << 200
                               << QStringLiteral("\"set\":\"tv2\"") << QStringList{};
    QTest::newRow("one set") << QByteArray("GET") << QStringLiteral("/api/sets/tv1") << QByteArray() << 200
                             << QStringLiteral("\"availability\":\"online\"") << QStringList{};
    QTest::newRow("an unknown set") << QByteArray("GET") << QStringLiteral("/api/sets/tv9") << QByteArray() << 404
                                    << QStringLiteral("no set 'tv9'") << QStringList{};
    QTest::newRow("a command") << QByteArray("POST") << cmd << QByteArray("mute on") << 200
                               << QStringLiteral("\"outcome\":\"ok\"") << QStringList{QStringLiteral("MUTE1")};
    // The semicolon separates commands: one request gives two frames in the order written, and the
    // body names the second command as well.
    QTest::newRow("two commands, one line") << QByteArray("POST") << cmd << QByteArray("mute off; volume 12") << 200
                                            << QStringLiteral("\"command\":\"volume 12\"")
                                            << QStringList{QStringLiteral("MUTE2"), QStringLiteral("VOLM12")};
    QTest::newRow("an unknown command") << QByteArray("POST") << cmd << QByteArray("explode") << 400
                                        << QStringLiteral("unknown command") << QStringList{};
    // The first line would be valid alone. The request is refused as a whole, so not even that
    // part is sent.
    QTest::newRow("two lines") << QByteArray("POST") << cmd << QByteArray("mute on\npower on") << 400
                               << QStringLiteral("one line only") << QStringList{};
    QTest::newRow("raw where not allowed")
        << QByteArray("POST") << cmd << QByteArray("raw POWR1") << 400 << QStringLiteral("allow_raw") << QStringList{};
    QTest::newRow("no command") << QByteArray("POST") << cmd << QByteArray("") << 400 << QStringLiteral("no command")
                                << QStringList{};
    // The byte 0xff cannot occur in valid UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("POST") << cmd << QByteArray("mute \xff") << 400 << QStringLiteral("UTF-8")
                               << QStringList{};
    // 4097 bytes is one more than the limit named in the answer.
    QTest::newRow("a body over the cap") << QByteArray("POST") << cmd << QByteArray(4097, 'a') << 413
                                         << QStringLiteral("more than 4096 bytes") << QStringList{};
    QTest::newRow("to an unknown set") << QByteArray("POST") << QStringLiteral("/api/sets/tv9/cmd")
                                       << QByteArray("mute on") << 404 << QStringLiteral("no set") << QStringList{};
    // The group holds both sets. tv2 is offline but still has its entry in the answer, and the
    // status stays 200; the only frame is the one tv1's simulator logs.
    QTest::newRow("a group") << QByteArray("POST") << QStringLiteral("/api/groups/hall/cmd") << QByteArray("mute on")
                             << 200 << QStringLiteral("\"set\":\"tv2\"") << QStringList{QStringLiteral("MUTE1")};
    QTest::newRow("an unknown group") << QByteArray("POST") << QStringLiteral("/api/groups/den/cmd")
                                      << QByteArray("mute on") << 404 << QStringLiteral("no group") << QStringList{};
    QTest::newRow("a command by GET") << QByteArray("GET") << cmd << QByteArray() << 405 << QStringLiteral("POST")
                                      << QStringList{};
    QTest::newRow("the stream without an upgrade") << QByteArray("GET") << QStringLiteral("/api/events") << QByteArray()
                                                   << 400 << QStringLiteral("WebSocket") << QStringList{};
    QTest::newRow("the page") << QByteArray("GET") << QStringLiteral("/") << QByteArray() << 200
                              << QStringLiteral("<!DOCTYPE html>") << QStringList{};
    QTest::newRow("the vocabulary") << QByteArray("GET") << QStringLiteral("/api/vocabulary") << QByteArray() << 200
                                    << QStringLiteral("\"ilink\"") << QStringList{};
    QTest::newRow("no such page") << QByteArray("GET") << QStringLiteral("/etc/passwd") << QByteArray() << 404
                                  << QStringLiteral("no such page") << QStringList{};
    QTest::newRow("an escape from the page's files")
        << QByteArray("GET") << QStringLiteral("/../remote.js") << QByteArray() << 200 << QStringLiteral("use strict")
        << QStringList{};
  }
  void api()
  {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, expect);
    QFETCH(QStringList, frames);
    // The log already holds the frames of earlier rows and tests.
    const qsizetype before = m_d.frames().size();
    const Answer a = m_d.request(method, path, body);
    QCOMPARE(a.status, status);
    QVERIFY2(QString::fromUtf8(a.body).contains(expect), a.body.constData());
    // Holds for refusals as well: a 400, 404, 405 or 413 under /api/ must parse too. The page and
    // its files are exempt.
    if (path.startsWith(QLatin1String("/api/")))
      QVERIFY2(!a.json().isNull(), "every answer of the API is JSON");
    // What went out went out at once; a refusal sent nothing.
    QTest::qWait(frames.isEmpty() ? 200 : 0);
    // The whole tail is compared, so a surplus frame or a wrong order fails as well. That nothing
    // was sent can only be shown by waiting, which is what the 200 ms above are for.
    QCOMPARE(m_d.frames().mid(before), frames);
  }

  // One path for a command: HTTP is answered with what MQTT publishes for the same payload.
  void sameResultAsMqtt()
  {
    MqttClient hub(hubSettings(m_d.broker));
    std::vector<Message> replies;
    hub.subscribe(QStringLiteral("reply/web"));
    connect(&hub, &MqttClient::message, this, [&](const Message& m) { replies.push_back(m); });
    hub.start();
    QVERIFY(QTest::qWaitFor([&] { return hub.connected(); }, kWaitMs));
    // Being connected does not mean that the subscription is already in force; without this pause
    // the first reply could be missed.
    QTest::qWait(100);
    for (const QByteArray& payload : {QByteArray("volume 21"), QByteArray("volume 99"), QByteArray("mute maybe")}) {
      // Emptied before publishing, so that front() is the reply to this payload and not to the
      // previous one.
      replies.clear();
      QVERIFY(hub.publish(QStringLiteral("telvaro/tv1/cmd"), payload, 1, false, QStringLiteral("reply/web"), "c"));
      QVERIFY2(QTest::qWaitFor([&] { return !replies.empty(); }, kWaitMs), qPrintable(m_d.diagnostics()));
      const QJsonObject overMqtt = QJsonDocument::fromJson(replies.front().payload).object();
      const Answer overHttp = m_d.post(QStringLiteral("/api/sets/tv1/cmd"), payload);
      // The MQTT outcome decides the expected status: "usage" must be 400 over HTTP, and every
      // other outcome 200.
      QCOMPARE(overHttp.status, overMqtt.value(QStringLiteral("outcome")) == QLatin1String("usage") ? 400 : 200);
      QCOMPARE(outcomeOf(overHttp.json().object()), outcomeOf(overMqtt));
    }
    // Frees the client ID "hub", which events() uses again.
    hub.stop();
    QTest::qWait(100);
  }

  void setsAndOfflineReason()
  {
    const Answer a = m_d.get(QStringLiteral("/api/sets"));
    QCOMPARE(a.status, 200);
    const QJsonArray sets = a.json().array();
    // The indexes below rely on the sets being listed in the order of the configuration: tv1, then
    // tv2.
    QCOMPARE(sets.size(), 2);
    const QJsonObject tv1 = sets.at(0).toObject();
    QCOMPARE(tv1.value(QStringLiteral("set")).toString(), QStringLiteral("tv1"));
    QCOMPARE(tv1.value(QStringLiteral("name")).toString(), QStringLiteral("Hall TV"));
    QCOMPARE(tv1.value(QStringLiteral("state")).toObject().value(QStringLiteral("link")).toString(),
             QStringLiteral("ready"));
    // The key is left out altogether for a set that is online, not sent empty.
    QVERIFY(!tv1.contains(QStringLiteral("reason")));
    const QJsonObject tv2 = sets.at(1).toObject();
    QCOMPARE(tv2.value(QStringLiteral("availability")).toString(), QStringLiteral("offline"));
    QVERIFY2(tv2.value(QStringLiteral("reason")).toString().contains(QLatin1String("no such device")),
             qPrintable(tv2.value(QStringLiteral("reason")).toString()));
    // Its commands go nowhere, and say why.
    const Answer refused = m_d.post(QStringLiteral("/api/sets/tv2/cmd"), "power on");
    // The status speaks of the request, not of the television: a well-formed command to an offline
    // set is a 200 whose outcome is "not-open".
    QCOMPARE(refused.status, 200);
    QCOMPARE(refused.json().object().value(QStringLiteral("outcome")).toString(), QStringLiteral("not-open"));
  }

  // What every answer carries, and what a page of another site is refused.
  void headersAndOrigins()
  {
    // A page, an API answer and a path that does not exist, so that error answers are covered as
    // well.
    for (const QString& path : {QStringLiteral("/"), QStringLiteral("/api/sets"), QStringLiteral("/nothing")}) {
      const Answer a = m_d.get(path);
      QCOMPARE(a.header("X-Content-Type-Options"), QByteArray("nosniff"));
      QCOMPARE(a.header("Referrer-Policy"), QByteArray("no-referrer"));
      QVERIFY(a.header("Content-Security-Policy").startsWith("default-src 'none'"));
      QVERIFY(a.header("Content-Security-Policy").contains("connect-src 'self'"));
      QVERIFY(a.header("Access-Control-Allow-Origin").isEmpty());
    }
    // Taken before all three requests, so the comparison at the end covers what each of them sent.
    const qsizetype before = m_d.frames().size();
    const Answer foreign =
        m_d.request("POST", QStringLiteral("/api/sets/tv1/cmd"), "power on", {{"Origin", "http://evil.example"}});
    QCOMPARE(foreign.status, 403);
    // A name that only looks like this host to the browser (rebinding) gets nothing either.
    QCOMPARE(m_d.get(QStringLiteral("/api/sets"), {{"Host", "evil.example"}}).status, 403);
    // The daemon's own origin, with the port it really took, is accepted. So it is the foreign
    // value that is refused above, not the mere presence of the header.
    QCOMPARE(m_d.request("POST", QStringLiteral("/api/sets/tv1/cmd"), "mute on",
                         {{"Origin", QStringLiteral("http://127.0.0.1:%1").arg(m_d.port).toLatin1()}})
                 .status,
             200);
    QTest::qWait(200);
    // Only the same-origin "mute on" may show up; a power frame here would mean that the foreign
    // request had reached the set.
    QCOMPARE(m_d.frames().mid(before), QStringList{QStringLiteral("MUTE1")});
  }

  // Caps on what a client sends, answered before the whole of it is read.
  void caps_data()
  {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // The Host header and the blank line that completes a head. The row without it never finishes
    // even its request line.
    const QByteArray end("Host: 127.0.0.1\r\n\r\n");
    QTest::newRow("a long URL") << "GET /api/sets/" + QByteArray(3000, 'a') + " HTTP/1.1\r\n" + end << 414;
    // There is no line end in these 20001 odd bytes, so the server has to answer by length alone
    // instead of waiting for the line.
    QTest::newRow("a long URL, never ended") << "GET /" + QByteArray(20000, 'a') << 414;
    // Each header is short; it is the 300 of them together that bring the 431.
    QTest::newRow("many headers") << "GET / HTTP/1.1\r\n" +
                                         QByteArray("X-A: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n").repeated(300) + end
                                  << 431;
    // Not one byte of the body follows: the announced length alone must bring the refusal.
    QTest::newRow("a body announced too large")
        << "POST /api/sets/tv1/cmd HTTP/1.1\r\nContent-Length: 100000000\r\n" + end << 413;
    // A chunked body has no length in its head to hold against the cap, and is answered with 411,
    // "length required".
    QTest::newRow("chunked") << "POST /api/sets/tv1/cmd HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + end << 411;
    // Must not be read as 12 with something left over.
    QTest::newRow("a length that is none") << "POST /api/sets/tv1/cmd HTTP/1.1\r\nContent-Length: 12x\r\n" + end << 400;
  }
  void caps()
  {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const qsizetype before = m_d.frames().size();
    const QByteArray got = m_d.raw(request);
    // The space after the number makes the match exact, and the first 200 bytes are shown when it
    // fails.
    QVERIFY2(got.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), got.left(200).constData());
    QVERIFY(got.contains("Connection: close"));
    QCOMPARE(m_d.frames().size(), before);
    // The server is none the worse for it.
    QCOMPARE(m_d.get(QStringLiteral("/api/sets/tv1")).status, 200);
  }

  // A client that waits for "100 Continue" before its body (curl, for a body over 1 KiB) is not kept waiting.
  void expectContinue()
  {
    // A raw socket, because the interim 100 answer has to be seen by itself, before any body is
    // sent.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_d.port);
    QVERIFY(client.waitForConnected(kWaitMs));
    QElapsedTimer clock;
    clock.start();
    // The announced length of 8 is that of "mute off", which is held back until the 100 has
    // arrived.
    client.write("POST /api/sets/tv1/cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n"
                 "Expect: 100-continue\r\n\r\n");
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
          got += client.readAll();
          return got.contains("\r\n\r\n");
        },
        kWaitMs));
    QVERIFY2(got.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), got.constData());
    // curl sends its body after about a second even without a 100, so the answer has to come well
    // before that to be of use.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    client.write("mute off");
    QVERIFY(QTest::qWaitFor(
        [&] {
          // Still appending to the same buffer, which now holds the 100 and after it the real
          // answer; hence contains() below and not startsWith().
          got += client.readAll();
          return got.contains("\"outcome\"");
        },
        kWaitMs));
    QVERIFY2(got.contains("HTTP/1.1 200 OK"), got.constData());
  }

  // At most so many connections; the next is told so, and a place that frees is taken again.
  void connectionCap()
  {
    // QNetworkAccessManager's own connection would hold a place too.
    m_d.http.clearConnectionCache();
    QTest::qWait(200);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // 64 connections that say nothing take up every place.
    for (int i = 0; i < 64; ++i) {
      auto s = std::make_unique<QTcpSocket>();
      s->connectToHost(QHostAddress::LocalHost, m_d.port);
      // waitForConnected() may succeed as soon as the system has queued the connection; the pause
      // after the loop gives the daemon time to accept them all.
      QVERIFY(s->waitForConnected(kWaitMs));
      held.push_back(std::move(s));
    }
    QTest::qWait(300);
    // The 65th connection, over raw(), so that the refusal can be read as it was sent.
    QByteArray refused = m_d.raw("GET /api/sets HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY2(refused.startsWith("HTTP/1.1 503 "), refused.constData());
    QVERIFY(refused.contains("too many connections"));
    held.pop_back();
    held.pop_back();
    QTest::qWait(300);
    QCOMPARE(m_d.get(QStringLiteral("/api/sets/tv1")).status, 200);
    // Gives the places back, and the wait lets the daemon notice before the next test connects.
    held.clear();
    QTest::qWait(300);
  }

  // The stream: every set at once, then each change as it happens, a change made over MQTT too.
  void events()
  {
    QWebSocket page;
    QStringList messages;
    connect(&page, &QWebSocket::textMessageReceived, this, [&](const QString& m) { messages << m; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events").arg(m_d.port)));
    // Nothing is asked for: opening the stream is enough to be sent the full list.
    QVERIFY(QTest::qWaitFor([&] { return !messages.isEmpty(); }, kWaitMs));
    const QJsonObject first = QJsonDocument::fromJson(messages.first().toUtf8()).object();
    QCOMPARE(first.value(QStringLiteral("type")).toString(), QStringLiteral("sets"));
    QCOMPARE(first.value(QStringLiteral("sets")).toArray().size(), 2);

    MqttClient hub(hubSettings(m_d.broker));
    hub.start();
    QVERIFY(QTest::qWaitFor([&] { return hub.connected(); }, kWaitMs));
    // Cleared once the hub is connected, so that what is searched below came after this point.
    messages.clear();
    // A value published to the topic set/volume is run as the command "volume 33", as the result
    // checked below shows.
    QVERIFY(hub.publish(QStringLiteral("telvaro/tv1/set/volume"), "33", 1, false));
    // Searches everything received since the clear, because other messages may come in between. A
    // missing key gives an undefined value, which compares unequal, so a message of another shape
    // simply does not match.
    const auto seen = [&](const QString& type, const std::function<bool(const QJsonObject&)>& match) {
      for (const QString& m : std::as_const(messages)) {
        const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
        if (o.value(QStringLiteral("type")).toString() == type && match(o))
          return true;
      }
      return false;
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return seen(QStringLiteral("set"), [](const QJsonObject& o) {
                     return o[QStringLiteral("set")][QStringLiteral("state")][QStringLiteral("volume")] == 33;
                   });
                 },
                 kWaitMs),
             qPrintable(messages.join(QLatin1Char('\n'))));
    // Asked without a further wait, so the result has to be on the stream no later than the new
    // volume.
    QVERIFY(seen(QStringLiteral("result"), [](const QJsonObject& o) {
      return o[QStringLiteral("result")][QStringLiteral("command")] == QStringLiteral("volume 33");
    }));
    hub.stop();
    page.close();
    QTest::qWait(100);
  }

  void metrics()
  {
    // One success and one usage error are made here, so the counters below do not depend on
    // earlier tests; those may have raised them, hence >= 1 and not an exact number.
    QCOMPARE(m_d.post(QStringLiteral("/api/sets/tv1/cmd"), "power on").status, 200);
    QCOMPARE(m_d.post(QStringLiteral("/api/sets/tv1/cmd"), "explode").status, 400);
    const Answer a = m_d.get(QStringLiteral("/metrics"));
    QCOMPARE(a.status, 200);
    QVERIFY(a.header("Content-Type").startsWith("text/plain; version=0.0.4"));
    const QString text = QString::fromUtf8(a.body);
    // Finds the line that starts with exactly this series and returns its number:
    // `telvaro_set_online{set="tv2"} 0` gives 0. A missing series gives -1, which keeps it apart
    // from a real 0. escape() is needed because of the braces and the plus sign in the names.
    const auto value = [&](const QString& series) {
      const QRegularExpression line(QLatin1Char('^') + QRegularExpression::escape(series) +
                                        QStringLiteral(" ([0-9.e+-]+)$"),
                                    QRegularExpression::MultilineOption);
      const auto m = line.match(text);
      return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    QCOMPARE(value(QStringLiteral("telvaro_set_online{set=\"tv1\"}")), 1.0);
    QCOMPARE(value(QStringLiteral("telvaro_set_online{set=\"tv2\"}")), 0.0);
    QVERIFY(value(QStringLiteral("telvaro_commands_total{set=\"tv1\",outcome=\"ok\"}")) >= 1);
    QVERIFY(value(QStringLiteral("telvaro_commands_total{set=\"tv1\",outcome=\"usage\"}")) >= 1);
    QCOMPARE(value(QStringLiteral("telvaro_mqtt_connected")), 1.0);
    // The check, and at least the command above.
    QVERIFY(value(QStringLiteral("telvaro_frames_total{set=\"tv1\"}")) >= 2);
    QCOMPARE(value(QStringLiteral("telvaro_frames_total{set=\"tv2\"}")), 0.0);
    const double count = value(QStringLiteral("telvaro_command_seconds_count"));
    QVERIFY(count >= 1);
    // Histogram buckets are cumulative, so the +Inf one must equal the count.
    QCOMPARE(value(QStringLiteral("telvaro_command_seconds_bucket{le=\"+Inf\"}")), count);
    QVERIFY(value(QStringLiteral("telvaro_command_seconds_sum")) > 0);
    for (const char* family :
         {"telvaro_set_online gauge", "telvaro_commands_total counter", "telvaro_command_seconds histogram",
          "telvaro_mqtt_connected gauge", "telvaro_frames_total counter"})
      QVERIFY2(text.contains(QStringLiteral("# TYPE ") + QLatin1String(family)), family);
  }

  // With a token: every request of the API and the metrics needs it, the page's files do not; a wrong
  // one is answered late and logged once a minute per source.
  void token()
  {
    // A daemon of its own, since a token would shut out the requests of all the other tests.
    Daemon d;
    {
      // The inner scope closes the file, and so writes it out, before the daemon starts. The
      // newline at its end is not part of the token: the header below matches without it.
      QFile t(d.dir.filePath(QStringLiteral("token")));
      QVERIFY(t.open(QIODevice::WriteOnly) && t.write("s3cret-token\n") > 0);
    }
    QVERIFY2(d.start(QStringLiteral("token_file = ./token\n")), qPrintable(d.diagnostics()));
    const QList<QPair<QByteArray, QByteArray>> good{{"Authorization", "Bearer s3cret-token"}};
    // Same length as the right one and different only in the last letter, so a check of the length
    // or the beginning alone would let it pass.
    const QList<QPair<QByteArray, QByteArray>> wrong{{"Authorization", "Bearer s3cret-tokem"}};
    QCOMPARE(d.get(QStringLiteral("/api/sets"), good).status, 200);
    QCOMPARE(d.get(QStringLiteral("/metrics"), good).status, 200);
    QCOMPARE(d.get(QStringLiteral("/"), {}).status, 200);
    QCOMPARE(d.get(QStringLiteral("/remote.js"), {}).status, 200);
    const qsizetype before = d.frames().size();
    // No header at all, a wrong token, and another scheme than Bearer: all three must look the
    // same to the client.
    for (const auto& headers : {QList<QPair<QByteArray, QByteArray>>{}, wrong,
                                QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Basic czNjcmV0LXRva2Vu"}}}) {
      const Answer a = d.request("POST", QStringLiteral("/api/sets/tv1/cmd"), "power on", headers);
      QCOMPARE(a.status, 401);
      QVERIFY2(a.ms >= 900, qPrintable(QString::number(a.ms))); // slowed
      QCOMPARE(a.header("WWW-Authenticate"), QByteArray("Bearer realm=\"telvaro\""));
    }
    QCOMPARE(d.get(QStringLiteral("/metrics"), wrong).status, 401);
    // Not even whether a set exists is told without it.
    QCOMPARE(d.get(QStringLiteral("/api/sets/tv9")).status, 401);
    QTest::qWait(200);
    QCOMPARE(d.frames().size(), before);
    QCOMPARE(d.diagnostics().count(QStringLiteral("without a valid token")), 1);
    QCOMPARE(d.request("POST", QStringLiteral("/api/sets/tv1/cmd"), "power on", good).status, 200);

    // The stream takes the token in its URL, as a browser cannot give a WebSocket a header.
    QWebSocket refused;
    // QFAIL inside the lambda marks the test as failed but returns only from the lambda.
    QObject::connect(&refused, &QWebSocket::textMessageReceived,
                     [](const QString&) { QFAIL("a message without the token"); });
    QElapsedTimer clock;
    clock.start();
    refused.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events?access_token=nope").arg(d.port)));
    // A new socket is unconnected to begin with, so without first waiting for the connection the
    // next wait would pass at once. The upgrade itself succeeds; the refusal comes afterwards, as
    // a close with the policy code.
    QVERIFY(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed()))); // slowed as well
    QCOMPARE(refused.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QWebSocket page;
    QStringList messages;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString& m) { messages << m; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events?access_token=s3cret-token").arg(d.port)));
    QVERIFY(QTest::qWaitFor([&] { return !messages.isEmpty(); }, kWaitMs));
    page.close();
  }

  // At most so many live pages: the next one's upgrade is refused, and the others are untouched.
  void webSocketCap()
  {
    std::vector<std::unique_ptr<QWebSocket>> pages;
    // Counts messages, not sockets: each page is sent one when it opens. The waits ask for exact
    // numbers, so no set may change while the pages are open.
    int open = 0;
    // In rounds: a handshake holds one of the HTTP connections until it is done.
    for (int i = 0; i < 128; ++i) {
      auto p = std::make_unique<QWebSocket>();
      connect(p.get(), &QWebSocket::textMessageReceived, this, [&open](const QString&) { ++open; });
      p->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events").arg(m_d.port)));
      pages.push_back(std::move(p));
      // True at i = 31, 63, 95 and 127, where 32, 64, 96 and 128 messages must have come. At most
      // 32 handshakes are then under way at once, half of the 64 places.
      if (i % 32 == 31)
        QVERIFY(QTest::qWaitFor([&] { return open == i + 1; }, kWaitMs));
    }
    QVERIFY2(QTest::qWaitFor([&] { return open == 128; }, kWaitMs), qPrintable(QString::number(open)));
    // The 129th page, written by hand so that the HTTP status of the refused upgrade can be seen.
    const QByteArray refused = m_d.raw("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                       "Sec-WebSocket-Version: 13\r\n\r\n");
    QVERIFY2(refused.startsWith("HTTP/1.1 503 "), refused.constData());
    // Destroying the sockets ends their connections; the wait gives the daemon time to count them
    // out before a new page tries.
    pages.clear();
    QTest::qWait(500);
    QWebSocket again;
    bool told = false;
    connect(&again, &QWebSocket::textMessageReceived, this, [&told](const QString&) { told = true; });
    again.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events").arg(m_d.port)));
    QVERIFY(QTest::qWaitFor([&] { return told; }, kWaitMs));
  }

  // A client that never ends its request is not given a connection for ever.
  void slowClientClosed()
  {
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_d.port);
    QVERIFY(slow.waitForConnected(kWaitMs));
    QElapsedTimer clock;
    clock.start();
    // A byte of its head every second, never the end of it.
    QTimer drip;
    // A byte each second would keep renewing a limit on silence, so only a limit on the request as
    // a whole can end this connection.
    connect(&drip, &QTimer::timeout, &slow, [&slow] { slow.write("X"); });
    slow.write("GET /api/sets HTTP/1.1\r\nX-Slow: ");
    drip.start(1000);
    // Twice the usual limit, because the close is not expected before 14 s and kWaitMs would leave
    // almost no room.
    QVERIFY(QTest::qWaitFor([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 30000));
    // The lower bound rules out a connection that was turned away early for another reason.
    QVERIFY2(clock.elapsed() >= 14000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_d.get(QStringLiteral("/api/sets/tv1")).status, 200);
  }

  // HTTPS when configured: the same API, and nothing in the clear.
  void https()
  {
    Daemon d;
    const QString cert = d.dir.filePath(QStringLiteral("https.pem"));
    const QString key = d.dir.filePath(QStringLiteral("https.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    // A missing openssl fails the test here; it is not skipped.
    QVERIFY(openssl.waitForFinished(kWaitMs) && openssl.exitCode() == 0);
    QVERIFY2(d.start(QStringLiteral("cert_file = %1\nkey_file = %2\n").arg(cert, key)), qPrintable(d.diagnostics()));
    QCOMPARE(d.scheme, QStringLiteral("https"));
    d.tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities with this one certificate. Verification stays on, so the
    // requests succeed only if the daemon presents it.
    d.tls.setCaCertificates(QSslCertificate::fromPath(cert));
    const Answer a = d.get(QStringLiteral("/api/sets/tv1"));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.json().object().value(QStringLiteral("set")).toString(), QStringLiteral("tv1"));
    QCOMPARE(d.post(QStringLiteral("/api/sets/tv1/cmd"), "power on").status, 200);
    // Plain HTTP to it gets no answer.
    d.scheme = QStringLiteral("http");
    // 0 is what request() returns when no HTTP status came at all, not even an error or a
    // redirect.
    QCOMPARE(d.get(QStringLiteral("/api/sets/tv1")).status, 0);
  }

private:
  // Started once in initTestCase() and stopped by its destructor after the last test.
  Daemon m_d;
};

QTEST_GUILESS_MAIN(tst_http)
#include "tst_http.moc"
