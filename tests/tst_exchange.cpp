// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// One command's exchange, the rule telvaroctl and the service share, on an
// in-memory serial control and a reply timer the test runs out by hand: no
// process, no event loop, no real time.

#include "Exchange.h"
#include "support/FakeCommControl.h"
#include "support/HandTimer.h"

#include <QSignalSpy>
#include <QtTest>

#include <optional>

using telvaro::remote::Exchange;
using telvaro::remote::Outcome;
using telvaro::remote::Request;
using telvaro::remote::Result;

// Lets the data table hold an Outcome as a column type, for addColumn and QFETCH below. It has to
// stand outside every namespace and before the first use.
Q_DECLARE_METATYPE(telvaro::remote::Outcome)

namespace {

// Turns command words as an operator would type them into a Request. The split is on each single
// space, so a doubled space would hand an empty word to the parser. A command that does not parse
// stops the whole test program, not just one row, so callers need no check of their own.
Request request(const QString& words)
{
  QString error;
  const auto r = telvaro::remote::ParseRequest(words.split(QLatin1Char(' ')), &error);
  if (!r)
    qFatal("bad test command %s: %s", qPrintable(words), qPrintable(error));
  return *r;
}

// An exchange on a control whose port 1 is open, with everything it tells kept.
struct Rig {
  explicit Rig(int resends = telvaro::kMaxResends)
      : exchange(engine, comm, address(), telvaro::ResendRule{std::chrono::milliseconds(100), resends})
  {
    // The results of selecting and opening the port are dropped here, so a failure would only show
    // later, in a test's own comparisons.
    comm.usablePorts = {1};
    (void)comm.setCommPort(1);
    (void)comm.setPortOpen(true);
    QObject::connect(&exchange, &Exchange::finished, [this](const Result& r) { results.push_back(r); });
    QObject::connect(&exchange, &Exchange::warning, [this](const QString& w) { warnings << w; });
    // Keeps the notes of outgoing traffic only. A first transmission is traced too, so the number
    // of notes can be compared with the number of transmissions.
    QObject::connect(&exchange, &Exchange::traced, [this](char direction, const QString&, const QString& note) {
      if (direction == '>')
        sendNotes << note;
    });
  }
  static telvaro::remote::PortAddress address()
  {
    telvaro::remote::PortAddress a;
    a.name = QStringLiteral("COM1");
    a.device = QStringLiteral("fake");
    return a;
  }
  // The frames written since the last call, one per transmission.
  QStringList frames()
  {
    // The control collects everything written as one string with a carriage return after each
    // frame. Skipping empty parts drops the piece behind the last one: "MUTE1   " sent twice gives
    // two entries, padding included.
    QStringList out = comm.written.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    comm.written.clear();
    return out;
  }
  // The frame has left; no answer.
  void silence()
  {
    // While resends remain, the next transmission is already in comm.written when this returns,
    // since nothing here waits for an event loop.
    comm.raise(telvaro::serial::NotifySend);
    timer.runOut();
  }

  // The order of these members matters: they are built from top to bottom, the engine takes the
  // control and the timer, and the exchange takes the engine and the control.
  FakeCommControl comm;
  HandTimer timer;
  telvaro::LinkEngine engine{comm, timer};
  Exchange exchange;
  std::vector<Result> results;
  QStringList warnings;
  QStringList sendNotes;
};

} // namespace

// Every test function, and every data row, builds a Rig of its own, so no count, frame or warning
// carries over from one case to the next.
class tst_exchange : public QObject {
  Q_OBJECT

private slots:
  void outcomes_data();
  void outcomes();
  void lostLineEndsAtOnce();
  void volumeStep_data();
  void volumeStep();
  void lineErrorsAreCountedPerKind();
  void chatterBetweenCommandsAnswersNothing();
};

// The expected transmissions are the first one plus one for each time-out that still has a resend
// left. With 3 resends, 2 silences give 1 + 2 = 3; 4 silences give only 1 + 3 = 4, because the
// fourth time-out ends the command instead of sending again.
void tst_exchange::outcomes_data()
{
  QTest::addColumn<int>("resends");
  QTest::addColumn<int>("silences");   // time-outs before the answer
  QTest::addColumn<QString>("answer"); // none: never answered
  QTest::addColumn<Outcome>("outcome");
  QTest::addColumn<QString>("reply");
  QTest::addColumn<int>("transmissions");

  QTest::newRow("answered at once") << 3 << 0 << QStringLiteral("OK\r") << Outcome::Positive << QStringLiteral("OK")
                                    << 1;
  QTest::newRow("answered after two resends")
      << 3 << 2 << QStringLiteral("OK\r") << Outcome::Positive << QStringLiteral("OK") << 3;
  QTest::newRow("answered at the last resend")
      << 3 << 3 << QStringLiteral("OK\r") << Outcome::Positive << QStringLiteral("OK") << 4;
  QTest::newRow("never answered") << 3 << 4 << QString() << Outcome::NoReply << QString() << 4;
  QTest::newRow("no resends allowed") << 0 << 1 << QString() << Outcome::NoReply << QString() << 1;
  // A refusal is an answer: it ends the command at once, although all three resends are still
  // unused.
  QTest::newRow("refused") << 3 << 0 << QStringLiteral("ERR\r") << Outcome::Negative << QStringLiteral("ERR") << 1;
  QTest::newRow("refused after a resend")
      << 3 << 1 << QStringLiteral("ERR\r") << Outcome::Negative << QStringLiteral("ERR") << 2;
}

void tst_exchange::outcomes()
{
  QFETCH(int, resends);
  QFETCH(int, silences);
  QFETCH(QString, answer);
  QFETCH(Outcome, outcome);
  QFETCH(QString, reply);
  QFETCH(int, transmissions);

  Rig rig(resends);
  rig.exchange.start(request(QStringLiteral("mute on")));
  for (int i = 0; i < silences; ++i)
    rig.silence();
  if (!answer.isEmpty()) {
    rig.comm.raise(telvaro::serial::NotifySend);
    rig.comm.receive(answer);
  }
  QCOMPARE(rig.results.size(), std::size_t{1});
  const Result& r = rig.results.front();
  QCOMPARE(r.outcome, outcome);
  QCOMPARE(r.reply, reply);
  QCOMPARE(r.transmissions, transmissions);
  QCOMPARE(r.frame, QStringLiteral("MUTE1   "));
  // Each transmission the same frame, the resends counted in the trace.
  QCOMPARE(rig.frames(), QStringList(transmissions, QStringLiteral("MUTE1   ")));
  QCOMPARE(rig.sendNotes.size(), transmissions);
  // The first transmission is not a resend, hence the minus one: three transmissions with three
  // resends allowed end with "resend 2 of 3".
  if (transmissions > 1)
    QCOMPARE(rig.sendNotes.last(), QStringLiteral("resend %1 of %2").arg(transmissions - 1).arg(resends));
  QVERIFY(!rig.exchange.active());
  QVERIFY(!rig.timer.running());
  // Given up: nothing queued behind a stopped output reaches the set later.
  QCOMPARE(rig.comm.outputClears, outcome == Outcome::NoReply ? 1 : 0);

  // Done: a late time-out or answer changes nothing.
  rig.timer.runOut();
  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.results.size(), std::size_t{1});
  QVERIFY(rig.frames().isEmpty());
}

void tst_exchange::lostLineEndsAtOnce()
{
  Rig rig;
  rig.exchange.start(request(QStringLiteral("power on")));
  rig.silence(); // one resend out
  rig.comm.loseLine();
  QCOMPARE(rig.results.size(), std::size_t{1});
  const Result& r = rig.results.front();
  QCOMPARE(r.outcome, Outcome::LineLost);
  // The first frame and the resend after the one silence; the loss itself adds none.
  QCOMPARE(r.transmissions, 2);
  QVERIFY(!r.diagnosis.reason.isEmpty());
  QVERIFY(!rig.timer.running());
  // No resend can reach the set: none is tried.
  rig.timer.runOut();
  QCOMPARE(rig.frames().size(), 2);
  QCOMPARE(rig.results.size(), std::size_t{1});
}

// A step is worked out from the volume read back and held within 0 to 60: 2 - 3 = -1 becomes 0,
// sent as two digits "00", and 58 + 10 = 68 becomes 60. Only a step that had to be held back gives
// a warning.
void tst_exchange::volumeStep_data()
{
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("readBack");
  QTest::addColumn<QString>("setFrame");
  QTest::addColumn<int>("volume");
  QTest::addColumn<bool>("warned");
  QTest::newRow("+5 from 20") << QStringLiteral("volume +5") << QStringLiteral("20\r") << QStringLiteral("VOLM25  ")
                              << 25 << false;
  QTest::newRow("-3 from 2: taken as 0") << QStringLiteral("volume -3") << QStringLiteral("2\r")
                                         << QStringLiteral("VOLM00  ") << 0 << true;
  QTest::newRow("+10 from 58: taken as 60")
      << QStringLiteral("volume +10") << QStringLiteral("58\r") << QStringLiteral("VOLM60  ") << 60 << true;
}

void tst_exchange::volumeStep()
{
  QFETCH(QString, command);
  QFETCH(QString, readBack);
  QFETCH(QString, setFrame);
  QFETCH(int, volume);
  QFETCH(bool, warned);

  Rig rig;
  rig.exchange.start(request(command));
  // The frame sets an absolute volume, so a step first has to ask for the current one. Taking the
  // frames here also empties the record, which leaves only the set command for the comparison
  // further down.
  QCOMPARE(rig.frames(), QStringList{QStringLiteral("VOLM??  ")});
  rig.comm.receive(readBack);
  // The second half in the same exchange, with a count of its own.
  QVERIFY(rig.results.empty());
  QVERIFY(rig.exchange.active());
  rig.silence();
  QCOMPARE(rig.frames(), QStringList(2, setFrame));
  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.results.size(), std::size_t{1});
  const Result& r = rig.results.front();
  QCOMPARE(r.outcome, Outcome::Positive);
  QCOMPARE(r.frame, setFrame);
  QCOMPARE(r.volume, std::optional<std::int16_t>(static_cast<std::int16_t>(volume)));
  // The set command and its one resend. The query before it is not counted, or this would be 3.
  QCOMPARE(r.transmissions, 2);
  QCOMPARE(rig.warnings.size(), warned ? 1 : 0);
  if (warned)
    QVERIFY2(rig.warnings.first().endsWith(QStringLiteral("taken as %1").arg(volume)),
             qPrintable(rig.warnings.first()));
}

void tst_exchange::lineErrorsAreCountedPerKind()
{
  Rig rig;
  rig.exchange.start(request(QStringLiteral("mute on")));
  for (int i = 0; i < 1000; ++i)
    rig.comm.raise(telvaro::serial::ErFrame);
  rig.comm.raise(telvaro::serial::ErParity);
  QVERIFY(rig.warnings.isEmpty()); // told when the command ends, not one by one
  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.results.size(), std::size_t{1});
  QCOMPARE(rig.results.front().outcome, Outcome::Positive); // the reply is not disturbed
  // Repeats of one kind are folded into a single warning with their number; an error that came
  // once carries no number.
  QCOMPARE(rig.warnings, (QStringList{QStringLiteral("COM1: mute on: line error: framing error (x 1000)"),
                                      QStringLiteral("COM1: mute on: line error: parity error")}));
}

void tst_exchange::chatterBetweenCommandsAnswersNothing()
{
  Rig rig;
  // A spy of its own, because the Rig keeps only the notes of sent frames and this test looks at a
  // received one.
  QSignalSpy traced(&rig.exchange, &Exchange::traced);
  QVERIFY(traced.isValid());
  rig.comm.receive(QStringLiteral("OK\r"));
  QVERIFY(rig.results.empty());
  QCOMPARE(traced.count(), 1);
  QCOMPARE(traced.at(0).at(2).toString(), QStringLiteral("not awaited: ignored"));
  // The next command still waits for its own answer.
  rig.exchange.start(request(QStringLiteral("mute on")));
  // Had the earlier "OK" been kept, it would have finished this command already.
  QVERIFY(rig.results.empty());
  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.results.size(), std::size_t{1});
}

QTEST_GUILESS_MAIN(tst_exchange)
#include "tst_exchange.moc"
