// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvarod as it runs: the real program with a scratch configuration, a
// private mosquitto on 127.0.0.1, simulated televisions on ptys and on
// TCP, and the test as the hub (an MQTT client of its own). Every test
// starts from the same fixture; the payload checks come first as a table of
// their own, since they decide what may reach a line.

#include "Bridge.h"
#include "Config.h"
#include "MqttClient.h"
#include "Topics.h"
#include "support/CtlRun.h"
#include "support/DieWithParent.h"
#include "support/Mosquitto.h"
#include "support/NotifySocket.h"
#include "support/Pty.h"
#include "support/ScratchDir.h"
#include "support/TvSim.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <QSocketNotifier>

#include <mosquitto.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>

using telvaro::mqtt::ClientSettings;
using telvaro::mqtt::Message;
using telvaro::mqtt::MqttClient;
using telvaro::service::Inbound;

namespace {

// Upper limit for nearly all the waits here, not a delay: the wait helpers return as soon as their
// condition holds, so a larger value only makes a failing run slower.
constexpr int kWaitMs = 15000;
// Three resends of the volume query, 1667 ms apart, and some.
constexpr int kOfflineMs = 20000;
// writeConfig puts this name into the mqtt section. Expected topics and ids further down spell it
// out as literals (hostA_tv1, telvarod_hostA, telvaro/bridge/hostA/info), so a change here has to
// be made there too.
const QString kNode = QStringLiteral("hostA");
// 3 switches, 4 selects, the volume, 4 buttons and 4 diagnostic sensors.
constexpr std::size_t kEntitiesPerSet = 16;

QStringList L(std::initializer_list<const char*> items)
{
  QStringList out;
  for (const char* i : items)
    out << QString::fromLatin1(i);
  return out;
}

// A payload that is no JSON object comes back as an empty object, and members read from it then
// give an empty string or 0 instead of an error. A check such as status == 0 therefore proves
// little alone; the tests pair it with a member that has to hold a definite text, such as outcome
// "ok".
QJsonObject jsonOf(const QByteArray& payload)
{
  return QJsonDocument::fromJson(payload).object();
}

// The test's side of the broker: every message it hears, and the last one of each topic.
struct Hub {
  // The default pattern "#" hears all that is published except topics beginning with "$", which
  // MQTT keeps out of a leading wildcard. The subscriptions are only asked for here: nothing goes
  // to the broker until connect() starts the client.
  Hub(const Mosquitto& broker, const QString& id, const QStringList& patterns = {QStringLiteral("#")})
      : client(settings(broker, id)), wanted(patterns)
  {
    for (const QString& p : patterns)
      client.subscribe(p);
    // `all` keeps each message in the order heard, repeats included, and serves the counting
    // helpers. `last` keeps only the newest payload of a topic, and an emptied retained topic
    // stays in it with an empty payload, which is how the tests see that a topic was cleared.
    QObject::connect(&client, &MqttClient::message, [this](const Message& m) {
      all.push_back(m);
      last[m.topic] = m.payload;
    });
    QObject::connect(&client, &MqttClient::subscribed, [this](const QString& p) { subscribed << p; });
  }
  // Static because the constructor calls it while the members are still being set up. A broker
  // drops a connected client when another comes with the same client id, so hubs alive at the same
  // time on one broker need different ids, as "a" and "b", or "hub" beside "reader".
  static ClientSettings settings(const Mosquitto& broker, const QString& id)
  {
    ClientSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = broker.port();
    s.clientId = id;
    return s;
  }
  // Has to return true before a test publishes: a result that is not retained and goes out ahead
  // of the subscription would never reach this hub. Retained messages may still be on their way
  // when it returns, so the tests follow it with waitFor() on the topic they need.
  bool connect()
  {
    client.start();
    // Connected, and every subscription confirmed by the broker.
    return QTest::qWaitFor(
        [this] {
          return client.connected() && std::all_of(wanted.cbegin(), wanted.cend(),
                                                   [this](const QString& p) { return subscribed.contains(p); });
        },
        kWaitMs);
  }
  // Compares with the newest payload only. It returns at once when that payload was already there,
  // so a test that waits for a value to come back must first see it change, for example offline
  // before the second online. A value replaced before the next look goes unnoticed.
  bool waitFor(const QString& topic, const QByteArray& payload, int ms = kWaitMs)
  {
    return QTest::qWaitFor(
        [&] {
          const auto it = last.find(topic);
          return it != last.end() && it->second == payload;
        },
        ms);
  }
  // Copies, in order of arrival, so that the caller's list stays put while more messages come in.
  std::vector<Message> on(const QString& topic) const
  {
    std::vector<Message> found;
    for (const Message& m : all)
      if (m.topic == topic)
        found.push_back(m);
    return found;
  }
  // Waits for at least `count` messages, counted since the hub was made or `all` was last cleared.
  // A test that must rule out one message too many waits a little longer and then compares the
  // exact size.
  bool waitForCount(const QString& topic, std::size_t count, int ms = kWaitMs)
  {
    return QTest::qWaitFor([&] { return on(topic).size() >= count; }, ms);
  }
  // What is retained under `pattern` now, read by a client of its own.
  static std::map<QString, QByteArray> retained(const Mosquitto& broker, const QString& pattern)
  {
    // The broker sends what is retained on a subscription before anything
    // published after it: once a marker published later is back, all of it is.
    const QString marker = QStringLiteral("test/retained-read");
    // A separate client, because the retained flag is set on what a broker sends for a new
    // subscription; a hub that was subscribed already gets the same publication without it. The
    // marker's own topic is subscribed too, or its return could not be seen.
    Hub reader(broker, QStringLiteral("reader"), {pattern, marker});
    std::map<QString, QByteArray> found;
    // The marker is published unretained, so it leaves nothing behind for the next read. When a
    // step fails the map comes back empty, the same as when nothing is retained; callers that use
    // at() on it then stop with an exception.
    if (!reader.connect() || !reader.client.publish(marker, "end", 1, false) ||
        !QTest::qWaitFor([&] { return !reader.on(marker).empty(); }, kWaitMs))
      return found;
    // Messages published live while the reader was connected do not carry the flag and are left
    // out, the marker among them. What remains is what a hub connecting later would be given.
    for (const Message& m : reader.all)
      if (m.retained && !m.payload.isEmpty())
        found[m.topic] = m.payload;
    return found;
  }
  MqttClient client;
  QStringList wanted; // the patterns subscribed to
  // Filled by the broker's confirmations, not by the requests; connect() holds it against
  // `wanted`.
  QStringList subscribed;
  std::vector<Message> all;
  std::map<QString, QByteArray> last;
};

// Every message as Home Assistant's rules take it (support/hass_rules.py):
// empty when they pass, else the checker's problems.
QString hubRulesBroken(const std::vector<Message>& messages, const QString& folder)
{
  // Builds what the checker reads: {"messages": [{"topic": ..., "payload": ...}, ...]}, in the
  // order the messages were heard. The payload goes in as a text, not as nested JSON, so the
  // checker sees it as the hub would receive it.
  QJsonArray all;
  for (const Message& m : messages)
    all.append(
        QJsonObject{{QStringLiteral("topic"), m.topic}, {QStringLiteral("payload"), QString::fromUtf8(m.payload)}});
  const QString path = folder + QStringLiteral("/capture.json");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(QJsonDocument(QJsonObject{{QStringLiteral("messages"), all}}).toJson()) <= 0)
    return QStringLiteral("the capture could not be written");
  // QFile buffers what is written; closing it puts the whole capture on disk before another
  // process opens it.
  file.close();
  QProcess checker;
  // Error output is merged in, so that a Python traceback shows up in the returned text like a
  // problem the checker reports itself.
  checker.setProcessChannelMode(QProcess::MergedChannels);
  checker.start(QStringLiteral("python3"), {QStringLiteral(TELVARO_SOURCE_DIR "/tests/support/hass_rules.py"), path});
  // Also false when python3 cannot be started at all, so a machine without it gets this text
  // instead of a pass.
  if (!checker.waitForFinished(60000))
    return QStringLiteral("the checker did not finish");
  const QString said = QString::fromUtf8(checker.readAll());
  return checker.exitStatus() == QProcess::NormalExit && checker.exitCode() == 0 ? QString() : said;
}

// A real client of Debian's (mosquitto_pub, _sub, _rr) run to its end: what it printed.
QString client(const QString& program, const QStringList& args, int ms = kWaitMs)
{
  // Returns standard output only: a complaint the program writes to standard error does not get
  // into the JSON the callers parse.
  QProcess p;
  p.start(program, args);
  // The callers pass -W or publish a single message, so the program normally ends on its own. If
  // it does not, it is killed and waited for again, so the QProcess is not destroyed with a
  // running child; what was printed before that is still returned.
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished();
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// An aggregate, so {QStringLiteral("tv1")} alone is a complete plan: a simulator on a pty, without
// pacing, no extra keys and poll 0.
struct SetPlan {
  QString id;
  QStringList simOptions = {QStringLiteral("--no-pacing")}; // with --tcp: on TCP
  // Pasted as it stands below the section's port and poll, so several keys are separated by a line
  // feed, as in "name = Attic\ngroups = hall, attic".
  QString extra;                                            // more keys of its section
  int poll = 0;
};

// A broker, telvarod and its sets' simulators.
struct Rig {
  // Declared first and so destroyed last: the configuration, the links to the ptys and the notify
  // socket live in this folder, and it has to outlast the broker, the simulators and telvarod.
  ScratchDir dir;
  Mosquitto broker;
  std::map<QString, std::unique_ptr<TvSim>> sims;
  // Filled by startSim and read by writeConfig. A test may put in an entry of its own, for a port
  // that does not exist or to move a set to another simulator's port.
  std::map<QString, QString> ports; // as the configuration names them
  QProcess daemon;
  // Grows over the whole life of the Rig, across restarts of telvarod too. A count of log lines
  // therefore covers all runs so far, which the retained command test relies on.
  QString daemonOutput;
  // Handed to the process in startDaemon, so a variable has to be inserted before that call.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

  QString configPath() const { return dir.filePath(QStringLiteral("telvaro.conf")); }
  QString linkPath(const QString& id) const { return dir.filePath(id); }

  // The simulator comes before the configuration: with "--tcp 0" the port number is known only
  // once it runs, and it is read back here for the URL. The result in `ports` is either that URL
  // or the path of the pty's link.
  bool startSim(const SetPlan& plan)
  {
    auto sim = std::make_unique<TvSim>(linkPath(plan.id));
    if (!sim->start(plan.simOptions))
      return false;
    ports[plan.id] = plan.simOptions.contains(QStringLiteral("--tcp"))
                         ? QStringLiteral("tcp://127.0.0.1:%1").arg(sim->tcpPort())
                         : linkPath(plan.id);
    // Called again for the same id, this replaces the earlier simulator, and frames() reads the
    // new one's log from then on.
    sims[plan.id] = std::move(sim);
    return true;
  }
  // Writes the whole file anew, so the same call serves the start and a reload; telvarod sees the
  // change only after SIGHUP. Each set needs its entry in `ports` by then. A brokerPort of 0
  // stands for this Rig's own broker.
  bool writeConfig(const std::vector<SetPlan>& sets, std::uint16_t brokerPort = 0)
  {
    QString text = QStringLiteral("[mqtt]\nhost = 127.0.0.1\nport = %1\nnode = %2\n\n")
                       .arg(brokerPort ? brokerPort : broker.port())
                       .arg(kNode);
    // For tv1 this gives "[set tv1]", "port = ...", "poll = 0" and then the extra keys. The extra
    // text is filled in last, so a percent sign with a digit in it is not mistaken for a place to
    // fill.
    for (const SetPlan& s : sets)
      text += QStringLiteral("[set %1]\nport = %2\npoll = %3\n%4\n").arg(s.id, ports[s.id]).arg(s.poll).arg(s.extra);
    QFile file(configPath());
    // The file is closed when the QFile goes out of scope on return, so it is complete before the
    // caller starts telvarod or sends it SIGHUP.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0;
  }
  // The broker, every set's simulator and telvarod; true once the sets are online.
  bool start(const std::vector<SetPlan>& sets)
  {
    if (!dir.isValid())
      return false;
    if (!broker.running() && !broker.start())
      return false;
    // Simulators first, the configuration after them, telvarod last: writeConfig needs the ports
    // that startSim records, and telvarod opens them as soon as it runs.
    for (const SetPlan& s : sets)
      if (!startSim(s))
        return false;
    return writeConfig(sets) && startDaemon();
  }
  bool startDaemon()
  {
    // Both output channels land in one text, so that a test can look for a log line without
    // knowing which of them telvarod writes to.
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    // A restart on the same Rig connects a second time. Both handlers then run on new output: the
    // first takes all of it and the second appends nothing, so no line is doubled.
    QObject::connect(&daemon, &QProcess::readyRead, [this] { daemonOutput += QString::fromUtf8(daemon.readAll()); });
    dieWithParent(daemon);
    daemon.setProcessEnvironment(environment);
    // TELVARO_BIN_DIR has to name the folder of the built programs; the path given to start() is
    // that folder plus /telvarod.
    daemon.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvarod"),
                 {QStringLiteral("--config"), configPath()});
    // True means only that the process runs. The connection to the broker and the opening of the
    // ports come later, which is why the tests wait for the status or for each set's availability
    // before they publish.
    return daemon.waitForStarted(kWaitMs);
  }
  QString availability(const QString& id) const { return QStringLiteral("telvaro/%1/availability").arg(id); }
  QString status() const { return QStringLiteral("telvaro/bridge/%1/status").arg(kNode); }
  // The frames a simulator received, in order.
  QStringList frames(const QString& id)
  {
    QStringList out;
    for (const QString& line : sims[id]->log())
      out << line.left(8).trimmed();
    return out;
  }
  // Takes what is still unread from the process before it answers, so a test can call it again and
  // again while waiting for a log line, and daemonOutput is up to date after the call.
  QString diagnostics()
  {
    daemonOutput += QString::fromUtf8(daemon.readAll());
    return QStringLiteral("telvarod:\n%1\n%2").arg(daemonOutput, broker.diagnostics());
  }
  // Runs before the members are destroyed, so telvarod is ended while its simulators, its broker
  // and its folder still exist. After a test that stopped it already there is nothing to do.
  ~Rig()
  {
    if (daemon.state() != QProcess::NotRunning)
      killProcess(daemon, kWaitMs);
  }
};

} // namespace

// The table tests call the parsing functions directly, the middle part runs the real program
// through a Rig, and the last test drives a Bridge inside this process. Rigs and scratch folders
// are made inside the test functions, so each row of a table starts from nothing and no order
// among the tests is needed.
class TestService : public QObject {
  Q_OBJECT

private slots:
  // A failure here keeps Qt Test from running the other functions, the tables that need no broker
  // included. One clear message then replaces a timeout in each test.
  void initTestCase()
  {
    if (Mosquitto::executable().isEmpty())
      QFAIL("mosquitto is not installed: run scripts/deps");
  }

  // What a payload asks for, or why it is refused before anything is sent.
  void payloads_data()
  {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("allowRaw");
    // Doubles as the verdict: a list means the payload has to parse into exactly these frames in
    // this order, and an empty one means it has to be refused.
    QTest::addColumn<QStringList>("frames"); // empty: refused
    QTest::addColumn<QString>("reason");     // a part of the refusal

    const QString cmd = QStringLiteral("telvaro/tv/cmd");
    // Builds the topic of one field, "telvaro/tv/set/mute" for "mute". There the field name comes
    // from the topic and the payload is only its value.
    auto field = [](const char* f) { return QStringLiteral("telvaro/tv/set/") + QLatin1String(f); };
    // One payload may hold several commands: "mute on; volume 20" is split at the semicolon and
    // becomes two frames, MUTE1 and then VOLM20.
    QTest::newRow("command line") << cmd << QByteArray("mute on; volume 20") << false << L({"MUTE1", "VOLM20"})
                                  << QString();
    // Hubs commonly send their switch words in capitals, so ON and Off have to give the same
    // frames as on and off.
    QTest::newRow("field, ON in capitals") << field("power") << QByteArray("ON") << false << L({"POWR1"}) << QString();
    QTest::newRow("field, Off mixed") << field("mute") << QByteArray("Off") << false << L({"MUTE2"}) << QString();
    QTest::newRow("field volume") << field("volume") << QByteArray("25") << false << L({"VOLM25"}) << QString();
    QTest::newRow("field avmode by name")
        << field("avmode") << QByteArray("movie") << false << L({"AVMD2"}) << QString();
    QTest::newRow("raw where allowed") << cmd << QByteArray("raw POWR1") << true << L({"POWR1"}) << QString();
    QTest::newRow("raw refused") << cmd << QByteArray("raw POWR1") << false << QStringList{}
                                 << QStringLiteral("allow_raw");
    // The first command alone would be fine. The refusal has to cover the whole payload, since a
    // job that holds just MUTE1 would mean half of a refused request goes out.
    QTest::newRow("raw hidden after a command")
        << cmd << QByteArray("mute on; raw POWR1") << false << QStringList{} << QStringLiteral("allow_raw");
    QTest::newRow("unknown word") << cmd << QByteArray("explode") << false << QStringList{}
                                  << QStringLiteral("unknown command");
    QTest::newRow("empty") << cmd << QByteArray("") << false << QStringList{} << QStringLiteral("no command");
    QTest::newRow("only blanks and a comment")
        << cmd << QByteArray("  # nothing") << false << QStringList{} << QStringLiteral("no command");
    QTest::newRow("second line") << cmd << QByteArray("mute on\npower on") << false << QStringList{}
                                 << QStringLiteral("one line");
    // The bytes 0xff and 0xfe occur in no UTF-8 text, so the payload has to be refused before its
    // words are looked at; replacing them by a substitute character would give a different error.
    QTest::newRow("not UTF-8") << cmd << QByteArray("mute \xff\xfe") << false << QStringList{}
                               << QStringLiteral("UTF-8");
    QTest::newRow("too long") << cmd << QByteArray(5000, 'a') << false << QStringList{} << QStringLiteral("at most");
    QTest::newRow("open quote") << cmd << QByteArray("mute 'on") << false << QStringList{} << QString();
    QTest::newRow("unknown field") << field("colour") << QByteArray("red") << false << QStringList{}
                                   << QStringLiteral("no field");
    QTest::newRow("field without a value")
        << field("mute") << QByteArray(" ") << false << QStringList{} << QStringLiteral("takes a value");
    // On cmd the semicolon separates commands. A field's topic takes a single value, so the same
    // text must not turn "mute" into a way to send power on.
    QTest::newRow("field smuggling a command")
        << field("mute") << QByteArray("on; power on") << false << QStringList{} << QStringLiteral("one value");
    QTest::newRow("field value out of its words")
        << field("mute") << QByteArray("loud") << false << QStringList{} << QStringLiteral("does not fit");
  }
  void payloads()
  {
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, allowRaw);
    QFETCH(QStringList, frames);
    QFETCH(QString, reason);
    const telvaro::service::Topics topics{QStringLiteral("telvaro"), kNode, QStringLiteral("homeassistant")};
    // ParsePayload needs to know whether the topic was a cmd, a set or a field, so the topic is
    // parsed first and has to be accepted in each row; only the payload is in question here.
    const std::optional<Inbound> inbound = telvaro::service::ParseTopic(topics, topic);
    QVERIFY(inbound);
    QString error;
    const auto job = telvaro::service::ParsePayload(*inbound, payload, allowRaw, &error);
    if (frames.isEmpty()) {
      QVERIFY(!job);
      // A refusal without a text would leave the sender with nothing to go by, so the message must
      // not be empty even in a row that names no particular part of it.
      QVERIFY2(!error.isEmpty() && error.contains(reason), qPrintable(error));
      return;
    }
    QVERIFY2(job, qPrintable(error));
    // The job holds one request for each command; the frames are compared without their padding.
    QStringList sent;
    for (const auto& r : *job)
      sent << r.frameText().trimmed();
    QCOMPARE(sent, frames);
  }

  void topics_data()
  {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("inbound");
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("target");
    QTest::newRow("set command") << QStringLiteral("telvaro/tv/cmd") << true << false << QStringLiteral("tv");
    QTest::newRow("set field") << QStringLiteral("telvaro/tv/set/mute") << true << false << QStringLiteral("tv");
    QTest::newRow("set read") << QStringLiteral("telvaro/tv/get") << true << false << QStringLiteral("tv");
    QTest::newRow("group command") << QStringLiteral("telvaro/group/hall/cmd") << true << true
                                   << QStringLiteral("hall");
    QTest::newRow("group field") << QStringLiteral("telvaro/group/hall/set/power") << true << true
                                 << QStringLiteral("hall");
    // What the service publishes lies under the same base as what it listens to. These topics must
    // not parse as commands, or a message of its own would come back to it as a request.
    QTest::newRow("our own result") << QStringLiteral("telvaro/tv/result") << false << false << QStringLiteral("");
    QTest::newRow("our own state") << QStringLiteral("telvaro/tv/state") << false << false << QStringLiteral("");
    QTest::newRow("a bridge's status") << QStringLiteral("telvaro/bridge/hostB/status") << false << false
                                       << QStringLiteral("");
    // Could also be read as the cmd of a set called "group"; it has to be neither that nor a group
    // without a name.
    QTest::newRow("group without a name")
        << QStringLiteral("telvaro/group/cmd") << false << false << QStringLiteral("");
    QTest::newRow("another base") << QStringLiteral("other/tv/cmd") << false << false << QStringLiteral("");
    // It also matches BASE/+/set/+: no group may be called so.
    QTest::newRow("group named set") << QStringLiteral("telvaro/group/set/cmd") << false << false << QStringLiteral("");
  }
  void topics()
  {
    QFETCH(QString, topic);
    QFETCH(bool, inbound);
    QFETCH(bool, group);
    QFETCH(QString, target);
    const telvaro::service::Topics topics{QStringLiteral("telvaro"), kNode, QStringLiteral("homeassistant")};
    const auto in = telvaro::service::ParseTopic(topics, topic);
    QCOMPARE(bool(in), inbound);
    // For a topic that is not inbound there is no result to compare, so the group and target
    // columns of those rows are not used.
    if (in) {
      QCOMPARE(in->group, group);
      QCOMPARE(in->target, target);
    }
  }

  // The broker delivers a message once per subscription it matches: every
  // command topic of a name the configuration takes (as a set's id or as a
  // group) matches exactly one of the service's subscriptions, whatever
  // the base.
  void noCommandTopicMatchesTwice_data()
  {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("name");
    // Apart from "tv" the names are words of the topic layout itself, where a wildcard is most
    // likely to match a second time. The base "site/a" has two levels, so a pattern that counts on
    // a base of one level shows up as well. Two bases and eight names make 16 rows.
    for (const char* base : {"telvaro", "site/a"})
      for (const char* name : {"tv", "set", "cmd", "get", "group", "bridge", "status", "result"})
        QTest::addRow("%s, %s", base, name) << QString::fromLatin1(base) << QString::fromLatin1(name);
  }
  void noCommandTopicMatchesTwice()
  {
    QFETCH(QString, base);
    QFETCH(QString, name);
    const telvaro::service::Topics topics{base, kNode, QStringLiteral("homeassistant")};
    ScratchDir dir;
    const QString conf = dir.filePath(QStringLiteral("telvaro.conf"));
    // The same name is tried first as a set's id and then as a group of the set tv.
    for (const bool group : {false, true}) {
      QFile file(conf);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write((group ? QStringLiteral("[set tv]\nport = 3\ngroups = %1\n") : QStringLiteral("[set %1]\nport = 3\n"))
                     .arg(name)
                     .toUtf8());
      file.close();
      // The configuration loader decides which half of the check applies: a name it accepts has to
      // be reachable exactly once, and a name it refuses must not be parsed from a topic either.
      const bool configurable = telvaro::config::LoadConfig(conf).ok();
      const QString prefix = group ? base + QStringLiteral("/group/") + name : base + QLatin1Char('/') + name;
      QStringList inbound{prefix + QStringLiteral("/cmd"), prefix + QStringLiteral("/set/power")};
      // Only a set has a get topic in this list; groups are checked for cmd and a field.
      if (!group)
        inbound << prefix + QStringLiteral("/get");
      for (const QString& topic : inbound) {
        int matches = 0;
        for (const QString& pattern : topics.subscriptions()) {
          bool match = false;
          // The library's own matching function, so wildcards count here by MQTT's rules and not
          // by a copy of them in the test.
          QCOMPARE(mosquitto_topic_matches_sub(pattern.toUtf8().constData(), topic.toUtf8().constData(), &match),
                   int(MOSQ_ERR_SUCCESS));
          matches += match ? 1 : 0;
        }
        const auto in = telvaro::service::ParseTopic(topics, topic);
        if (configurable) {
          // With 0 matches the command would never be heard, and with 2 it would be delivered, and
          // so carried out, twice.
          QVERIFY2(matches == 1, qPrintable(QStringLiteral("%1 matches %2 subscriptions").arg(topic).arg(matches)));
          QVERIFY2(in && in->target == name && in->group == group, qPrintable(topic));
        } else {
          // A copy of it that comes anyway reaches no command.
          QVERIFY2(!in, qPrintable(topic));
        }
      }
    }
  }

  // A command reaches the set, its results come back to whoever asked,
  // and the state and discovery are retained.
  void commandsResultsStateAndDiscovery()
  {
    Rig rig;
    QVERIFY2(rig.start({{QStringLiteral("tv1"), {QStringLiteral("--no-pacing")}, QStringLiteral("name = Hall TV")}}),
             qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"), qPrintable(rig.diagnostics()));
    QVERIFY(hub.waitFor(rig.status(), "online"));

    // With MQTT 5 a request can name the topic for its answer and carry correlation data, which
    // has to come back unchanged. Both results of the one message carry the same value, since the
    // data belongs to the request and not to a command in it.
    const QByteArray correlation("req-1");
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on; mute on", 1, false,
                               QStringLiteral("reply/hub"), correlation));
    QVERIFY2(hub.waitForCount(QStringLiteral("reply/hub"), 2), qPrintable(rig.diagnostics()));
    const std::vector<Message> replies = hub.on(QStringLiteral("reply/hub"));
    QCOMPARE(replies.size(), std::size_t(2));
    for (const Message& m : replies) {
      QCOMPARE(m.correlationData, correlation);
      const QJsonObject r = jsonOf(m.payload);
      QCOMPARE(r.value(QStringLiteral("set")).toString(), QStringLiteral("tv1"));
      QCOMPARE(r.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
      QCOMPARE(r.value(QStringLiteral("status")).toInt(), 0);
    }
    QCOMPARE(jsonOf(replies[0].payload).value(QStringLiteral("command")).toString(), QStringLiteral("power on"));
    QVERIFY(hub.on(QStringLiteral("telvaro/tv1/result")).empty()); // answered where asked only

    // Sent without a response topic, so the result goes to the set's own result topic, which the
    // check before this one found still empty.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/set/volume"), "20", 1, false));
    QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv1/result"), 1));
    QTRY_VERIFY_WITH_TIMEOUT(rig.frames(QStringLiteral("tv1")).contains(QStringLiteral("VOLM20")), kWaitMs);
    // The exact list, not just its members: the commands arrive in the order published, and
    // nothing else goes out between them.
    QCOMPARE(rig.frames(QStringLiteral("tv1")),
             (L({"VOLM??", "POWR1", "MUTE1", "VOLM20"}))); // the check after the open, then the commands

    // Retained, as a hub that comes later reads them.
    QTRY_VERIFY_WITH_TIMEOUT(jsonOf(hub.last[QStringLiteral("telvaro/tv1/state")]).value(QStringLiteral("volume")) ==
                                 QJsonValue(20),
                             kWaitMs);
    const auto telvaro = Hub::retained(rig.broker, QStringLiteral("telvaro/#"));
    QCOMPARE(telvaro.at(rig.status()), QByteArray("online"));
    QCOMPARE(telvaro.at(rig.availability(QStringLiteral("tv1"))), QByteArray("online"));
    const QJsonObject state = jsonOf(telvaro.at(QStringLiteral("telvaro/tv1/state")));
    QCOMPARE(state.value(QStringLiteral("power")).toString(), QStringLiteral("on"));
    QCOMPARE(state.value(QStringLiteral("mute")).toString(), QStringLiteral("on"));
    QCOMPARE(state.value(QStringLiteral("volume")).toInt(), 20);
    QCOMPARE(state.value(QStringLiteral("link")).toString(), QStringLiteral("ready"));
    QVERIFY(QDateTime::fromString(state.value(QStringLiteral("updated")).toString(), Qt::ISODate).isValid());
    QVERIFY(!telvaro.count(QStringLiteral("telvaro/tv1/result"))); // results are not retained

    const auto discovery = Hub::retained(rig.broker, QStringLiteral("homeassistant/#"));
    // 16 entities of the one set and one for the bridge, 17 topics in all. A new entity has to
    // raise kEntitiesPerSet, or this and the reload test fail.
    QCOMPARE(discovery.size(), std::size_t(kEntitiesPerSet + 1)); // and the bridge's
    // The first place takes the component and the second the entity, so "switch" and "power" give
    // homeassistant/switch/hostA_tv1/power/config.
    const QString prefix = QStringLiteral("homeassistant/%1/hostA_tv1/%2/config");
    for (const char* sw : {"power", "mute", "surround"})
      QVERIFY(discovery.count(prefix.arg(QStringLiteral("switch"), QLatin1String(sw))));
    for (const char* b : {"channel_up", "channel_down", "broadcast", "audio"})
      QVERIFY(discovery.count(prefix.arg(QStringLiteral("button"), QLatin1String(b))));
    const QJsonObject input = jsonOf(discovery.at(prefix.arg(QStringLiteral("select"), QStringLiteral("input"))));
    // Arrays compare element by element, so the order of the options is part of the check as well.
    QCOMPARE(input.value(QStringLiteral("options")).toArray(),
             QJsonArray::fromStringList(L({"tv", "ilink", "1", "2", "3", "4", "5", "6"})));
    QCOMPARE(input.value(QStringLiteral("command_topic")).toString(), QStringLiteral("telvaro/tv1/set/input"));
    QCOMPARE(input.value(QStringLiteral("state_topic")).toString(), QStringLiteral("telvaro/tv1/state"));
    // With the mode "all" Home Assistant shows the entity as available only while both of its
    // availability topics say so; one of them going offline is enough to grey it out.
    QCOMPARE(input.value(QStringLiteral("availability_mode")).toString(), QStringLiteral("all"));
    QCOMPARE(input.value(QStringLiteral("availability")).toArray().size(), 2);
    const QJsonObject device = input.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("Hall TV"));
    QCOMPARE(device.value(QStringLiteral("identifiers")).toArray(), QJsonArray::fromStringList(L({"hostA_tv1"})));
    const QJsonObject sleep = jsonOf(discovery.at(prefix.arg(QStringLiteral("select"), QStringLiteral("sleep"))));
    QCOMPARE(sleep.value(QStringLiteral("options")).toArray(),
             QJsonArray::fromStringList(L({"off", "30", "60", "90", "120", "150"})));
    QCOMPARE(jsonOf(discovery.at(prefix.arg(QStringLiteral("select"), QStringLiteral("avmode"))))
                 .value(QStringLiteral("options"))
                 .toArray()
                 .size(),
             7);
    QCOMPARE(jsonOf(discovery.at(prefix.arg(QStringLiteral("select"), QStringLiteral("screen"))))
                 .value(QStringLiteral("options"))
                 .toArray()
                 .size(),
             9);
    const QJsonObject volume = jsonOf(discovery.at(prefix.arg(QStringLiteral("number"), QStringLiteral("volume"))));
    QCOMPARE(volume.value(QStringLiteral("min")).toInt(), 0);
    QCOMPARE(volume.value(QStringLiteral("max")).toInt(), 60);
    for (const char* sensor : {"link", "reason", "last_command", "last_outcome"})
      QVERIFY(discovery.count(prefix.arg(QStringLiteral("sensor"), QLatin1String(sensor))));

    // The hub comes back online: discovery again, a config it lost included.
    const QString power = prefix.arg(QStringLiteral("switch"), QStringLiteral("power"));
    // An empty retained message deletes what the broker kept on the topic, as if the hub's broker
    // had lost this config.
    QVERIFY(hub.client.publish(power, {}, 1, true));
    // The deletion has to be heard before the hub says online. Otherwise the old config still in
    // `last` would satisfy the wait after it.
    QTRY_VERIFY_WITH_TIMEOUT(hub.last[power].isEmpty(), kWaitMs);
    // Home Assistant announces itself on this topic when it starts; the service has to answer by
    // publishing its discovery again.
    QVERIFY(hub.client.publish(QStringLiteral("homeassistant/status"), "online", 1, false));
    QTRY_VERIFY_WITH_TIMEOUT(!hub.last[power].isEmpty(), kWaitMs);
    QVERIFY(Hub::retained(rig.broker, power).count(power));
  }

  // Refused payloads are answered with the reason and send nothing; raw
  // goes out only where the set allows it.
  void refusedPayloadsSendNothing()
  {
    Rig rig;
    // Two sets that differ in allow_raw, so the same payload, raw POWR1, can be seen refused on
    // one and sent on the other.
    QVERIFY2(rig.start({{QStringLiteral("tv1")},
                        {QStringLiteral("tv2"), L({"--no-pacing"}), QStringLiteral("allow_raw = true")}}),
             qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"));
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv2")), "online"));
    // Each is refused for a different reason: raw without permission, an unknown word after a good
    // command, too long, two commands on a field, an unknown field, and bytes that are not UTF-8
    // next to an escape character.
    const QList<QPair<QString, QByteArray>> bad{
        {QStringLiteral("telvaro/tv1/cmd"), "raw POWR1"},
        {QStringLiteral("telvaro/tv1/cmd"), "mute on; explode"},
        {QStringLiteral("telvaro/tv1/cmd"), QByteArray(5000, 'x')},
        {QStringLiteral("telvaro/tv1/set/mute"), "on; power on"},
        {QStringLiteral("telvaro/tv1/set/colour"), "red"},
        {QStringLiteral("telvaro/tv1/cmd"), "mute \x1b[31m\xff"},
    };
    for (const auto& [topic, payload] : bad)
      QVERIFY(hub.client.publish(topic, payload, 1, false));
    // One result for each refused message, six in all: a request of two commands such as "mute on;
    // explode" is refused once, as a whole.
    QVERIFY2(hub.waitForCount(QStringLiteral("telvaro/tv1/result"), std::size_t(bad.size())),
             qPrintable(rig.diagnostics()));
    for (const Message& m : hub.on(QStringLiteral("telvaro/tv1/result"))) {
      const QJsonObject r = jsonOf(m.payload);
      QCOMPARE(r.value(QStringLiteral("outcome")).toString(), QStringLiteral("usage"));
      QCOMPARE(r.value(QStringLiteral("status")).toInt(), 2);
      QVERIFY(!r.value(QStringLiteral("reason")).toString().isEmpty());
    }
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv2/cmd"), "raw POWR1", 1, false));
    QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv2/result"), 1));
    QCOMPARE(jsonOf(hub.on(QStringLiteral("telvaro/tv2/result")).front().payload).value(QStringLiteral("outcome")),
             QJsonValue(QStringLiteral("ok")));
    // Time for a frame that should not have gone out to reach the simulator before the lists are
    // compared.
    QTest::qWait(300);
    // Only the check made on opening the port. MUTE1 would be here if the first half of a refused
    // payload had been sent.
    QCOMPARE(rig.frames(QStringLiteral("tv1")), L({"VOLM??"}));
    QCOMPARE(rig.frames(QStringLiteral("tv2")), (L({"VOLM??", "POWR1"})));
    // The log says what was refused, escaped, and never raw.
    QVERIFY(rig.diagnostics().contains(QStringLiteral("allow_raw")));
    // The last refused payload held an escape character, which could drive the terminal of whoever
    // reads the log. daemonOutput is current because diagnostics() was called just before.
    QVERIFY(!rig.daemonOutput.contains(QChar(0x1b)));
  }

  // A response topic is where the service publishes with its own rights:
  // one under its base or the discovery prefix, or with a wildcard, is
  // refused, answered on the set's result with the reason, and nothing is sent.
  void responseTopicsOfOursAreRefused()
  {
    Rig rig;
    // tv2 takes no command here. It is there so that its state and result topics are those of a
    // real set other than the one asked.
    QVERIFY2(rig.start({{QStringLiteral("tv1")}, {QStringLiteral("tv2")}}), qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"));
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv2")), "online"));
    // Each response topic with a part of the reason expected. The last two lie close to what is
    // allowed: results of another set, and a name that merely begins with "result", which shows
    // that whole topic levels are compared and not the text's beginning.
    const QList<QPair<QString, QString>> bad{
        {rig.status(), QStringLiteral("service's own topics")},
        {QStringLiteral("telvaro/bridge/hostB/status"), QStringLiteral("service's own topics")},
        {QStringLiteral("telvaro/tv2/state"), QStringLiteral("service's own topics")},
        {QStringLiteral("telvaro"), QStringLiteral("service's own topics")},
        {QStringLiteral("homeassistant/switch/hostA_tv1/power/config"), QStringLiteral("discovery prefix")},
        {QStringLiteral("homeassistant/status"), QStringLiteral("discovery prefix")},
        {QStringLiteral("reply/+"), QStringLiteral("wildcard")},
        {QStringLiteral("reply/#"), QStringLiteral("wildcard")},
        {QStringLiteral("$SYS/broker/x"), QStringLiteral("broker's own")},
        {QStringLiteral("telvaro/tv2/result/mine"), QStringLiteral("only the set's results")},
        {QStringLiteral("telvaro/tv1/resultant"), QStringLiteral("only the set's results")},
    };
    // The topic doubles as the correlation data, so each answer can be matched with the request it
    // belongs to even though all of them arrive on the same result topic.
    for (const auto& [topic, reason] : bad)
      QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on", 1, false, topic, topic.toUtf8()));
    // Not a prefix of ours, or below the set's own results (as telvaroctl
    // --broker asks): answered there.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "mute on", 1, false,
                               QStringLiteral("telvaroish/reply"), "fine"));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "mute off", 1, false,
                               QStringLiteral("telvaro/tv1/result/mine"), "mine"));
    QVERIFY2(hub.waitForCount(QStringLiteral("telvaro/tv1/result"), std::size_t(bad.size())),
             qPrintable(rig.diagnostics()));
    QVERIFY2(hub.waitForCount(QStringLiteral("telvaroish/reply"), 1), qPrintable(rig.diagnostics()));
    QVERIFY2(hub.waitForCount(QStringLiteral("telvaro/tv1/result/mine"), 1), qPrintable(rig.diagnostics()));
    const std::vector<Message> answers = hub.on(QStringLiteral("telvaro/tv1/result"));
    QCOMPARE(answers.size(), std::size_t(bad.size()));
    // The requests were published one after the other on one connection, so answer i belongs to
    // request i; the correlation data confirms it.
    for (qsizetype i = 0; i < bad.size(); ++i) {
      const QJsonObject r = jsonOf(answers[i].payload);
      QCOMPARE(answers[i].correlationData, bad[i].first.toUtf8());
      QCOMPARE(r.value(QStringLiteral("outcome")).toString(), QStringLiteral("usage"));
      QVERIFY2(r.value(QStringLiteral("reason")).toString().contains(bad[i].second),
               qPrintable(r.value(QStringLiteral("reason")).toString()));
      // Some of these topics do carry messages, such as the bridge's status. A result is
      // recognised by its "command" member, and no message there may have one.
      for (const Message& m : hub.on(bad[i].first)) // the service's own messages only, no result
        QVERIFY2(!jsonOf(m.payload).contains(QStringLiteral("command")), qPrintable(bad[i].first));
    }
    QCOMPARE(hub.last[rig.status()], QByteArray("online"));
    // Each refused request asked for power on, so a POWR1 here would mean that a command ran
    // although its answer had been refused. The two frames belong to the two accepted requests.
    QCOMPARE(rig.frames(QStringLiteral("tv1")), (L({"VOLM??", "MUTE1", "MUTE2"})));
  }

  // A set that stops answering goes offline and comes back when it answers
  // again; one that hangs up is opened again by itself.
  void availabilityFollowsTheSet()
  {
    Rig rig;
    QVERIFY2(rig.start({{QStringLiteral("tv1")}}), qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    const QString availability = rig.availability(QStringLiteral("tv1"));
    QVERIFY(hub.waitFor(availability, "online"));

    // The line stays open but the simulator no longer answers, which is not the same as hanging
    // up: telvarod can find out only by asking and waiting.
    QVERIFY(rig.sims[QStringLiteral("tv1")]->reconfigure({QStringLiteral("--no-pacing"), QStringLiteral("--silent")}));
    // The sets run with poll 0 in their configuration, so the test asks for a read itself instead
    // of waiting for one.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/get"), "", 1, false));
    QVERIFY2(hub.waitFor(availability, "offline", kOfflineMs), qPrintable(rig.diagnostics()));
    QVERIFY(rig.sims[QStringLiteral("tv1")]->reconfigure({QStringLiteral("--no-pacing")}));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/get"), "", 1, false));
    QVERIFY2(hub.waitFor(availability, "online", kOfflineMs), qPrintable(rig.diagnostics()));

    // It hangs up after the next command; started again, it is opened again.
    QVERIFY(rig.sims[QStringLiteral("tv1")]->reconfigure(
        {QStringLiteral("--no-pacing"), QStringLiteral("--hangup-after"), QStringLiteral("1")}));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "mute on", 1, false));
    // The old simulator has to be gone before another is started at the same path.
    QVERIFY(rig.sims[QStringLiteral("tv1")]->waitForExit(kWaitMs));
    QVERIFY(rig.startSim({QStringLiteral("tv1")}));
    hub.last.erase(QStringLiteral("telvaro/tv1/result"));
    // The new simulator's log proves that the port was opened again. The availability alone would
    // not: `last` may still hold the "online" from before the hang-up, and the wait for it would
    // then pass at once.
    QTRY_VERIFY_WITH_TIMEOUT(rig.frames(QStringLiteral("tv1")).contains(QStringLiteral("VOLM??")), kOfflineMs);
    QVERIFY2(hub.waitFor(availability, "online"), qPrintable(rig.diagnostics()));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on", 1, false, QStringLiteral("r"), "2"));
    QVERIFY(hub.waitForCount(QStringLiteral("r"), 1));
    QCOMPARE(jsonOf(hub.on(QStringLiteral("r")).front().payload).value(QStringLiteral("outcome")).toString(),
             QStringLiteral("ok"));
  }

  // Another device behind the path (the set's line went to something else)
  // only ever sees the read-only volume query, whatever is asked meanwhile.
  void aStrangerOnThePathHearsOnlyTheQuery()
  {
    Rig rig;
    // The simulator leaves after one command, and the check on opening uses that up, so the path
    // is free for the stranger before a real command was sent.
    QVERIFY2(rig.start({{QStringLiteral("tv1"), L({"--no-pacing", "--hangup-after", "1"})}}),
             qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    // The check after the open was its one command: it has hung up.
    QVERIFY(rig.sims[QStringLiteral("tv1")]->waitForExit(kWaitMs));
    Pty stranger;
    QVERIFY(stranger.valid());
    // The configured path stays the same and now leads to another pty, as when a different device
    // turns up under an old name.
    QFile::remove(rig.linkPath(QStringLiteral("tv1")));
    QVERIFY(QFile::link(stranger.slavePath(), rig.linkPath(QStringLiteral("tv1"))));
    for (const char* command : {"power on", "mute on", "volume 30"})
      QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), command, 1, false));
    QByteArray heard;
    // Listens for the full 8 s instead of stopping at the first bytes: a command sent late, after
    // a few unanswered queries, has to be caught too.
    QDeadlineTimer deadline(8000);
    while (!deadline.hasExpired())
      heard += stranger.read(1 << 16, 200);
    // If nothing was heard the line was never opened again, and the next check would pass without
    // having tested anything.
    QVERIFY2(!heard.isEmpty(), qPrintable(rig.diagnostics()));
    QVERIFY2(QString::fromLatin1(heard).remove(QStringLiteral("VOLM??  \r")).isEmpty(), heard.constData());
    // The three commands are not dropped in silence: each gets a result although none of them was
    // sent.
    QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv1/result"), 3, kOfflineMs));
  }

  // Killed, the service leaves its will; stopped, it says offline itself
  // and ends with 0.
  void willAndCleanStop_data()
  {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL: the will") << SIGKILL;
    QTest::newRow("SIGTERM: offline, status 0") << SIGTERM;
    QTest::newRow("SIGINT: offline, status 0") << SIGINT;
  }
  void willAndCleanStop()
  {
    QFETCH(int, signal);
    Rig rig;
    QVERIFY2(rig.start({{QStringLiteral("tv1")}}), qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"));
    QVERIFY(hub.waitFor(rig.status(), "online"));
    // Kept now because QProcess gives 0 once the process has ended, and the lock files are looked
    // up by this number afterwards.
    const qint64 pid = rig.daemon.processId();
    ::kill(static_cast<pid_t>(pid), signal);
    QVERIFY(rig.daemon.waitForFinished(kWaitMs));
    // SIGKILL cannot be caught, so the lock files stay behind; they have to be there, and the call
    // removes them from the machine.
    if (signal == SIGKILL)
      QVERIFY(RemoveLocksOf(pid) > 0); // its port's and its own, which a clean stop removes
    // The same message in each row but from different senders: after SIGKILL the broker publishes
    // the will, after the other signals telvarod says it before it disconnects.
    QVERIFY2(hub.waitFor(rig.status(), "offline"), qPrintable(rig.diagnostics()));
    // A connection has one will, and here it covers the bridge's status. The sets' own
    // availability can be put to offline only by a telvarod that still runs, so the rest applies
    // to a clean stop.
    if (signal == SIGKILL)
      return;
    QCOMPARE(LocksOf(pid), QStringList());
    QCOMPARE(rig.daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(rig.daemon.exitCode(), 0);
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv1")), "offline"));
    // The state follows the availability.
    QTRY_COMPARE_WITH_TIMEOUT(
        jsonOf(hub.last[QStringLiteral("telvaro/tv1/state")]).value(QStringLiteral("link")).toString(),
        QStringLiteral("stopped"), kWaitMs);
    // The port is closed: the simulator saw its line go.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sims[QStringLiteral("tv1")]->diagnostics().contains(QStringLiteral("closed")),
                             kWaitMs);
  }

  // The broker restarts without any memory: the service comes back, puts
  // its retained topics back and hears commands again.
  void brokerRestart()
  {
    Rig rig;
    QVERIFY2(rig.start({{QStringLiteral("tv1")}}), qPrintable(rig.diagnostics()));
    {
      // In a scope of its own, so this hub is gone before the broker stops and does not try to
      // reconnect in the middle of the test.
      Hub hub(rig.broker, QStringLiteral("hub"));
      QVERIFY(hub.connect());
      QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"));
    }
    QVERIFY(rig.broker.stop());
    // The running telvarod knows the broker only by the port in its configuration, so the new one
    // has to come up on the same number.
    QVERIFY(rig.broker.start());
    // Each look takes a client of its own: wait by the clock, not by counting looks.
    QVERIFY2(QTest::qWaitFor([&] { return Hub::retained(rig.broker, QStringLiteral("telvaro/#")).count(rig.status()); },
                             kWaitMs),
             qPrintable(rig.diagnostics()));
    const auto telvaro = Hub::retained(rig.broker, QStringLiteral("telvaro/#"));
    QCOMPARE(telvaro.at(rig.status()), QByteArray("online"));
    QCOMPARE(telvaro.at(rig.availability(QStringLiteral("tv1"))), QByteArray("online"));
    QVERIFY(telvaro.count(QStringLiteral("telvaro/tv1/state")));
    // Nothing is left from before the restart, so the full count shows that the discovery was
    // published again and not merely kept.
    QCOMPARE(Hub::retained(rig.broker, QStringLiteral("homeassistant/#")).size(), std::size_t(kEntitiesPerSet + 1));
    Hub hub(rig.broker, QStringLiteral("hub2"));
    QVERIFY(hub.connect());
    // Retained topics show that the service can publish again; only a command that gets its result
    // shows that it has subscribed again too.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "mute on", 1, false));
    QVERIFY2(hub.waitForCount(QStringLiteral("telvaro/tv1/result"), 1), qPrintable(rig.diagnostics()));
  }

  // Commands that run while the broker is away: their results are kept and
  // published after the reconnect, in order, with their correlation data.
  void resultsWaitForTheBroker()
  {
    Rig rig;
    // Each reply takes a second, so the three commands are still running or waiting when the
    // broker is stopped.
    const SetPlan slow{QStringLiteral("tv1"), L({"--no-pacing", "--delay", "1000"})};
    QVERIFY2(rig.start({slow}), qPrintable(rig.diagnostics()));
    {
      Hub hub(rig.broker, QStringLiteral("hub"));
      QVERIFY(hub.connect());
      QVERIFY(hub.waitFor(rig.availability(slow.id), "online"));
      // Two commands under "a" and then one under "b": three results are due, and their data has
      // to come back as a, a, b.
      QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on; mute on", 1, false, QStringLiteral("r"),
                                 "a"));
      QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "volume 5", 1, false, QStringLiteral("r"), "b"));
      QTRY_VERIFY_WITH_TIMEOUT(rig.frames(slow.id).contains(QStringLiteral("POWR1")), kWaitMs);
      QTest::qWait(300); // the second has reached telvarod as well
    }
    QVERIFY(rig.broker.stop());
    // Every command has run meanwhile; telvarod tries again 1 and 3 s after
    // the loss, then 4 s later: time for the hub to be there first.
    QTRY_VERIFY_WITH_TIMEOUT(rig.frames(slow.id).contains(QStringLiteral("VOLM05")), kWaitMs);
    // The last command's reply comes 1000 ms after its frame, so after 1200 ms its result exists
    // and had no broker to go to.
    QTest::qWait(1200);
    QVERIFY(rig.broker.start());
    // Listens to "r" alone. The results are not retained, so this hub has to be subscribed before
    // telvarod has reconnected and publishes them.
    Hub hub(rig.broker, QStringLiteral("hub2"), {QStringLiteral("r")});
    QVERIFY(hub.connect());
    QVERIFY2(hub.waitForCount(QStringLiteral("r"), 3), qPrintable(rig.diagnostics()));
    const std::vector<Message> results = hub.on(QStringLiteral("r"));
    QCOMPARE(results.size(), std::size_t(3));
    const QStringList commands{QStringLiteral("power on"), QStringLiteral("mute on"), QStringLiteral("volume 5")};
    const QList<QByteArray> correlation{"a", "a", "b"};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(jsonOf(results[i].payload).value(QStringLiteral("command")).toString(), commands[i]);
      QCOMPARE(jsonOf(results[i].payload).value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
      QCOMPARE(results[i].correlationData, correlation[i]);
    }
    QVERIFY(rig.diagnostics().contains(QStringLiteral("3 result(s) kept while the broker was away: published")));
  }

  // A flood: every command gets its result on MQTT, but the log shows a
  // frame only for what went out, and summarises the busy and refused ones
  // per second instead of a line each.
  void logSummarisesWhatWasNotSent()
  {
    Rig rig;
    // At 100 ms a command, 200 of them would take 20 s one after the other. They arrive far faster
    // than that, so telvarod has to turn many down as busy, and the 30 s allowed below still cover
    // the slowest case.
    const SetPlan slow{QStringLiteral("tv1"), L({"--no-pacing", "--delay", "100"})};
    QVERIFY2(rig.start({slow}), qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY(hub.waitFor(rig.availability(slow.id), "online"));
    constexpr int kCommands = 200;
    constexpr int kBad = 50;
    for (int i = 0; i < kCommands; ++i)
      QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on", 1, false, QStringLiteral("r")));
    for (int i = 0; i < kBad; ++i)
      QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "explode", 1, false));
    QVERIFY2(hub.waitForCount(QStringLiteral("r"), kCommands, 30000), qPrintable(rig.diagnostics()));
    QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv1/result"), kBad));
    std::map<QString, int> results;
    for (const Message& m : hub.on(QStringLiteral("r")))
      ++results[jsonOf(m.payload).value(QStringLiteral("outcome")).toString()];
    // Makes sure there was a flood at all: with few busy results the checks of the summary would
    // have little to count.
    QVERIFY2(results[QStringLiteral("busy")] > 50, qPrintable(QString::number(results[QStringLiteral("busy")])));
    // A summary covers one second and comes at its end, so after one and a half the last of them
    // has been written.
    QTest::qWait(1500); // the last summary
    const QStringList lines = rig.diagnostics().split(QLatin1Char('\n'));
    static const QRegularExpression summary(
        QStringLiteral("^tv1: (\\d+) more result\\(s\\) without a frame sent in the last second: (.*)$"));
    // Adds up the single lines and the numbers in the summaries by kind, to be held against the
    // results counted on MQTT.
    std::map<QString, int> logged;
    int quietLines = 0;
    for (const QString& line : lines) {
      // The first busy or refused commands may get a line of their own before the summaries take
      // over, hence their word "more". Both forms count towards the limit on lines.
      if (line.startsWith(QLatin1String("tv1: power on: busy (")) ||
          line.startsWith(QLatin1String("tv1: refused 'explode'"))) {
        ++logged[line.contains(QLatin1String("busy")) ? QStringLiteral("busy") : QStringLiteral("refused")];
        ++quietLines;
      } else if (const auto m = summary.match(line); m.hasMatch()) {
        ++quietLines;
        // Each part is a number and a word: "12 busy, 3 refused" adds 12 to busy and 3 to refused.
        for (const QString& part : m.captured(2).split(QStringLiteral(", ")))
          logged[part.section(QLatin1Char(' '), 1)] += part.section(QLatin1Char(' '), 0, 0).toInt();
      }
      QVERIFY2(!line.contains(QLatin1String("[POWR1]: busy")), qPrintable(line)); // never sent, no frame
    }
    // The summaries may shorten the log but not lose anything: single lines and summed numbers
    // together have to give exactly the number of results sent.
    QCOMPARE(logged[QStringLiteral("busy")], results[QStringLiteral("busy")]);
    QCOMPARE(logged[QStringLiteral("refused")], kBad);
    QVERIFY2(quietLines <= 8, qPrintable(QString::number(quietLines)));
    // What went out is logged one line each, with its frame.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^tv1: power on \\[POWR1\\]: "))).size(),
             kCommands - results[QStringLiteral("busy")]);
  }

  // Two hubs at once: each command is one whole frame on the line, one
  // after the other, and each gets its result.
  void twoPublishersNeverInterleave()
  {
    Rig rig;
    QVERIFY2(rig.start({{QStringLiteral("tv1")}}), qPrintable(rig.diagnostics()));
    Hub a(rig.broker, QStringLiteral("a"));
    Hub b(rig.broker, QStringLiteral("b"));
    QVERIFY(a.connect());
    QVERIFY(b.connect());
    QVERIFY(a.waitFor(rig.availability(QStringLiteral("tv1")), "online"));
    // The sets start in standby and take only power on there, so the mute and volume commands
    // below would be refused without it.
    QVERIFY(a.client.publish(QStringLiteral("telvaro/tv1/set/power"), "on", 1, false, QStringLiteral("to/a"), "on"));
    QVERIFY(a.waitForCount(QStringLiteral("to/a"), 1));
    // Forgets the answer to power on, which came on the same topic, so the count of kEach below
    // starts from nothing.
    a.all.clear();
    constexpr int kEach = 20;
    for (int i = 0; i < kEach; ++i) {
      QVERIFY(a.client.publish(QStringLiteral("telvaro/tv1/cmd"), i % 2 ? "mute on" : "mute off", 1, false,
                               QStringLiteral("to/a"), QByteArray::number(i)));
      QVERIFY(b.client.publish(QStringLiteral("telvaro/tv1/set/volume"), QByteArray::number(i), 1, false,
                               QStringLiteral("to/b"), QByteArray::number(i)));
    }
    QVERIFY2(a.waitForCount(QStringLiteral("to/a"), kEach), qPrintable(rig.diagnostics()));
    QVERIFY2(b.waitForCount(QStringLiteral("to/b"), kEach), qPrintable(rig.diagnostics()));
    for (const Hub* hub : {&a, &b})
      for (const Message& m : hub->on(hub == &a ? QStringLiteral("to/a") : QStringLiteral("to/b")))
        QCOMPARE(jsonOf(m.payload).value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
    const QStringList frames = rig.frames(QStringLiteral("tv1"));
    // The check after the open and POWR1, then 20 frames from each hub: 42.
    QCOMPARE(frames.size(), 2 + 2 * kEach);
    // Two frames mixed on the line would give a text that is none of these.
    for (const QString& f : frames.mid(2))
      QVERIFY2(f == QLatin1String("MUTE2") || f == QLatin1String("MUTE1") || f.startsWith(QLatin1String("VOLM")),
               qPrintable(f));
    // Each hub's own commands in its order.
    QStringList volumes = frames.filter(QStringLiteral("VOLM"));
    volumes.removeFirst(); // the check
    // The volumes were sent as 0 to 19 and the frame has two digits, so number 7 has to be VOLM07
    // in place 7. Mute frames may lie anywhere between them, since the order between the two hubs
    // is not fixed.
    for (int i = 0; i < kEach; ++i)
      QCOMPARE(volumes[i], QStringLiteral("VOLM%1").arg(i, 2, 10, QLatin1Char('0')));
  }

  // One command to a group of fifty sets (ptys and TCP): every member sends it.
  void groupCommandToFiftySets()
  {
    Rig rig;
    std::vector<SetPlan> sets;
    for (int i = 0; i < 50; ++i) {
      SetPlan s{QStringLiteral("tv%1").arg(i)};
      // Every fifth set, from tv0 to tv45, is on TCP: ten of them, and forty on ptys.
      if (i % 5 == 0)
        s.simOptions = {QStringLiteral("--no-pacing"), QStringLiteral("--tcp"), QStringLiteral("0")};
      // tv49 is left out of the group "all", so the two groups differ by one set and a command to
      // the wrong one shows.
      s.extra = i == 49 ? QStringLiteral("groups = hall") : QStringLiteral("groups = hall, all");
      sets.push_back(s);
    }
    QVERIFY2(rig.start(sets), qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    for (const SetPlan& s : sets)
      QVERIFY2(hub.waitFor(rig.availability(s.id), "online"), qPrintable(s.id + rig.diagnostics()));
    QVERIFY(
        hub.client.publish(QStringLiteral("telvaro/group/hall/cmd"), "power on", 1, false, QStringLiteral("r"), "g"));
    QVERIFY2(hub.waitForCount(QStringLiteral("r"), 50), qPrintable(rig.diagnostics()));
    // Fifty messages alone could hide a set that answered twice and one that did not answer; fifty
    // different names cannot.
    QSet<QString> answered;
    for (const Message& m : hub.on(QStringLiteral("r"))) {
      const QJsonObject r = jsonOf(m.payload);
      QCOMPARE(r.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
      answered << r.value(QStringLiteral("set")).toString();
    }
    QCOMPARE(answered.size(), 50);
    for (const SetPlan& s : sets)
      QTRY_COMPARE_WITH_TIMEOUT(rig.frames(s.id), (L({"VOLM??", "POWR1"})), kWaitMs);
    // A group with one set fewer.
    QVERIFY(
        hub.client.publish(QStringLiteral("telvaro/group/all/set/mute"), "off", 1, false, QStringLiteral("r2"), "g"));
    QVERIFY(hub.waitForCount(QStringLiteral("r2"), 49));
    // The wait before ends at 49 results. A fiftieth, from the set outside the group, would come
    // within this pause.
    QTest::qWait(300);
    QCOMPARE(hub.on(QStringLiteral("r2")).size(), std::size_t(49));
    QCOMPARE(rig.frames(QStringLiteral("tv49")), (L({"VOLM??", "POWR1"})));
  }

  // SIGHUP: a set added opens and is announced, a removed one is closed and
  // its retained topics cleared, the one left alone keeps its line; a bad
  // file changes nothing.
  void reloadAddsAndRemoves()
  {
    Rig rig;
    const SetPlan kept{QStringLiteral("tv1")};
    const SetPlan gone{QStringLiteral("tv2")};
    const SetPlan added{QStringLiteral("tv3"),
                        {QStringLiteral("--no-pacing"), QStringLiteral("--tcp"), QStringLiteral("0")}};
    QVERIFY2(rig.start({kept, gone}), qPrintable(rig.diagnostics()));
    // Runs already but is not in the configuration yet; its port is known from here on, for the
    // file written below.
    QVERIFY(rig.startSim(added));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"));
    QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv2")), "online"));
    QVERIFY(Hub::retained(rig.broker, QStringLiteral("homeassistant/+/hostA_tv2/#")).size() == kEntitiesPerSet);

    // A bad file first: nothing changes.
    QFile bad(rig.configPath());
    QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Neither a port called x nor a volume key is valid. The file also lacks tv2, so a reload that
    // applied a part of it would close that set.
    bad.write("[set tv1]\nport = x\nvolume = 3\n");
    bad.close();
    ::kill(static_cast<pid_t>(rig.daemon.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(rig.diagnostics().contains(QStringLiteral("the sets run as before")), kWaitMs);
    QCOMPARE(rig.frames(QStringLiteral("tv1")), L({"VOLM??"}));

    QVERIFY(rig.writeConfig({kept, added}));
    ::kill(static_cast<pid_t>(rig.daemon.processId()), SIGHUP);
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv3")), "online"), qPrintable(rig.diagnostics()));
    // Clearing a retained topic is an empty message on it, which this hub hears live.
    QTRY_VERIFY_WITH_TIMEOUT(hub.last[rig.availability(QStringLiteral("tv2"))].isEmpty(), kWaitMs);
    QVERIFY(QTest::qWaitFor(
        [&] { return Hub::retained(rig.broker, QStringLiteral("homeassistant/+/hostA_tv2/#")).empty(); }, kWaitMs));
    const auto telvaro = Hub::retained(rig.broker, QStringLiteral("telvaro/#"));
    QVERIFY(!telvaro.count(rig.availability(QStringLiteral("tv2"))));
    QVERIFY(!telvaro.count(QStringLiteral("telvaro/tv2/state")));
    // The new set gets the full number of entities, like one that was there from the start.
    QCOMPARE(Hub::retained(rig.broker, QStringLiteral("homeassistant/+/hostA_tv3/#")).size(),
             std::size_t(kEntitiesPerSet));
    QTRY_VERIFY_WITH_TIMEOUT(rig.sims[QStringLiteral("tv2")]->diagnostics().contains(QStringLiteral("closed")),
                             kWaitMs);
    // The set left alone was not opened again (no second check).
    QCOMPARE(rig.frames(QStringLiteral("tv1")), L({"VOLM??"}));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv3/cmd"), "power on", 1, false));
    QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv3/result"), 1));
    // tv2's simulator is still running, so a command that got through would show in its frames;
    // the pause gives it the time.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv2/cmd"), "power on", 1, false));
    QTest::qWait(500);
    QVERIFY(hub.on(QStringLiteral("telvaro/tv2/result")).empty()); // not ours any more
    QCOMPARE(rig.frames(QStringLiteral("tv2")), L({"VOLM??"}));
  }

  // SIGHUP while a command is on a slow set's line and another waits. A
  // new poll leaves the line alone; a new port opens the set anew: the
  // command that was written is reported so (its transmission, no reply,
  // why), the one that waited runs on the new port. Each gets one result.
  void reloadReportsWhatWasWritten_data()
  {
    QTest::addColumn<bool>("portChanged");
    QTest::newRow("poll changed: the line is left alone") << false;
    QTest::newRow("port changed: opened anew") << true;
  }
  void reloadReportsWhatWasWritten()
  {
    QFETCH(bool, portChanged);
    Rig rig;
    // The delay leaves about a second between the frame and its reply, in which the file is
    // written and SIGHUP sent.
    SetPlan slow{QStringLiteral("tv1"), L({"--no-pacing", "--delay", "1000"})};
    const SetPlan next{QStringLiteral("next")}; // the simulator at the new port
    QVERIFY2(rig.start({slow}), qPrintable(rig.diagnostics()));
    QVERIFY(rig.startSim(next));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"), qPrintable(rig.diagnostics()));
    // The sets start in standby, where only power on is taken.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on", 1, false, QStringLiteral("r"), "a"));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on", 1, false, QStringLiteral("r"), "b"));
    // From here on the first command has been written and has no reply yet, while the second waits
    // for the line; the reload has to come at this very point.
    QTRY_VERIFY_WITH_TIMEOUT(rig.frames(QStringLiteral("tv1")).contains(QStringLiteral("POWR1")), kWaitMs);
    // The set keeps its id and gets the other simulator's port, so to the service it is the same
    // set on a new line and not one removed and another added.
    if (portChanged)
      rig.ports[slow.id] = rig.ports[next.id];
    else
      slow.poll = 5;
    QVERIFY(rig.writeConfig({slow}));
    ::kill(static_cast<pid_t>(rig.daemon.processId()), SIGHUP);
    QVERIFY2(hub.waitForCount(QStringLiteral("r"), 2), qPrintable(rig.diagnostics()));
    QTest::qWait(1500); // a second answer would come by now
    const std::vector<Message> results = hub.on(QStringLiteral("r"));
    QCOMPARE(results.size(), std::size_t(2));
    QCOMPARE(results[0].correlationData, QByteArray("a"));
    QCOMPARE(results[1].correlationData, QByteArray("b"));
    const QJsonObject first = jsonOf(results[0].payload);
    const QJsonObject second = jsonOf(results[1].payload);
    QCOMPARE(first.value(QStringLiteral("frame")).toString().trimmed(), QStringLiteral("POWR1"));
    QCOMPARE(second.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
    QCOMPARE(second.value(QStringLiteral("transmissions")).toInt(), 1);
    if (portChanged) {
      QCOMPARE(first.value(QStringLiteral("outcome")).toString(), QStringLiteral("no-reply"));
      QCOMPARE(first.value(QStringLiteral("transmissions")).toInt(), 1);
      // A frame that was written may have had its effect, so it is reported as sent once without a
      // reply instead of being sent again on the new port.
      QCOMPARE(first.value(QStringLiteral("reason")).toString(), QStringLiteral("restarted by a reload"));
      // The first command stays on the old port alone and the second goes to the new one alone,
      // there after the usual check.
      QCOMPARE(rig.frames(slow.id), (L({"VOLM??", "POWR1"})));
      QCOMPARE(rig.frames(next.id), (L({"VOLM??", "POWR1"})));
    } else {
      QCOMPARE(first.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
      QCOMPARE(rig.frames(slow.id), (L({"VOLM??", "POWR1", "POWR1"})));
      QVERIFY(rig.frames(next.id).isEmpty());
    }
    // The id is still in the file, so the waiting command must not be reported as if its set had
    // been removed.
    QVERIFY(!rig.diagnostics().contains(QStringLiteral("taken out of the configuration")));
  }

  // systemd hears ready once the sets are started, the watchdog at half
  // its interval, reloading around SIGHUP and stopping at SIGTERM.
  void tellsSystemd()
  {
    Rig rig;
    NotifySocket systemd(rig.dir.filePath(QStringLiteral("notify")));
    QVERIFY(systemd.valid());
    // The two variables systemd sets for a service of this kind. The interval is in microseconds:
    // 1000000 is one second, so a sign of life is due each 500 ms.
    rig.environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.path);
    rig.environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    QVERIFY2(rig.start({{QStringLiteral("tv1")}}), qPrintable(rig.diagnostics()));
    QVERIFY(QTest::qWaitFor([&] { return systemd.messages.contains(QStringLiteral("READY=1")); }, kWaitMs));
    // Ready has to be the very first message, ahead of a watchdog one.
    QCOMPARE(systemd.messages.first(), QStringLiteral("READY=1"));
    // Every 500 ms: three within two seconds, however loaded the machine.
    QVERIFY(QTest::qWaitFor([&] { return systemd.messages.count(QStringLiteral("WATCHDOG=1")) >= 3; }, kWaitMs));
    ::kill(static_cast<pid_t>(rig.daemon.processId()), SIGHUP);
    // systemd waits for a new READY=1 after RELOADING=1 to know that the reload is over, so the
    // ready message has to come a second time and after the other.
    QVERIFY(QTest::qWaitFor([&] { return systemd.messages.count(QStringLiteral("READY=1")) == 2; }, kWaitMs));
    QVERIFY(systemd.messages.contains(QStringLiteral("RELOADING=1")));
    QVERIFY(systemd.messages.lastIndexOf(QStringLiteral("RELOADING=1")) <
            systemd.messages.lastIndexOf(QStringLiteral("READY=1")));
    ::kill(static_cast<pid_t>(rig.daemon.processId()), SIGTERM);
    QVERIFY(rig.daemon.waitForFinished(kWaitMs));
    // The process has ended, but what it sent last may still be in the socket; the event loop has
    // to run for it to be read.
    QTest::qWait(100);
    QVERIFY2(systemd.messages.contains(QStringLiteral("STOPPING=1")), qPrintable(systemd.messages.join(u' ')));
    QCOMPARE(rig.daemon.exitCode(), 0);
  }

  // The rules themselves catch what the hub warned of: a template reading a
  // member the state leaves out, a switch whose words differ in case, a
  // device without identifiers, a via_device nobody announced.
  void hubRulesCatchTheOldFaults_data()
  {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("problem");
    // A fragment without outer braces, put at the end of a config; the rows that test the device
    // itself write their own.
    const QByteArray device(R"("device":{"identifiers":["a_tv"],"name":"tv"})");
    // The state has no "power" and the template gives no default, so the hub would warn each time
    // it reads the state.
    QTest::newRow("a member left out")
        << QByteArray(R"({"name":"Power","unique_id":"a","command_topic":"t/set","state_topic":"t/state",)"
                      R"("value_template":"{{ value_json.power }}","payload_on":"on","payload_off":"off",)" +
                      device + "}")
        << QByteArray(R"({"link":"ready"})") << QStringLiteral("has no 'power'");
    // The switch sends ON while the state says on, and state_on is given as well; the checker
    // still has to report that the two do not agree.
    QTest::newRow("ON sent, on read")
        << QByteArray(R"({"name":"Power","unique_id":"a","command_topic":"t/set","state_topic":"t/state",)"
                      R"("value_template":"{{ value_json.power | default(None) }}","payload_on":"ON",)"
                      R"("payload_off":"OFF","state_on":"on","state_off":"off",)" +
                      device + "}")
        << QByteArray(R"({"power":"on"})") << QStringLiteral("disagree");
    QTest::newRow("a device without identifiers")
        << QByteArray(R"({"name":"Power","unique_id":"a","command_topic":"t/set","device":{"name":"tv"}})")
        << QByteArray() << QStringLiteral("identifiers or connections");
    QTest::newRow("behind a device nobody announced")
        << QByteArray(R"({"name":"Power","unique_id":"a","command_topic":"t/set",)"
                      R"("device":{"identifiers":["x"],"via_device":"bridge"}})")
        << QByteArray() << QStringLiteral("via_device 'bridge'");
    // The state says input 7 while the config offers only tv and 1.
    QTest::newRow("a select state not among the options")
        << QByteArray(R"({"name":"Input","unique_id":"a","command_topic":"t/set","state_topic":"t/state",)"
                      R"("options":["tv","1"],"value_template":"{{ value_json.input | default(None) }}"})")
        << QByteArray(R"({"input":"7"})") << QStringLiteral("not an option");
  }
  void hubRulesCatchTheOldFaults()
  {
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, state);
    QFETCH(QString, problem);
    ScratchDir dir;
    std::vector<Message> messages;
    Message c;
    c.topic = QStringLiteral("homeassistant/switch/a_tv/power/config");
    // The component in the topic decides which rules apply, so the row about options has to come
    // as a select and the others as a switch.
    if (problem.contains(QLatin1String("option")))
      c.topic = QStringLiteral("homeassistant/select/a_tv/input/config");
    c.payload = config;
    messages.push_back(c);
    // Rows that are wrong in the config alone have no state; a message with an empty payload would
    // be something else to the checker.
    if (!state.isEmpty()) {
      Message s;
      // The topic that the configs above name as their state_topic; only so can the checker lay
      // the two side by side.
      s.topic = QStringLiteral("t/state");
      s.payload = state;
      messages.push_back(s);
    }
    const QString said = hubRulesBroken(messages, dir.path());
    QVERIFY2(said.contains(problem), qPrintable(said));
  }

  // Capture and replay: two sets (a pty and TCP) through power on and off,
  // a set that stops answering, a telvarod restart and get; every message
  // published, discovery included, taken as the hub's rules take it, and
  // the state telling what is known at each step.
  void everyMessageAsTheHubTakesIt()
  {
    Rig rig;
    const SetPlan tv1{QStringLiteral("tv1"), {QStringLiteral("--no-pacing")}, QStringLiteral("groups = hall")};
    const SetPlan tv2{QStringLiteral("tv2"),
                      {QStringLiteral("--no-pacing"), QStringLiteral("--tcp"), QStringLiteral("0")},
                      QStringLiteral("name = Attic\ngroups = hall, attic")};
    QVERIFY2(rig.start({tv1, tv2}), qPrintable(rig.diagnostics()));
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"), qPrintable(rig.diagnostics()));
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv2")), "online"), qPrintable(rig.diagnostics()));
    // Looks the topic up anew at each call, so it can be used inside the waiting macros and sees
    // each new state.
    auto state = [&](const char* id) {
      return jsonOf(hub.last[QStringLiteral("telvaro/%1/state").arg(QLatin1String(id))]);
    };
    // Every field there from the first message on, null while not known.
    for (const char* id : {"tv1", "tv2"})
      for (const char* field : {"power", "input", "mute", "surround", "sleep", "avmode", "screen", "channel", "band",
                                "reason", "last_command", "last_outcome"})
        QVERIFY2(state(id).contains(QLatin1String(field)) && state(id).value(QLatin1String(field)).isNull(),
                 qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(id), QLatin1String(field))));

    // Five commands in one message, five results on the response topic.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on; input 2; mute on; volume 30; avmode movie",
                               1, false, QStringLiteral("r/1"), "1"));
    QVERIFY2(hub.waitForCount(QStringLiteral("r/1"), 5), qPrintable(rig.diagnostics()));
    // The state is published as the commands go on. Once it names the last of the five, the values
    // of the earlier ones are in it too.
    QTRY_COMPARE_WITH_TIMEOUT(state("tv1").value(QStringLiteral("last_command")).toString(),
                              QStringLiteral("avmode movie"), kWaitMs);
    QCOMPARE(state("tv1").value(QStringLiteral("power")).toString(), QStringLiteral("on"));
    QCOMPARE(state("tv1").value(QStringLiteral("input")).toString(), QStringLiteral("2"));
    QCOMPARE(state("tv1").value(QStringLiteral("volume")).toInt(), 30);
    QCOMPARE(state("tv1").value(QStringLiteral("last_outcome")).toString(), QStringLiteral("ok"));
    QVERIFY(state("tv1").value(QStringLiteral("reason")).isNull());

    // get: the state published again though nothing changed, and an answer.
    const std::size_t states = hub.on(QStringLiteral("telvaro/tv1/state")).size();
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/get"), {}, 1, false, QStringLiteral("r/get"), "g"));
    QVERIFY2(hub.waitForCount(QStringLiteral("r/get"), 1), qPrintable(rig.diagnostics()));
    const QJsonObject read = jsonOf(hub.on(QStringLiteral("r/get")).front().payload);
    QCOMPARE(read.value(QStringLiteral("volume")).toInt(), 30);
    QCOMPARE(read.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
    QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv1/state"), states + 1));

    // Power off acknowledged: nothing else is known.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/set/power"), "off", 1, false));
    QTRY_COMPARE_WITH_TIMEOUT(state("tv1").value(QStringLiteral("power")).toString(), QStringLiteral("off"), kWaitMs);
    // isNull() is false for a member that is not there, so this checks both that the field is
    // still present and that its value is unknown.
    for (const char* field : {"input", "mute", "volume", "avmode"})
      QVERIFY2(state("tv1").value(QLatin1String(field)).isNull(), field);

    // tv2 by a JSON object: power first, one result.
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv2/set"), R"({"volume": 25, "mute": true, "power": "ON"})", 1,
                               false));
    QVERIFY2(hub.waitForCount(QStringLiteral("telvaro/tv2/result"), 1), qPrintable(rig.diagnostics()));
    // A result for each member would arrive within this pause; the object has to be answered once,
    // with the three in a list.
    QTest::qWait(300);
    QCOMPARE(hub.on(QStringLiteral("telvaro/tv2/result")).size(), std::size_t(1));
    const QJsonObject all = jsonOf(hub.on(QStringLiteral("telvaro/tv2/result")).front().payload);
    QCOMPARE(all.value(QStringLiteral("command")).toString(), QStringLiteral("power ON; mute on; volume 25"));
    QCOMPARE(all.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
    QCOMPARE(all.value(QStringLiteral("results")).toArray().size(), 3);

    // tv2 stops answering: offline, and the state says why.
    QVERIFY(rig.sims[QStringLiteral("tv2")]->reconfigure({QStringLiteral("--no-pacing"), QStringLiteral("--silent")}));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv2/get"), {}, 1, false));
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv2")), "offline", kOfflineMs),
             qPrintable(rig.diagnostics()));
    QTRY_VERIFY_WITH_TIMEOUT(
        state("tv2").value(QStringLiteral("reason")).toString().startsWith(QLatin1String("no reply")), kWaitMs);
    QCOMPARE(state("tv2").value(QStringLiteral("last_outcome")).toString(), QStringLiteral("no-reply"));
    // The simulator answers again, so tv2 can pass its check after the restart below.
    QVERIFY(rig.sims[QStringLiteral("tv2")]->reconfigure({QStringLiteral("--no-pacing")}));

    // A restart: only what the check reads back is known.
    ::kill(static_cast<pid_t>(rig.daemon.processId()), SIGTERM);
    QVERIFY(rig.daemon.waitForFinished(kWaitMs));
    // Without this wait an "online" from the first run, still in `last`, could be taken for the
    // new one's.
    QVERIFY(hub.waitFor(rig.status(), "offline"));
    QVERIFY(rig.startDaemon());
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"), qPrintable(rig.diagnostics()));
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv2")), "online"), qPrintable(rig.diagnostics()));
    // 25 was set through the JSON object. The simulator ran on through the restart, so the new
    // telvarod can have the value only from its check, while power, mute and input are not asked
    // and stay null.
    QTRY_COMPARE_WITH_TIMEOUT(state("tv2").value(QStringLiteral("volume")).toInt(), 25, kWaitMs);
    for (const char* field : {"power", "mute", "input"})
      QVERIFY2(state("tv2").value(QLatin1String(field)).isNull(), field);
    QVERIFY(state("tv1").value(QStringLiteral("volume")).isNull()); // in standby the check is refused

    const QJsonObject info = jsonOf(hub.last[QStringLiteral("telvaro/bridge/hostA/info")]);
    // The port is given by its kind, tcp, and not by its address. The extra parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    QCOMPARE(info.value(QStringLiteral("sets")).toObject().value(QStringLiteral("tv2")).toObject(),
             (QJsonObject{{QStringLiteral("name"), QStringLiteral("Attic")},
                          {QStringLiteral("port"), QStringLiteral("tcp")},
                          {QStringLiteral("groups"), QJsonArray{QStringLiteral("hall"), QStringLiteral("attic")}}}));
    QCOMPARE(info.value(QStringLiteral("groups")).toObject().value(QStringLiteral("hall")).toArray().size(), 2);

    // Takes all that the hub has heard since it connected: both runs of telvarod, the offline
    // phase and the discovery, along with the test's own requests.
    const QString broken = hubRulesBroken(hub.all, rig.dir.path());
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    const auto discovery = Hub::retained(rig.broker, QStringLiteral("homeassistant/#"));
    const QJsonObject power = jsonOf(discovery.at(QStringLiteral("homeassistant/switch/hostA_tv1/power/config")));
    // Has to be the identifier of the bridge's own device, whose config is read further down under
    // the same name; a via_device that no config announces is among the faults the checker
    // reports.
    QCOMPARE(power.value(QStringLiteral("device")).toObject().value(QStringLiteral("via_device")).toString(),
             QStringLiteral("telvarod_hostA"));
    QVERIFY(!power.value(QStringLiteral("device")).toObject().contains(QStringLiteral("manufacturer")));
    QCOMPARE(power.value(QStringLiteral("origin")).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("telvarod"));
    QCOMPARE(power.value(QStringLiteral("icon")).toString(), QStringLiteral("mdi:power"));
    QCOMPARE(jsonOf(discovery.at(QStringLiteral("homeassistant/select/hostA_tv1/screen/config")))
                 .value(QStringLiteral("entity_category"))
                 .toString(),
             QStringLiteral("config"));
    QCOMPARE(jsonOf(discovery.at(QStringLiteral("homeassistant/sensor/hostA_tv1/reason/config")))
                 .value(QStringLiteral("entity_category"))
                 .toString(),
             QStringLiteral("diagnostic"));
    const QJsonObject bridge =
        jsonOf(discovery.at(QStringLiteral("homeassistant/binary_sensor/telvarod_hostA/status/config")));
    QCOMPARE(bridge.value(QStringLiteral("device_class")).toString(), QStringLiteral("connectivity"));
    QCOMPARE(bridge.value(QStringLiteral("state_topic")).toString(), rig.status());
  }

  // Each item with Debian's own clients, as MQTT 5 and as 3.1.1 (where a
  // request has no response topic: the answer comes on S/result).
  void withRealClients_data()
  {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("version");
    // Seven items in two protocol versions, 14 rows, each with a broker and a telvarod of its own.
    for (const char* version : {"mqttv5", "mqttv311"})
      for (const char* item : {"state", "get", "json set", "empty payload", "retained command", "info", "reason"})
        QTest::addRow("%s, %s", item, version) << QString::fromLatin1(item) << QString::fromLatin1(version);
  }
  void withRealClients()
  {
    QFETCH(QString, item);
    QFETCH(QString, version);
    const bool v5 = version == QLatin1String("mqttv5");
    Rig rig;
    // Started piece by piece instead of with rig.start(), which would start a simulator for the
    // set "gone" too.
    QVERIFY(rig.dir.isValid() && rig.broker.start());
    QVERIFY(rig.startSim({QStringLiteral("tv1")}));
    // A set whose port is not there: it stays offline, and says why.
    rig.ports[QStringLiteral("gone")] = rig.dir.filePath(QStringLiteral("no-such-port"));
    QVERIFY(rig.writeConfig({{QStringLiteral("tv1")}, {QStringLiteral("gone")}}) && rig.startDaemon());
    Hub hub(rig.broker, QStringLiteral("hub"));
    QVERIFY(hub.connect());
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"), qPrintable(rig.diagnostics()));
    const QStringList to{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("-p"), QString::number(rig.broker.port()),
                         QStringLiteral("-V"), version};
    const QString result = QStringLiteral("telvaro/tv1/result");
    // A request as mosquitto_rr makes it: with MQTT 5 on a response topic of its own.
    auto request = [&](const QString& topic, const QStringList& payload) {
      // mosquitto_rr subscribes to the topic after -e and then publishes. Under 3.1.1 nobody is
      // told of that topic, so it has to be the set's result topic, where the answer goes anyway.
      // The 10 s of -W end the program before client() would kill it.
      return client(QStringLiteral("mosquitto_rr"), to +
                                                        QStringList{QStringLiteral("-t"), topic, QStringLiteral("-e"),
                                                                    v5 ? QStringLiteral("reply/rr") : result,
                                                                    QStringLiteral("-W"), QStringLiteral("10")} +
                                                        payload);
    };
    auto retained = [&](const QString& topic) {
      // Ends after the first message, or after 5 s without one; a new subscription gets the
      // retained message first.
      return client(QStringLiteral("mosquitto_sub"),
                    to + QStringList{QStringLiteral("-t"), topic, QStringLiteral("-C"), QStringLiteral("1"),
                                     QStringLiteral("-W"), QStringLiteral("5")});
    };

    if (item == QLatin1String("state")) {
      const QJsonObject s = jsonOf(retained(QStringLiteral("telvaro/tv1/state")).toUtf8());
      for (const QString& field : telvaro::service::Fields())
        QVERIFY2(s.contains(field), qPrintable(field));
      QVERIFY(s.value(QStringLiteral("power")).isNull());
      QVERIFY(s.value(QStringLiteral("volume")).isNull()); // in standby the check is refused
    } else if (item == QLatin1String("get")) {
      // In standby the volume query is refused, so the set is switched on first for the get to
      // have something to read.
      QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/set/power"), "on", 1, false));
      QVERIFY(hub.waitForCount(result, 1));
      QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv1/state"), 2));
      const std::size_t states = hub.on(QStringLiteral("telvaro/tv1/state")).size();
      const QJsonObject r = jsonOf(request(QStringLiteral("telvaro/tv1/get"), {QStringLiteral("-n")}).toUtf8());
      QCOMPARE(r.value(QStringLiteral("set")).toString(), QStringLiteral("tv1"));
      // No volume was set in this test: 20 is the simulator's own value, so it can only come from
      // the query.
      QCOMPARE(r.value(QStringLiteral("volume")).toInt(), 20);
      // Published again, with the volume read.
      QVERIFY(hub.waitForCount(QStringLiteral("telvaro/tv1/state"), states + 1));
      QTRY_COMPARE_WITH_TIMEOUT(jsonOf(hub.last[QStringLiteral("telvaro/tv1/state")]).value(QStringLiteral("volume")),
                                QJsonValue(20), kWaitMs);
    } else if (item == QLatin1String("json set")) {
      const QJsonObject r = jsonOf(request(QStringLiteral("telvaro/tv1/set"),
                                           {QStringLiteral("-m"), QStringLiteral(R"({"mute":"on","power":"on"})")})
                                       .toUtf8());
      QCOMPARE(r.value(QStringLiteral("command")).toString(), QStringLiteral("power on; mute on"));
      QCOMPARE(r.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
      // Power first although the object names mute first, the same order as the command text in
      // the result.
      QTRY_COMPARE_WITH_TIMEOUT(rig.frames(QStringLiteral("tv1")), (L({"VOLM??", "POWR1", "MUTE1"})), kWaitMs);
      // A field that is none: refused whole, nothing sent.
      const QJsonObject bad = jsonOf(request(QStringLiteral("telvaro/tv1/set"),
                                             {QStringLiteral("-m"), QStringLiteral(R"({"mute":"on","colour":1})")})
                                         .toUtf8());
      QCOMPARE(bad.value(QStringLiteral("outcome")).toString(), QStringLiteral("usage"));
      QVERIFY2(bad.value(QStringLiteral("reason")).toString().contains(QLatin1String("no field 'colour'")),
               qPrintable(bad.value(QStringLiteral("reason")).toString()));
      // Still the check and the two commands from before; the good "mute" beside the unknown field
      // was not sent.
      QCOMPARE(rig.frames(QStringLiteral("tv1")).size(), 3);
    } else if (item == QLatin1String("empty payload") || item == QLatin1String("retained command")) {
      // A retained command published while telvarod listens is carried out
      // once; clearing it is no request; at the next start it is skipped,
      // and the log says so once.
      client(QStringLiteral("mosquitto_pub"),
             to + QStringList{QStringLiteral("-t"), QStringLiteral("telvaro/tv1/cmd"), QStringLiteral("-r"),
                              QStringLiteral("-m"), QStringLiteral("power on")});
      QVERIFY2(hub.waitForCount(result, 1), qPrintable(rig.diagnostics()));
      if (item == QLatin1String("empty payload")) {
        // -r with an empty payload deletes the retained command. telvarod, being subscribed,
        // receives that empty message and must not take it for a request.
        client(QStringLiteral("mosquitto_pub"),
               to + QStringList{QStringLiteral("-t"), QStringLiteral("telvaro/tv1/cmd"), QStringLiteral("-r"),
                                QStringLiteral("-n")});
        // An empty message on the set topic, not retained this time, is no request either: no
        // refusal may appear on the result topic.
        client(QStringLiteral("mosquitto_pub"),
               to + QStringList{QStringLiteral("-t"), QStringLiteral("telvaro/tv1/set"), QStringLiteral("-n")});
        QTest::qWait(1000);
        QCOMPARE(hub.on(result).size(), std::size_t(1));
        QVERIFY(Hub::retained(rig.broker, QStringLiteral("telvaro/tv1/cmd")).empty());
        return;
      }
      ::kill(static_cast<pid_t>(rig.daemon.processId()), SIGTERM);
      QVERIFY(rig.daemon.waitForFinished(kWaitMs));
      // Both topics have to be seen offline first, or the waits for online after the restart would
      // be met by the first run's values.
      QVERIFY(hub.waitFor(rig.status(), "offline"));
      QVERIFY(hub.waitFor(rig.availability(QStringLiteral("tv1")), "offline"));
      QVERIFY(rig.startDaemon());
      QVERIFY(hub.waitFor(rig.status(), "online"));
      QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"), qPrintable(rig.diagnostics()));
      const QString line = QStringLiteral("a retained command on telvaro/tv1/cmd ('power on') was left from before: "
                                          "not carried out");
      QTRY_VERIFY_WITH_TIMEOUT(rig.diagnostics().contains(line), kWaitMs);
      QTest::qWait(500);
      // The hub stayed connected through the restart, so a second result, even a refusal, would be
      // counted here.
      QCOMPARE(hub.on(result).size(), std::size_t(1));
      // The simulator ran on as well, so its log covers both runs of telvarod and shows the
      // command carried out once in all.
      QCOMPARE(rig.frames(QStringLiteral("tv1")).count(QStringLiteral("POWR1")), 1);
      QCOMPARE(rig.diagnostics().count(line), 1);
    } else if (item == QLatin1String("info")) {
      const QJsonObject info = jsonOf(retained(QStringLiteral("telvaro/bridge/hostA/info")).toUtf8());
      QVERIFY(!info.value(QStringLiteral("version")).toString().isEmpty());
      QCOMPARE(info.value(QStringLiteral("node")).toString(), kNode);
      // QJsonObject returns its keys sorted, so "gone" comes first although the file names tv1
      // first.
      QCOMPARE(info.value(QStringLiteral("sets")).toObject().keys(), L({"gone", "tv1"}));
      QCOMPARE(info.value(QStringLiteral("sets"))
                   .toObject()
                   .value(QStringLiteral("tv1"))
                   .toObject()
                   .value(QStringLiteral("port")),
               QJsonValue(QStringLiteral("serial")));
    } else if (item == QLatin1String("reason")) {
      const QJsonObject s = jsonOf(retained(QStringLiteral("telvaro/gone/state")).toUtf8());
      QCOMPARE(s.value(QStringLiteral("link")).toString(), QStringLiteral("closed"));
      QVERIFY2(!s.value(QStringLiteral("reason")).toString().isEmpty(), QJsonDocument(s).toJson().constData());
      // mosquitto_sub ends each message with a line feed, which is trimmed before the comparison.
      QCOMPARE(retained(rig.availability(QStringLiteral("gone"))).trimmed(), QStringLiteral("offline"));
    }
  }

  // Two sites: the hub on a far broker, telvarod on the near one, which
  // mosquitto bridges to the far one; commands and results cross.
  void acrossABridgedBroker()
  {
    Mosquitto far;
    QVERIFY2(far.start(), qPrintable(far.diagnostics()));
    Rig rig;
    // Has to be added before the broker starts. The line bridges the topics below telvaro/ in both
    // directions with QoS 1; the discovery prefix is not among them, so the far broker gets
    // commands, results and states only.
    rig.broker.addConfig({QStringLiteral("connection far"), QStringLiteral("address 127.0.0.1:%1").arg(far.port()),
                          QStringLiteral("topic telvaro/# both 1")});
    QVERIFY2(rig.start({{QStringLiteral("tv1")}}), qPrintable(rig.diagnostics()));
    Hub hub(far, QStringLiteral("faraway"));
    QVERIFY(hub.connect());
    QVERIFY2(hub.waitFor(rig.availability(QStringLiteral("tv1")), "online"),
             qPrintable(rig.diagnostics() + far.diagnostics()));
    QVERIFY(hub.client.publish(QStringLiteral("telvaro/tv1/cmd"), "power on", 1, false));
    QVERIFY2(hub.waitForCount(QStringLiteral("telvaro/tv1/result"), 1),
             qPrintable(rig.diagnostics() + far.diagnostics()));
    QCOMPARE(jsonOf(hub.on(QStringLiteral("telvaro/tv1/result")).front().payload).value(QStringLiteral("outcome")),
             QJsonValue(QStringLiteral("ok")));
    // POWR1 once: a message that crosses the bridge must not come back over it and be carried out
    // again.
    QCOMPARE(rig.frames(QStringLiteral("tv1")), (L({"VOLM??", "POWR1"})));
  }

  // A port that no program can name is refused by each entry point with one
  // message, whatever text it quotes: telvaroctl, telvarod --check-config
  // and telvarod itself, escaped and cut alike.
  void portRefusedAlike_data()
  {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    const QString notHost = QStringLiteral("is not a host name, an IPv4 address or a bracketed IPv6 address");
    // Some parsers read the leading 0 as octal, and 0177 is 127, so the same text could mean two
    // different hosts. It is refused instead of being guessed at.
    QTest::newRow("octal-looking address") << QStringLiteral("tcp://0177.0.0.1:4000")
                                           << QStringLiteral("tcp://0177.0.0.1:4000: \"0177.0.0.1\" ") + notHost;
    QTest::newRow("hyphens around the name")
        << QStringLiteral("tcp://-bad-:4000") << QStringLiteral("tcp://-bad-:4000: \"-bad-\" ") + notHost;
    QTest::newRow("underscore in the name")
        << QStringLiteral("rfc2217://my_host:4000") << QStringLiteral("rfc2217://my_host:4000: \"my_host\" ") + notHost;
    // The control character is shown as \x07 both in the port as given and in the host quoted from
    // it.
    QTest::newRow("BEL in the host") << QStringLiteral("tcp://tv\a:4000")
                                     << QStringLiteral("tcp://tv\\x07:4000: \"tv\\x07\" ") + notHost;
    QTest::newRow("ESC in an unknown scheme's URL")
        << QStringLiteral("udp://\x1b[2J:1")
        << QStringLiteral("udp://\\x1b[2J:1: no such kind of port (a device, a port number 1-16, tcp:// or "
                          "rfc2217://)");
    // U+0085 is written with two hex digits and U+2028 with four. Both can act as a line break in
    // a viewer, so left raw they could make one log entry look like two.
    QTest::newRow("C1 control and a line separator")
        << QStringLiteral(u"tcp://a\u0085\u2028b:1")
        << QStringLiteral("tcp://a\\x85\\u2028b:1: \"a\\x85\\u2028b\" ") + notHost;
    // One cap: the text as given and the host it quotes, each at 256
    // characters of what is shown.
    const QString host(300, u'h');
    QTest::newRow("long host") << QStringLiteral("tcp://%1:1").arg(host)
                               << QStringLiteral("%1...: \"%2...\" is not a host name, an IPv4 address or a "
                                                 "bracketed IPv6 address")
                                      .arg(QStringLiteral("tcp://%1").arg(host).left(256), host.left(256));
  }
  void portRefusedAlike()
  {
    QFETCH(QString, port);
    QFETCH(QString, message);
    ScratchDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("telvaro.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QStringLiteral("[set tv]\nport = %1\n").arg(port).toUtf8()) > 0);
    file.close();
    // The port stands on the second line of the file written above, so the message begins with the
    // path and ":2:". The same text is looked for in all three programs.
    const QString problem = QStringLiteral("%1:2: %2").arg(path, message);

    const CtlResult ctl = RunCtl({QStringLiteral("--config"), path, QStringLiteral("--set"), QStringLiteral("tv"),
                                  QStringLiteral("power"), QStringLiteral("on")});
    QCOMPARE(ctl.status, 2);
    // Compared as a whole line, so nothing may follow the message; telvaroctl only puts its name
    // before it.
    QVERIFY2(ctl.err.split(QLatin1Char('\n')).contains(QStringLiteral("telvaroctl: ") + problem), qPrintable(ctl.err));

    const QString telvarod = qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvarod");
    QProcess check;
    check.start(telvarod, {QStringLiteral("--config"), path, QStringLiteral("--check-config")});
    QVERIFY(check.waitForFinished(kWaitMs));
    QCOMPARE(check.exitCode(), 2);
    const QString checked = QString::fromUtf8(check.readAllStandardError());
    QVERIFY2(checked.split(QLatin1Char('\n')).contains(problem), qPrintable(checked));

    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.start(telvarod, {QStringLiteral("--config"), path});
    // With this file telvarod has to give up by itself and not stay running without a set.
    QVERIFY(daemon.waitForFinished(kWaitMs));
    QVERIFY(daemon.exitCode() != 0);
    const QString logged = QString::fromUtf8(daemon.readAll());
    QVERIFY2(logged.contains(problem), qPrintable(logged));
    // Only the line feeds that end the lines are allowed. Characters below 0x20, DEL, U+0085 and
    // U+2028 have to be escaped, in the other lines of the output as well.
    for (const QString& out : {ctl.err, checked, logged})
      for (const QChar c : out)
        QVERIFY2(c == QLatin1Char('\n') ||
                     (c.unicode() >= 0x20 && c.unicode() != 0x7f && c.unicode() != 0x85 && c.unicode() != 0x2028),
                 qPrintable(out));
  }

  // A set the bridge cannot name, or whose port does not open, is logged
  // with its reason when the bridge starts and again at a reload.
  void setsThatCannotRunAreLogged()
  {
    // Built in memory instead of loaded: the loader refuses a port like the first one, and the
    // bridge has to cope with it on its own.
    telvaro::config::Config config;
    telvaro::config::SetSettings unnamed;
    unnamed.id = QStringLiteral("octal");
    unnamed.port = QStringLiteral("tcp://0177.0.0.1:4000");
    telvaro::config::SetSettings missing;
    missing.id = QStringLiteral("missing");
    missing.port = QStringLiteral("/nonexistent/telvaro-tty");
    config.sets = {unnamed, missing};
    // Never started, so no broker is needed; the test looks only at what the bridge logs.
    MqttClient client(ClientSettings{});
    telvaro::service::Bridge bridge(config, client);
    QStringList lines;
    // Connected before start(), because the lines are expected as soon as that call returns, with
    // no event loop run in between.
    connect(&bridge, &telvaro::service::Bridge::logLine, this, [&lines](const QString& line) { lines << line; });
    const QString stays = QStringLiteral("octal: tcp://0177.0.0.1:4000: \"0177.0.0.1\" is not a host name, an IPv4 "
                                         "address or a bracketed IPv6 address; the set stays offline");
    bridge.start();
    QVERIFY2(lines.contains(stays), qPrintable(lines.join(QLatin1Char('\n'))));
    // Compares the beginning only: the rest of the line is the reason, whose wording is not
    // checked here.
    const auto opens = [&lines] {
      return std::count_if(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.startsWith(QStringLiteral("missing: /nonexistent/telvaro-tty does not open: "));
      });
    };
    QCOMPARE(opens(), 1);
    lines.clear();
    // The same configuration again. Nothing has changed for the set, but whoever reloads has to
    // see once more why it stays offline.
    bridge.apply(config);
    QVERIFY2(lines.contains(stays), qPrintable(lines.join(QLatin1Char('\n'))));
  }
};

// Runs without a graphical session, yet with the event loop that the signals and the waits need.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
