// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The service's link to one set, against the real simulated television on a
// pty and over TCP, and against ptys the test plays itself for devices that
// are not the set.

#include "SetLink.h"

#include "Ports.h"
#include "Report.h"
#include "Vocabulary.h"

#include "support/ManualClock.h"
#include "support/Pty.h"
#include "support/TvSim.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <map>
#include <memory>

using telvaro::remote::Outcome;
using telvaro::remote::Request;
using telvaro::remote::Result;
using telvaro::service::SetLink;
using namespace Qt::StringLiterals;

namespace {

// Turns command lines such as "volume 25" into requests through ParseRequest. A line that does not
// parse ends the whole run with qFatal, so a typing error in a test cannot pass for an answer of
// the link.
std::vector<Request> job(const QStringList& commands)
{
  std::vector<Request> requests;
  for (const QString& c : commands) {
    QString error;
    // The split is at single spaces and keeps empty parts: "input 2" gives the two words "input"
    // and "2", while a doubled space would put an empty word between them.
    const auto r = telvaro::remote::ParseRequest(c.split(QLatin1Char(' ')), &error);
    if (!r)
      qFatal("bad test command %s: %s", qPrintable(c), qPrintable(error));
    requests.push_back(*r);
  }
  return requests;
}

using namespace std::chrono_literals;

// The set's link with everything it tells recorded; on real timers, or on
// a clock the test steps.
struct Link {
  // Parses the port, builds the link and connects the recorders, but does not start it. Whatever
  // start() and the event loop tell afterwards is therefore recorded from the first signal on.
  Link(const QString& port, SetLink::Options options, ManualClock* steppedClock = nullptr) : clock(steppedClock)
  {
    QString error;
    const auto address = telvaro::remote::ParsePort(port, telvaro::serial::PortMap{}, &error);
    if (!address)
      qFatal("bad test port %s: %s", qPrintable(port), qPrintable(error));
    // The stepped clock is borrowed, not owned, and turn() keeps using it, so a test declares its
    // ManualClock before the Link and lets it outlive the Link.
    set = clock ? std::make_unique<SetLink>(QStringLiteral("tv"), *address, options, *clock)
                : std::make_unique<SetLink>(QStringLiteral("tv"), *address, options);
    // The recorders capture `this`, so a Link has to stay where it was built: after a move they
    // would still write to the old object.
    QObject::connect(set.get(), &SetLink::result, set.get(),
                     [this](quint64 ticket, const Result& r) { results[ticket].push_back(r); });
    QObject::connect(set.get(), &SetLink::logLine, set.get(), [this](const QString& line) { log << line; });
    QObject::connect(set.get(), &SetLink::availabilityChanged, set.get(),
                     [this](bool online) { availability << online; });
    QObject::connect(set.get(), &SetLink::stateChanged, set.get(), [this] { ++stateChanges; });
  }

  // On a stepped clock each turn moves it on by kStep as well: the set's
  // time then runs about ten times faster than the wall clock's, and the
  // peers' answers still arrive in it.
  static constexpr auto kStep = 10ms;
  // The short real wait lets the event loop deliver pty and socket traffic. The stepped clock
  // moves only after it, so an answer that is already there is handled before the time for a
  // timeout runs on.
  void turn()
  {
    QTest::qWait(1);
    if (clock)
      clock->advance(kStep);
  }
  // Runs the stepped clock through `span` of the set's time.
  void run(std::chrono::milliseconds span)
  {
    // Makes sense only with a stepped clock: run(3s) is 300 turns of 10 ms. On real timers the
    // same 300 turns would last only as long as their 1 ms waits.
    for (auto passed = 0ms; passed < span; passed += kStep)
      turn();
  }
  // The limit is wall time even on a stepped clock, so a link that hangs cannot hang the test. The
  // state is read once more after the loop, so a change in the last turn still counts.
  bool waitOnline(bool online = true, int timeoutMs = 5000)
  {
    QElapsedTimer wall;
    wall.start();
    while (set->online() != online && wall.elapsed() < timeoutMs)
      turn();
    return set->online() == online;
  }
  // Results come in one for each command, not one for each job, so `count` is the number of
  // commands to wait for. More than `count` also passes; tests that need the exact number compare
  // outcomes() or the size.
  bool waitResults(quint64 ticket, std::size_t count, int timeoutMs = 8000)
  {
    QElapsedTimer wall;
    wall.start();
    while (results[ticket].size() < count && wall.elapsed() < timeoutMs)
      turn();
    return results[ticket].size() >= count;
  }
  // Matches part of a line, and finds lines logged before the call too. A test that wants a fresh
  // line has to clear `log` first.
  bool waitLog(const QString& part, int timeoutMs = 8000)
  {
    QElapsedTimer wall;
    wall.start();
    while (log.filter(part).isEmpty() && wall.elapsed() < timeoutMs)
      turn();
    return !log.filter(part).isEmpty();
  }
  // Takes the outcome's name from ResultJson, so tests compare the words that the JSON carries. A
  // ticket with no results yet gives an empty list.
  [[nodiscard]] QStringList outcomes(quint64 ticket)
  {
    QStringList out;
    for (const Result& r : results[ticket])
      out << telvaro::remote::ResultJson(r).value(QStringLiteral("outcome")).toString();
    return out;
  }

  // Null means the link runs on real timers, and turn() then only waits.
  ManualClock* clock = nullptr;
  std::unique_ptr<SetLink> set;
  // Results by ticket, in the order they were told.
  std::map<quint64, std::vector<Result>> results;
  QStringList log;
  // One entry for each availabilityChanged, in order. An empty list means the signal never came,
  // which is not the same as having been told `false`.
  QList<bool> availability;
  int stateChanges = 0;
};

// The frames the simulator received, in order ("POWR1   -> power on" ->
// "POWR1").
QStringList framesOf(const QStringList& simLog)
{
  QStringList frames;
  // Frames are padded with spaces on the line, so trimming is what makes them equal to short forms
  // such as kCheck. A line without the arrow is kept whole.
  for (const QString& line : simLog)
    frames << line.section(QStringLiteral(" -> "), 0, 0).trimmed();
  return frames;
}

// A device at the set's path that is not the set: it answers every frame
// with `answer` (nothing when empty) and keeps every frame it got.
class Impostor {
public:
  // The notifier works from the test's own event loop, so this device reads and answers only while
  // the test waits, for instance in Link::turn().
  explicit Impostor(QByteArray answer)
      : m_answer(std::move(answer)), m_notifier(m_pty.masterFd(), QSocketNotifier::Read)
  {
    QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] {
      char buffer[256];
      const ssize_t n = ::read(m_pty.masterFd(), buffer, sizeof buffer);
      if (n <= 0)
        return;
      m_pending.append(buffer, n);
      qsizetype end = 0;
      while ((end = m_pending.indexOf('\r')) >= 0) {
        // The frame is kept with its padding and its closing carriage return, so a test can
        // compare exactly what was on the line.
        frames << QString::fromLatin1(m_pending.left(end + 1));
        m_pending.remove(0, end + 1);
        // One answer goes out for each complete frame, so a resent frame is answered again.
        if (!m_answer.isEmpty())
          (void)m_pty.write(m_answer);
      }
    });
  }
  [[nodiscard]] QString path() const { return m_pty.slavePath(); }

  QStringList frames;

private:
  QByteArray m_answer;
  // Has to stay declared before m_notifier, which takes its descriptor from here when it is built.
  // Destruction runs the other way round, so the notifier is gone before the pty is.
  Pty m_pty;
  QSocketNotifier m_notifier;
  QByteArray m_pending;
};

// The volume query in the trimmed form framesOf() gives. The link sends it as its check after an
// open and again for each poll, so the log alone does not tell the two apart.
const QString kCheck = QStringLiteral("VOLM??");

} // namespace

// Each test starts the simulator or plays a device itself, drives a Link against it, and then
// compares two sides: what the link told, and which frames arrived at the other end.
class tst_setlink : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();

  void commandsReachTheSet_data();
  void commandsReachTheSet();
  void queueBoundAnswersBusyAndSendsNothing();
  void commandsGoBeforePolls();
  void noPollsNoFrames();
  void pollReadsTheVolumeBack();
  void availabilityFollowsTheAnswers_data();
  void availabilityFollowsTheAnswers();
  void hangUpReopensWithBackOff_data();
  void hangUpReopensWithBackOff();
  void deviceThatIsNotTheSetGetsOnlyTheCheck_data();
  void deviceThatIsNotTheSetGetsOnlyTheCheck();
  void acknowledgedFields_data();
  void acknowledgedFields();
  void stateFromAcknowledgedFrames();
  void stateSaysWhatIsKnown();
  void stopAnswersPendingNotOpen();
  void handOverReportsTheWrittenCommand();
  void closedPortAnswersNotOpen();
  void failedOpenIsLoggedWithItsReason_data();
  void failedOpenIsLoggedWithItsReason();

private:
  std::unique_ptr<QTemporaryDir> m_dir;
  std::unique_ptr<TvSim> m_sim;
  // Starts the simulator on a pty (its link) or on TCP; the port to give.
  QString startSim(const QStringList& options, bool tcp);
};

// Qt Test calls this before each test function and again for each data row, so every row has its
// own directory and a simulator that has not been started.
void tst_setlink::init()
{
  m_dir = std::make_unique<QTemporaryDir>();
  m_sim = std::make_unique<TvSim>(m_dir->filePath(QStringLiteral("tv")));
}

// The simulator goes first, because its link path lies inside the temporary directory.
void tst_setlink::cleanup()
{
  m_sim.reset();
  m_dir.reset();
}

// Returns an empty string when the simulator does not start, so callers check the port before they
// build a Link with it; Link would end the run on a port it cannot parse.
QString tst_setlink::startSim(const QStringList& options, bool tcp)
{
  QStringList all = options;
  // Port 0 lets the system choose a free port. The number is known only once the simulator runs,
  // so tcpPort() is read after start().
  if (tcp)
    all << QStringLiteral("--tcp") << QStringLiteral("0");
  if (!m_sim->start(all))
    return {};
  return tcp ? QStringLiteral("tcp://127.0.0.1:%1").arg(m_sim->tcpPort()) : m_sim->linkPath();
}

void tst_setlink::commandsReachTheSet_data()
{
  QTest::addColumn<bool>("tcp");
  QTest::newRow("pty") << false;
  QTest::newRow("tcp") << true;
}

void tst_setlink::commandsReachTheSet()
{
  QFETCH(bool, tcp);
  const QString port = startSim({QStringLiteral("--no-pacing")}, tcp);
  QVERIFY2(!port.isEmpty(), qPrintable(m_sim->diagnostics()));
  // With polls off, the simulator's log holds only the check and the submitted commands, which is
  // what makes the exact comparisons below possible.
  Link link(port, {.pollSeconds = 0});
  link.set->start();
  // Being online means the check was answered, not just that the port is open.
  QVERIFY(link.waitOnline());
  QCOMPARE(link.set->state().link, QStringLiteral("ready"));

  const quint64 ticket = link.set->submit(job({QStringLiteral("power on"), QStringLiteral("volume 25")}));
  QVERIFY(link.results[ticket].empty()); // never from inside submit()
  QVERIFY(link.waitResults(ticket, 2));
  QCOMPARE(link.outcomes(ticket), (QStringList{QStringLiteral("ok"), QStringLiteral("ok")}));
  QCOMPARE(link.results[ticket][0].port, port);
  QCOMPARE(framesOf(m_sim->log()), (QStringList{kCheck, QStringLiteral("POWR1"), QStringLiteral("VOLM25")}));

  // A job stops at its first failure, as telvaroctl does.
  const quint64 failing = link.set->submit(job({QStringLiteral("raw BOGUS"), QStringLiteral("mute on")}));
  QVERIFY(link.waitResults(failing, 2));
  QCOMPARE(link.outcomes(failing), (QStringList{QStringLiteral("refused"), QStringLiteral("skipped")}));
  // Three frames from before plus the refused raw one make 4. The skipped "mute on" was not sent.
  QCOMPARE(framesOf(m_sim->log()).size(), 4);
  QVERIFY(link.set->online()); // a refusal is an answer
}

void tst_setlink::queueBoundAnswersBusyAndSendsNothing()
{
  // Slow answers keep the first command on the line while the rest queue.
  const QString port =
      startSim({QStringLiteral("--no-pacing"), QStringLiteral("--delay"), QStringLiteral("300")}, false);
  QVERIFY(!port.isEmpty());
  // The limit counts waiting commands, not jobs, and leaves out the one on the line: "power on" is
  // being sent, and the two mute commands fill the queue of 2.
  Link link(port, {.pollSeconds = 0, .queueLimit = 2});
  link.set->start();
  QVERIFY(link.waitOnline());

  const quint64 first = link.set->submit(job({QStringLiteral("power on")}));
  const quint64 waiting = link.set->submit(job({QStringLiteral("mute on"), QStringLiteral("mute off")}));
  // submit() changes the state at once, though the results come later from the event loop.
  QCOMPARE(link.set->state().link, QStringLiteral("busy"));
  const quint64 busy = link.set->submit(job({QStringLiteral("surround on")}));
  QVERIFY(link.results[busy].empty());
  QVERIFY(link.waitResults(busy, 1, 1000));
  QCOMPARE(link.outcomes(busy), QStringList{QStringLiteral("busy")});
  // The result says how many commands were waiting when the job was turned away: the two mute
  // commands.
  QCOMPARE(link.results[busy][0].waiting, std::size_t{2});
  QCOMPARE(link.results[busy][0].status(), telvaro::remote::Status::NotOpen);

  QVERIFY(link.waitResults(first, 1));
  QVERIFY(link.waitResults(waiting, 2));
  QCOMPARE(link.outcomes(waiting), (QStringList{QStringLiteral("ok"), QStringLiteral("ok")}));
  // Longer than the 300 ms answer delay, so a "surround on" sent by mistake would have time to
  // show up in the log.
  QTest::qWait(400);
  QCOMPARE(framesOf(m_sim->log()),
           (QStringList{kCheck, QStringLiteral("POWR1"), QStringLiteral("MUTE1"), QStringLiteral("MUTE2")}));
}

void tst_setlink::commandsGoBeforePolls()
{
  const QString port =
      startSim({QStringLiteral("--no-pacing"), QStringLiteral("--delay"), QStringLiteral("100")}, false);
  QVERIFY(!port.isEmpty());
  Link link(port, {.pollSeconds = 0});
  link.set->start();
  QVERIFY(link.waitOnline());
  const quint64 a = link.set->submit(job({QStringLiteral("power on"), QStringLiteral("mute on")}));
  link.set->pollNow();
  link.set->pollNow(); // coalesces with the first
  const quint64 b = link.set->submit(job({QStringLiteral("mute off")}));
  QVERIFY(link.waitResults(a, 2));
  QVERIFY(link.waitResults(b, 1));
  // Five frames: the check, three commands and the one poll that is left of the two calls.
  QVERIFY(m_sim->waitForLog(5));
  // Three times the answer delay, so a second poll would show here if the two calls had not been
  // merged.
  QTest::qWait(300);
  QCOMPARE(framesOf(m_sim->log()),
           (QStringList{kCheck, QStringLiteral("POWR1"), QStringLiteral("MUTE1"), QStringLiteral("MUTE2"), kCheck}));
}

void tst_setlink::noPollsNoFrames()
{
  const QString port = startSim({QStringLiteral("--no-pacing")}, false);
  QVERIFY(!port.isEmpty());
  ManualClock clock;
  Link link(port, {.pollSeconds = 0}, &clock);
  link.set->start();
  QVERIFY(link.waitOnline());
  link.run(3s);
  QCOMPARE(clock.running(), 0); // and none ever will: nothing more is sent
  QCOMPARE(framesOf(m_sim->log()), QStringList{kCheck});

  // With polls every second, the idle line is read back about once a second.
  Link polled(port, {.pollSeconds = 1}, &clock);
  // The first link lets go of the line before the second one starts, so only one of them reads the
  // simulator's answers.
  link.set->stop();
  polled.set->start();
  QVERIFY(polled.waitOnline());
  polled.run(2500ms);
  QVERIFY(m_sim->waitForLog(3));
  // The log still holds the first link's check. With the second link's own check and the polls at
  // about 1 s and 2 s, some 4 frames are expected, in the middle of the allowed range.
  const qsizetype frames = framesOf(m_sim->log()).count(kCheck);
  QVERIFY2(frames >= 3 && frames <= 5, qPrintable(QString::number(frames))); // 1 check + 2 polls, with slack
}

void tst_setlink::pollReadsTheVolumeBack()
{
  const QString port = startSim({QStringLiteral("--no-pacing")}, false);
  QVERIFY(!port.isEmpty());
  Link link(port, {.pollSeconds = 0});
  link.set->start();
  QVERIFY(link.waitOnline());
  // The set starts in standby, where it refuses the volume query, so it has to be on before a poll
  // can read anything.
  const quint64 on = link.set->submit(job({QStringLiteral("power on")}));
  QVERIFY(link.waitResults(on, 1));
  link.set->pollNow();
  // pollNow() only asks for the read, so the value has to be waited for. 20 is the volume the
  // simulator starts with.
  QTRY_COMPARE(link.set->state().volume, std::optional<int>(20));

  // A raw command changes no field, though the set took it: the next read
  // back tells.
  const quint64 raw = link.set->submit(job({QStringLiteral("raw VOLM33")}));
  QVERIFY(link.waitResults(raw, 1));
  QCOMPARE(link.outcomes(raw), QStringList{QStringLiteral("ok")});
  QCOMPARE(link.set->state().volume, std::optional<int>(20));
  // Counted after the command is done, so the one change expected below is the new volume alone. A
  // poll does not show as busy and ready again the way a command does.
  const int changes = link.stateChanges;
  link.set->pollNow();
  QTRY_COMPARE(link.set->state().volume, std::optional<int>(33));
  QCOMPARE(link.stateChanges, changes + 1);
  QCOMPARE(link.set->state().json().value(QStringLiteral("volume")).toInt(), 33);
}

void tst_setlink::availabilityFollowsTheAnswers_data()
{
  QTest::addColumn<bool>("tcp");
  QTest::newRow("pty") << false;
  QTest::newRow("tcp") << true;
}

void tst_setlink::availabilityFollowsTheAnswers()
{
  QFETCH(bool, tcp);
  const QString port = startSim({QStringLiteral("--no-pacing")}, tcp);
  QVERIFY(!port.isEmpty());
  ManualClock clock;
  // The short timeout and the 1 s poll are both in the set's time, so the silence is noticed
  // quickly without loading the wall clock.
  Link link(port, {.pollSeconds = 1, .timeoutMs = 100}, &clock);
  link.set->start();
  QVERIFY(link.waitOnline());
  QVERIFY(m_sim->reconfigure({QStringLiteral("--silent")}));
  // No command is pending here: it is an unanswered poll that takes the link offline.
  QVERIFY(link.waitOnline(false));
  QCOMPARE(link.set->state().link, QStringLiteral("no-reply"));
  // Commands still go to a set that stopped answering: only an open is
  // checked.
  const quint64 t = link.set->submit(job({QStringLiteral("power on")}));
  QVERIFY(link.waitResults(t, 1));
  QCOMPARE(link.outcomes(t), QStringList{QStringLiteral("no-reply")});
  // The first transmission and three resends, which is what the link does when the options give no
  // number of resends.
  QCOMPARE(link.results[t][0].transmissions, 4);

  QVERIFY(m_sim->reconfigure({QStringLiteral("--no-pacing")}));
  QVERIFY(link.waitOnline(true, 4000)); // at the next poll
  QCOMPARE(link.set->state().link, QStringLiteral("ready"));
  // Each switch is told once. The command that failed while the link was already offline adds no
  // second `false`.
  QCOMPARE(link.availability, (QList<bool>{true, false, true}));
}

void tst_setlink::hangUpReopensWithBackOff_data()
{
  QTest::addColumn<bool>("tcp");
  QTest::newRow("pty") << false;
  QTest::newRow("tcp") << true;
}

void tst_setlink::hangUpReopensWithBackOff()
{
  QFETCH(bool, tcp);
  // The check and one command, then the line is closed and the simulator ends.
  const QString port =
      startSim({QStringLiteral("--no-pacing"), QStringLiteral("--hangup-after"), QStringLiteral("2")}, tcp);
  QVERIFY(!port.isEmpty());
  // Read while the simulator runs, because the later start has to listen on the same number: the
  // link keeps the address it was built with.
  const quint16 tcpPort = m_sim->tcpPort();
  ManualClock clock;
  Link link(port, {.pollSeconds = 0}, &clock);
  link.set->start();
  QVERIFY(link.waitOnline());
  const quint64 t = link.set->submit(job({QStringLiteral("power on")}));
  // The command is the second frame, the one after which the line is closed. Its answer still has
  // to be reported and not be lost with the line.
  QVERIFY(link.waitResults(t, 1));
  QVERIFY(m_sim->waitForExit(3000));
  QVERIFY(link.waitOnline(false));
  QTRY_COMPARE(link.set->state().link, QStringLiteral("closed"));

  // Closed: a job is answered at once, with the reason.
  const quint64 refused = link.set->submit(job({QStringLiteral("mute on")}));
  QVERIFY(link.waitResults(refused, 1, 500));
  QCOMPARE(link.outcomes(refused), QStringList{QStringLiteral("not-open")});
  QVERIFY(!link.results[refused][0].diagnosis.reason.isEmpty());

  // Nothing there for a while: the waits double.
  QVERIFY(link.waitLog(QStringLiteral("reopening in 4 s")));
  // Once the 4 s line is there, waits of 1 s and 2 s have passed, 3 s of the set's time or about
  // 300 turns. A single line for each shows that no wait was repeated or left out.
  QVERIFY2(link.log.filter(QStringLiteral("reopening in 1 s")).size() == 1,
           qPrintable(link.log.join(QLatin1Char('\n'))));
  QVERIFY2(link.log.filter(QStringLiteral("reopening in 2 s")).size() == 1,
           qPrintable(link.log.join(QLatin1Char('\n'))));
  QVERIFY2(link.log.filter(QStringLiteral("reopening in 4 s")).size() == 1,
           qPrintable(link.log.join(QLatin1Char('\n'))));

  // The set is back: the link opens it by itself, and its first frame is the
  // check.
  QStringList options{QStringLiteral("--no-pacing"), QStringLiteral("--hangup-after"), QStringLiteral("2")};
  // Only TCP needs telling where to come back; on a pty the simulator uses the same link path
  // again.
  if (tcp)
    options << QStringLiteral("--tcp") << QString::number(tcpPort);
  QVERIFY2(m_sim->start(options), qPrintable(m_sim->diagnostics()));
  // What becomes of this job is not checked. It is there to show that a job submitted around the
  // reopening does not get ahead of the check.
  const quint64 queued = link.set->submit(job({QStringLiteral("mute on")}));
  QVERIFY(link.waitOnline(true, 6000));
  Q_UNUSED(queued);
  QVERIFY(m_sim->waitForLog(1));
  // value(0) gives an empty string for an empty list, so a missing frame fails the comparison and
  // does not end in an index out of range.
  QCOMPARE(framesOf(m_sim->log()).value(0), kCheck);

  // After a good open the back-off starts again from 1 s.
  link.log.clear();
  // The second frame since the restart, so the simulator hangs up again after it.
  const quint64 again = link.set->submit(job({QStringLiteral("power on")}));
  QVERIFY(link.waitResults(again, 1));
  QVERIFY(link.waitOnline(false));
  QTRY_VERIFY(!link.log.filter(QStringLiteral("reopening in")).isEmpty());
  // The first wait after the new hang-up counts: 1 s shows that the doubling did not go on from
  // the 4 s reached before.
  QVERIFY2(link.log.filter(QStringLiteral("reopening in")).first().endsWith(QStringLiteral("reopening in 1 s")),
           qPrintable(link.log.join(QLatin1Char('\n'))));
}

void tst_setlink::deviceThatIsNotTheSetGetsOnlyTheCheck_data()
{
  QTest::addColumn<QByteArray>("answer");
  // An empty answer makes the Impostor read frames and write nothing back.
  QTest::newRow("silent") << QByteArray();
  QTest::newRow("garbage") << QByteArray("$GPGGA,123519\r");
  // The hardest case: OK acknowledges a command, but it is no reply to a query. A set in standby
  // that refuses the check does come online, while a device that says OK to it must not.
  QTest::newRow("OK to everything") << QByteArray("OK\r");
}

void tst_setlink::deviceThatIsNotTheSetGetsOnlyTheCheck()
{
  QFETCH(QByteArray, answer);
  Impostor device(answer);
  ManualClock clock;
  // With one resend, a round of the check is two transmissions of 100 ms each, about 200 ms of the
  // set's time.
  Link link(device.path(), {.pollSeconds = 1, .timeoutMs = 100, .resends = 1}, &clock);
  link.set->start();
  // Submitted while the check is still under way, so the job has to wait for its end before
  // anything is known about the device.
  const quint64 early = link.set->submit(job({QStringLiteral("power on"), QStringLiteral("mute on")}));
  // The queued job waits one round of the check (two transmissions), then
  // is answered.
  QVERIFY(link.waitResults(early, 2, 2000));
  QCOMPARE(link.outcomes(early), (QStringList{QStringLiteral("no-reply"), QStringLiteral("skipped")}));
  QCOMPARE(link.results[early][0].diagnosis.reason, QStringLiteral("the set does not answer the volume check"));
  // A later job must fare no better: the first failed check does not open the way for commands.
  const quint64 later = link.set->submit(job({QStringLiteral("power on")}));
  QVERIFY(link.waitResults(later, 1, 4000));
  QCOMPARE(link.outcomes(later), QStringList{QStringLiteral("no-reply")});
  // Even a read that is asked for may put nothing but the check on this line.
  link.set->pollNow();
  link.run(1500ms);

  QVERIFY(!link.set->online());
  // The link starts offline and stays so. As nothing changed, not even `false` is told.
  QVERIFY(link.availability.isEmpty());
  // "checking" and not "no-reply": the latter is for a set that has answered since the open and
  // then fell silent.
  QCOMPARE(link.set->state().link, QStringLiteral("checking"));
  QVERIFY(device.frames.size() >= 3); // at the open, 1 s later, and asked for
  // Compared as it was on the line: the query padded with two spaces to eight characters, then the
  // carriage return.
  for (const QString& frame : device.frames)
    QCOMPARE(frame, QStringLiteral("VOLM??  \r"));
}

void tst_setlink::acknowledgedFields_data()
{
  QTest::addColumn<QString>("command");
  QTest::addColumn<QJsonObject>("fields");
  QTest::newRow("power on") << u"power on"_s << QJsonObject{{u"power"_s, u"on"_s}};
  QTest::newRow("power off") << u"power off"_s << QJsonObject{{u"power"_s, u"off"_s}};
  QTest::newRow("input 2") << u"input 2"_s << QJsonObject{{u"input"_s, u"2"_s}};
  QTest::newRow("input tv") << u"input tv"_s << QJsonObject{{u"input"_s, u"tv"_s}};
  // The field's value need not be the word that was typed: "i.link" is stored as "ilink".
  QTest::newRow("input i.link") << u"input i.link"_s << QJsonObject{{u"input"_s, u"ilink"_s}};
  QTest::newRow("surround on") << u"surround on"_s << QJsonObject{{u"surround"_s, u"on"_s}};
  QTest::newRow("surround off") << u"surround off"_s << QJsonObject{{u"surround"_s, u"off"_s}};
  QTest::newRow("mute on") << u"mute on"_s << QJsonObject{{u"mute"_s, u"on"_s}};
  QTest::newRow("mute off") << u"mute off"_s << QJsonObject{{u"mute"_s, u"off"_s}};
  QTest::newRow("sleep off") << u"sleep off"_s << QJsonObject{{u"sleep"_s, u"off"_s}};
  // Hours and minutes become minutes: 1 * 60 + 30 = 90.
  QTest::newRow("sleep 1:30") << u"sleep 1:30"_s << QJsonObject{{u"sleep"_s, 90}};
  QTest::newRow("sleep 150") << u"sleep 150"_s << QJsonObject{{u"sleep"_s, 150}};
  // A mode given by number is stored under its name, so both ways of asking lead to the same
  // value.
  QTest::newRow("avmode by number") << u"avmode 2"_s << QJsonObject{{u"avmode"_s, u"movie"_s}};
  QTest::newRow("avmode by name") << u"avmode pc"_s << QJsonObject{{u"avmode"_s, u"pc"_s}};
  QTest::newRow("screen") << u"screen dot-by-dot"_s << QJsonObject{{u"screen"_s, u"dot-by-dot"_s}};
  // Without a band the channel counts as digital, and the field says so, so a reader of the state
  // need not know the default.
  QTest::newRow("channel, default band") << u"channel 5"_s << QJsonObject{{u"band"_s, u"digital"_s}, {u"channel"_s, 5}};
  QTest::newRow("channel bs") << u"channel bs 101"_s << QJsonObject{{u"band"_s, u"bs"_s}, {u"channel"_s, 101}};
  // cs1 and cs2 send the same prefix: the words say which.
  QTest::newRow("channel cs2") << u"channel cs2 7"_s << QJsonObject{{u"band"_s, u"cs2"_s}, {u"channel"_s, 7}};
  QTest::newRow("channel analog") << u"channel analog 3"_s << QJsonObject{{u"band"_s, u"analog"_s}, {u"channel"_s, 3}};
  QTest::newRow("volume") << u"volume 25"_s << QJsonObject{{u"volume"_s, 25}};
  // From here on an acknowledgement sets no field. After "channel up", for example, the OK does
  // not say which channel the set is on now.
  QTest::newRow("channel up") << u"channel up"_s << QJsonObject{};
  QTest::newRow("broadcast") << u"broadcast"_s << QJsonObject{};
  QTest::newRow("volume query") << u"volume"_s << QJsonObject{};
  QTest::newRow("avmode 0") << u"avmode 0"_s << QJsonObject{};
  // The same frame as "power on", but a raw command is not interpreted: its effect shows only when
  // something is read back.
  QTest::newRow("raw power on") << u"raw POWR1"_s << QJsonObject{};
}

// Needs neither simulator nor link: AcknowledgedFields works from the request alone.
void tst_setlink::acknowledgedFields()
{
  QFETCH(QString, command);
  QFETCH(QJsonObject, fields);
  const std::vector<Request> r = job({command});
  // Gathered in an object, so the order in which the fields come does not matter to the
  // comparison.
  QJsonObject got;
  for (const auto& f : telvaro::remote::AcknowledgedFields(r[0]))
    got.insert(f.field, f.value);
  QCOMPARE(got, fields);
}

void tst_setlink::stateFromAcknowledgedFrames()
{
  const QString port = startSim({QStringLiteral("--no-pacing")}, false);
  QVERIFY(!port.isEmpty());
  Link link(port, {.pollSeconds = 0});
  link.set->start();
  QVERIFY(link.waitOnline());
  // In standby the set refuses these: nothing is acknowledged.
  const quint64 refused = link.set->submit(job({QStringLiteral("mute on")}));
  QVERIFY(link.waitResults(refused, 1));
  QVERIFY(link.set->state().acknowledged.isEmpty());

  // Each command touches other fields, so the state has to collect them over the job and not keep
  // just the last one. "volume +3" also needs the current volume read first.
  const quint64 t = link.set->submit(
      job({QStringLiteral("power on"), QStringLiteral("input 2"), QStringLiteral("avmode movie"),
           QStringLiteral("channel bs 101"), QStringLiteral("volume +3"), QStringLiteral("sleep 30")}));
  QVERIFY(link.waitResults(t, 6));
  QCOMPARE(link.outcomes(t).count(QStringLiteral("ok")), 6);
  const QJsonObject json = link.set->state().json();
  QCOMPARE(json.value(u"power"_s).toString(), QStringLiteral("on"));
  QCOMPARE(json.value(u"input"_s).toString(), QStringLiteral("2"));
  QCOMPARE(json.value(u"avmode"_s).toString(), QStringLiteral("movie"));
  QCOMPARE(json.value(u"band"_s).toString(), QStringLiteral("bs"));
  QCOMPARE(json.value(u"channel"_s).toInt(), 101);
  QCOMPARE(json.value(u"volume"_s).toInt(), 23); // 20 read back, 3 more set
  QCOMPARE(json.value(u"sleep"_s).toInt(), 30);
  QCOMPARE(json.value(u"link"_s).toString(), QStringLiteral("ready"));
  // The time has to parse as ISO, be in UTC and lie within a minute of now; the minute leaves room
  // for a slow machine.
  const QDateTime updated = QDateTime::fromString(json.value(u"updated"_s).toString(), Qt::ISODate);
  QVERIFY(updated.isValid());
  QCOMPARE(updated.timeSpec(), Qt::UTC);
  QVERIFY(qAbs(updated.secsTo(QDateTime::currentDateTimeUtc())) < 60);

  // The same command again changes nothing: no state change is told.
  const int changes = link.stateChanges;
  const quint64 same = link.set->submit(job({QStringLiteral("input 2")}));
  QVERIFY(link.waitResults(same, 1));
  // Gives a surplus state change time to arrive before the count is compared.
  QTest::qWait(50);
  // busy, then ready again: two changes of the link, none of a field.
  QCOMPARE(link.stateChanges, changes + 2);
}

// The seven frames are the check, "power on", "input 2", "mute on", "power off", "power on" and
// "volume 30". Another command in this test would need a higher --hangup-after, or the line would
// close before the last comparison.
void tst_setlink::stateSaysWhatIsKnown()
{
  // Seven frames, then the line is closed and the simulator ends.
  const QString port =
      startSim({QStringLiteral("--no-pacing"), QStringLiteral("--hangup-after"), QStringLiteral("7")}, false);
  QVERIFY(!port.isEmpty());
  Link link(port, {.pollSeconds = 0});
  link.set->start();
  QVERIFY(link.waitOnline());
  // Names the fields that have a value, in the order of SetState::fields(), which is why the lists
  // below are in that order and not in the order of the commands.
  auto known = [&] {
    QStringList fields;
    const QJsonObject json = link.set->state().json();
    for (const QString& f : telvaro::service::SetState::fields()) {
      // An unknown field has to be in the JSON as null and not be left out. If one is absent, its
      // name comes back as "missing ..." and the comparison shows which.
      if (!json.contains(f))
        return QStringList{QStringLiteral("missing ") + f};
      if (!json.value(f).isNull())
        fields << f;
    }
    return fields;
  };
  QCOMPARE(known(), QStringList{}); // in standby the check is refused: nothing known
  const quint64 t =
      link.set->submit(job({QStringLiteral("power on"), QStringLiteral("input 2"), QStringLiteral("mute on")}));
  QVERIFY(link.waitResults(t, 3));
  QCOMPARE(known(), (QStringList{QStringLiteral("power"), QStringLiteral("input"), QStringLiteral("mute")}));
  QCOMPARE(link.set->state().lastCommand, QStringLiteral("mute on"));
  QCOMPARE(link.set->state().lastOutcome, QStringLiteral("ok"));
  QVERIFY(link.set->state().reason.isEmpty());

  const quint64 off = link.set->submit(job({QStringLiteral("power off")}));
  QVERIFY(link.waitResults(off, 1));
  // Switching off forgets the rest: input and mute were known until now, and only power is left.
  QCOMPARE(known(), QStringList{QStringLiteral("power")});
  QCOMPARE(link.set->state().acknowledged.value(QStringLiteral("power")).toString(), QStringLiteral("off"));

  const quint64 on = link.set->submit(job({QStringLiteral("power on"), QStringLiteral("volume 30")}));
  QVERIFY(link.waitResults(on, 2));
  // Switching on again does not bring the old input and mute back; only what was acknowledged
  // since then counts.
  QCOMPARE(known(), (QStringList{QStringLiteral("power"), QStringLiteral("volume")}));

  // Gone, and why is in the state; back (in standby), nothing is known.
  QVERIFY(m_sim->waitForExit(3000));
  // This link runs on real timers, so QTRY_COMPARE is enough to let it notice the hang-up.
  QTRY_COMPARE(link.set->state().link, QStringLiteral("closed"));
  QVERIFY(!link.set->state().reason.isEmpty());
  QCOMPARE(link.set->state().json().value(QStringLiteral("reason")).toString(), link.set->state().reason);
  // Started without --hangup-after this time, so the line stays up for the last comparisons.
  QVERIFY2(m_sim->start({QStringLiteral("--no-pacing")}), qPrintable(m_sim->diagnostics()));
  QVERIFY(link.waitOnline(true, 6000));
  QTRY_COMPARE(link.set->state().link, QStringLiteral("ready"));
  QCOMPARE(known(), QStringList{});
  QVERIFY(link.set->state().json().value(QStringLiteral("reason")).isNull());
}

void tst_setlink::stopAnswersPendingNotOpen()
{
  const QString port =
      startSim({QStringLiteral("--no-pacing"), QStringLiteral("--delay"), QStringLiteral("300")}, false);
  QVERIFY(!port.isEmpty());
  Link link(port, {.pollSeconds = 0});
  link.set->start();
  QVERIFY(link.waitOnline());
  const quint64 a = link.set->submit(job({QStringLiteral("power on"), QStringLiteral("mute on")}));
  const quint64 b = link.set->submit(job({QStringLiteral("mute off")}));
  // Long enough for "power on" to be written, and well short of the 300 ms its answer takes:
  // stop() comes while the command is on the line.
  QTest::qWait(50);
  const int changes = link.stateChanges;
  link.set->stop();
  // Told before stop() returns: the bridge publishes it and disconnects.
  QCOMPARE(link.stateChanges, changes + 1);
  // The written command is reported as not-open here too, unlike handOver(), which reports it as
  // no-reply. The rest of its job is skipped.
  QCOMPARE(link.outcomes(a), (QStringList{QStringLiteral("not-open"), QStringLiteral("skipped")}));
  QCOMPARE(link.outcomes(b), QStringList{QStringLiteral("not-open")});
  QCOMPARE(link.set->state().link, QStringLiteral("stopped"));
  QVERIFY(!link.set->online());
  const quint64 after = link.set->submit(job({QStringLiteral("mute off")}));
  // A stopped link still takes a job, and still answers it from the event loop and not inside
  // submit().
  QVERIFY(link.results[after].empty());
  QVERIFY(link.waitResults(after, 1, 500));
  QCOMPARE(link.outcomes(after), QStringList{QStringLiteral("not-open")});
  // Outlasts the 300 ms delay, so the late answer to "power on" has come by now and must not have
  // set off another frame.
  QTest::qWait(500);
  QCOMPARE(framesOf(m_sim->log()), (QStringList{kCheck, QStringLiteral("POWR1")}));
}

void tst_setlink::handOverReportsTheWrittenCommand()
{
  const QString port =
      startSim({QStringLiteral("--no-pacing"), QStringLiteral("--delay"), QStringLiteral("300")}, false);
  QVERIFY(!port.isEmpty());
  // While "power on" is on the line, "mute on" and "mute off" wait. Two more commands would make 4
  // against a limit of 3, so the later job is refused as a whole, though one of its commands would
  // have fitted.
  Link link(port, {.pollSeconds = 0, .queueLimit = 3});
  link.set->start();
  QVERIFY(link.waitOnline());
  const quint64 a = link.set->submit(job({QStringLiteral("power on"), QStringLiteral("mute on")}));
  const quint64 b = link.set->submit(job({QStringLiteral("mute off")}));
  // Two frames, the check and POWR1: from here on it is certain that the command has reached the
  // set.
  QVERIFY(m_sim->waitForLog(2));
  // Answered busy from the event loop, which has not run yet.
  const quint64 busy = link.set->submit(job({QStringLiteral("surround on"), QStringLiteral("surround off")}));
  const std::vector<SetLink::Waiting> waiting = link.set->handOver(QStringLiteral("restarted by a reload"));
  // Every answer of its own before it returns; the written one as written.
  QCOMPARE(link.outcomes(a), (QStringList{QStringLiteral("no-reply"), QStringLiteral("skipped")}));
  // It was sent once and its answer was not waited for, so the result has to say that the set may
  // have acted on it: no-reply with one transmission, not not-open.
  QCOMPARE(link.results[a][0].transmissions, 1);
  QCOMPARE(link.results[a][0].frame.trimmed(), QStringLiteral("POWR1"));
  QCOMPARE(link.results[a][0].diagnosis.reason, QStringLiteral("restarted by a reload"));
  QCOMPARE(link.outcomes(busy), (QStringList{QStringLiteral("busy"), QStringLiteral("busy")}));
  // The one that waited is handed over, and never answered here.
  QCOMPARE(waiting.size(), std::size_t{1});
  // The ticket comes along with the requests, so the job can still be answered under the number
  // its sender was given.
  QCOMPARE(waiting[0].ticket, b);
  QCOMPARE(waiting[0].requests.size(), std::size_t{1});
  QCOMPARE(waiting[0].requests[0].words, QStringLiteral("mute off"));
  QCOMPARE(link.set->state().link, QStringLiteral("stopped"));
  QVERIFY(!link.set->online());
  // Twice the answer delay. Neither a late reply nor the event loop may add a result for the job
  // handed over, or a second set for the busy one.
  QTest::qWait(600);
  QVERIFY(link.results[b].empty());
  QCOMPARE(link.results[busy].size(), std::size_t{2});
  QCOMPARE(framesOf(m_sim->log()), (QStringList{kCheck, QStringLiteral("POWR1")}));
}

void tst_setlink::closedPortAnswersNotOpen()
{
  // A path with nothing behind it: the port stays closed, is tried again,
  // and every job meanwhile is answered at once with the reason.
  ManualClock clock;
  Link link(m_dir->filePath(QStringLiteral("nothing")), {.pollSeconds = 0}, &clock);
  link.set->start();
  // For a path, the failure is known before start() returns, so there is nothing to wait for.
  QCOMPARE(link.set->state().link, QStringLiteral("closed"));
  const quint64 t = link.set->submit(job({QStringLiteral("power on")}));
  QVERIFY(link.waitResults(t, 1, 500));
  QCOMPARE(link.outcomes(t), QStringList{QStringLiteral("not-open")});
  QVERIFY(!link.results[t][0].diagnosis.reason.isEmpty());
  // The first wait is 1 s, so a line about 2 s shows that the port was tried again and failed
  // again.
  QVERIFY(link.waitLog(QStringLiteral("reopening in 2 s"), 3000));
  QCOMPARE(link.log.filter(QStringLiteral("reopening in 2 s")).size(), 1);
}

void tst_setlink::failedOpenIsLoggedWithItsReason_data()
{
  QTest::addColumn<bool>("network");
  QTest::newRow("device") << false;
  QTest::newRow("server that refuses") << true;
}

void tst_setlink::failedOpenIsLoggedWithItsReason()
{
  // The port comes from the shared MakePort without its probe: start()
  // returns at once, a network port "opening", and the failure is logged
  // with its reason once it is known.
  QFETCH(bool, network);
  QString port = m_dir->filePath(QStringLiteral("nothing"));
  if (network) {
    // Listening for a moment is a way to get a port number that was free just now; leaving the
    // block closes the server again.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    port = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
  } // closed: the port is refused from now on
  Link link(port, {.pollSeconds = 0});
  QElapsedTimer clock;
  clock.start();
  link.set->start();
  // Shows that start() does not wait for the connection attempt; the 500 ms are slack for a busy
  // machine.
  QVERIFY(clock.elapsed() < 500);
  QCOMPARE(link.set->state().link, network ? QStringLiteral("opening") : QStringLiteral("closed"));
  // The start of the expected line, up to the colon. What follows it is the reason.
  const QString failed = QStringLiteral("tv: %1 does not open: ").arg(port);
  QTRY_VERIFY_WITH_TIMEOUT(!link.log.filter(failed).isEmpty(), 5000);
  const QString line = link.log.filter(failed).first();
  // Something has to follow the colon, and it must say more than "does not open" over again.
  QVERIFY2(line.size() > failed.size() && line != failed + QStringLiteral("does not open"), qPrintable(line));
}

// Sets up an application object without a display, which is enough for the timers, sockets and
// notifiers used here.
QTEST_GUILESS_MAIN(tst_setlink)
#include "tst_setlink.moc"
