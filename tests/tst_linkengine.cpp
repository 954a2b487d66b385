// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The rules of the line that the window, telvaroctl and the service share,
// on an in-memory serial control and a reply timer the test runs out by
// hand: no window, no event loop, no real time.

#include "LinkEngine.h"
#include "support/FakeCommControl.h"
#include "support/HandTimer.h"

#include <QSignalSpy>
#include <QtTest>

using telvaro::CommandCells;
using telvaro::LinkEngine;
using telvaro::errors::MessageCode;

namespace {

// Takes exactly c.size() characters and never looks for the terminator, so a shorter literal would
// be read past its end. Commands are therefore padded: "MUTE1" needs three trailing blanks. A
// padding cell holds a space and is written out, unlike the empty cells of a default CommandCells.
CommandCells cells(const char* eight)
{
  CommandCells c;
  for (std::size_t i = 0; i < c.size(); ++i)
    c[i] = QString(QLatin1Char(eight[i]));
  return c;
}

// An engine on a control whose port 1 opens.
struct Line {
  // Members are initialised in this order and destroyed in reverse: the engine is built from the
  // control and the timer, and the spies take the engine's address, so neither group can move up.
  FakeCommControl comm;
  HandTimer timer;
  LinkEngine engine{comm, timer};
  QSignalSpy sendDone{&engine, &LinkEngine::sendDone};
  QSignalSpy answered{&engine, &LinkEngine::answered};
  QSignalSpy timedOut{&engine, &LinkEngine::timedOut};
  Line()
  {
    // The port is only selected here. It is opened by the first frame, which lets a test still set
    // heldPorts or failWriteAfter before sending.
    comm.usablePorts = {1};
    (void)comm.setCommPort(1);
  }
  // A spy that could not connect stays at count 0, so a check for "no signal" would pass for the
  // wrong reason.
  [[nodiscard]] bool valid() const { return sendDone.isValid() && answered.isValid() && timedOut.isValid(); }
};

} // namespace

// Lets a MessageCode be taken back out of the QVariant a spy records. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(MessageCode)

class tst_linkengine : public QObject {
  Q_OBJECT

private slots:
  // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row,
  // with a fresh Line each time.
  void framesGoCellByCell_data();
  void framesGoCellByCell();
  void resendsRepeatTheFrameAskedFor();
  void resendsAreCountedAndGivenUp();
  void replyTimeRunsFromTheWriteAndFromSending();
  void unwrittenFramesCountAsSent_data();
  void unwrittenFramesCountAsSent();
  void repliesAreCollectedAndBounded();
  void oneNegativeReplyPerFrame();
  void lineErrorsBecomeMessageCodes_data();
  void lineErrorsBecomeMessageCodes();
  void lostLineIsTold();
};

void tst_linkengine::framesGoCellByCell_data()
{
  QTest::addColumn<CommandCells>("frame");
  QTest::addColumn<QStringList>("writes");
  // Each cell is a write of its own, trailing blanks included, and the carriage return is the
  // ninth.
  QTest::newRow("eight cells") << cells("MUTE1   ")
                               << QStringList{QStringLiteral("M"), QStringLiteral("U"), QStringLiteral("T"),
                                              QStringLiteral("E"), QStringLiteral("1"), QStringLiteral(" "),
                                              QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("\r")};
  // What a resend sends before the first frame: a lone carriage return.
  QTest::newRow("empty cells") << CommandCells{} << QStringList{QStringLiteral("\r")};
}

void tst_linkengine::framesGoCellByCell()
{
  QFETCH(CommandCells, frame);
  QFETCH(QStringList, writes);
  Line line;
  QSignalSpy shown(&line.engine, &LinkEngine::cellsWritten);
  QVERIFY(shown.isValid());
  QVERIFY(line.engine.send(frame));
  QCOMPARE(line.comm.writes, writes);
  QCOMPARE(line.comm.opens, 1); // a frame opens the port it needs
  QCOMPARE(line.comm.flushes, 1);
  QCOMPARE(line.engine.lastWritten(), frame);
  QCOMPARE(line.engine.framesWritten(), 1U);
  QCOMPARE(shown.count(), 1);
  // The signal carries the text without its closing carriage return; for the empty frame that
  // leaves an empty string.
  QCOMPARE(shown.at(0).at(0).toString(), writes.join(QString()).chopped(1));
}

void tst_linkengine::resendsRepeatTheFrameAskedFor()
{
  Line line;
  QVERIFY(line.engine.send(cells("POWR1   ")));
  // The next frame fails after three cells: what was written last is now a
  // mix of the two, but a resend must repeat the frame asked for.
  line.comm.failWriteAfter = static_cast<int>(line.comm.writes.size()) + 3;
  // The limit counts all writes since the start: nine from the first frame plus three makes 12, so
  // V, O and L pass and the fourth cell fails.
  QVERIFY(!line.engine.send(cells("VOLM??  ")));
  // Cells are recorded as they are written: VOL replaces POW, while R1 and the blanks remain from
  // the first frame.
  QCOMPARE(line.engine.lastWritten(), cells("VOLR1   "));
  line.comm.failWriteAfter = -1;
  // Drops the output of both earlier frames, so that the comparison sees the resend alone.
  line.comm.written.clear();
  QVERIFY(line.engine.resend());
  QCOMPARE(line.comm.written, QStringLiteral("VOLM??  \r"));
}

void tst_linkengine::resendsAreCountedAndGivenUp()
{
  Line line;
  QVERIFY(line.engine.send(cells("MUTE1   ")));
  QVERIFY(line.engine.resend());
  QVERIFY(line.engine.resend());
  QCOMPARE(line.engine.resends(), 2);
  line.engine.giveUp();
  QCOMPARE(line.engine.resends(), 0);
  QCOMPARE(line.comm.outputClears, 1); // nothing stale goes out later
  // Brings the count back to 1, so the 0 checked after the next send comes from that send and not
  // from giveUp.
  QVERIFY(line.engine.resend());
  QVERIFY(line.engine.send(cells("MUTE0   ")));
  QCOMPARE(line.engine.resends(), 0); // a new frame, a new count
}

void tst_linkengine::replyTimeRunsFromTheWriteAndFromSending()
{
  Line line;
  QVERIFY(line.valid());
  QVERIFY(line.engine.send(cells("MUTE1   ")));
  QCOMPARE(line.timer.restarts, 1);
  QVERIFY(line.engine.sendUnconfirmed());
  line.comm.raise(telvaro::serial::NotifySend);
  QCOMPARE(line.timer.restarts, 2); // the frame has left: the whole time again
  QCOMPARE(line.sendDone.count(), 1);
  // The flag is true only between the write and the completion; it decides whether a completion
  // restarts the timer.
  QVERIFY(!line.engine.sendUnconfirmed());
  // A second completion for the same frame restarts nothing.
  line.comm.raise(telvaro::serial::NotifySend);
  QCOMPARE(line.timer.restarts, 2);
  QCOMPARE(line.sendDone.count(), 2);
  line.timer.runOut();
  QCOMPARE(line.timedOut.count(), 1);
  // The frame was already confirmed, so running out of time reports timedOut alone and adds no
  // completion.
  QCOMPARE(line.sendDone.count(), 2);
}

void tst_linkengine::unwrittenFramesCountAsSent_data()
{
  QTest::addColumn<QString>("how");
  QTest::newRow("the port does not open") << QStringLiteral("open");
  QTest::newRow("a write fails") << QStringLiteral("write");
  QTest::newRow("queued output is lost") << QStringLiteral("lost");
  QTest::newRow("the output never leaves") << QStringLiteral("stopped");
}

void tst_linkengine::unwrittenFramesCountAsSent()
{
  QFETCH(QString, how);
  Line line;
  QVERIFY(line.valid());
  if (how == QLatin1String("open"))
    line.comm.heldPorts = {1};
  if (how == QLatin1String("write"))
    line.comm.failWriteAfter = 4;
  // send reports only whether every write was accepted. Output lost or stuck afterwards still
  // returns true, and the failure shows up later.
  const bool whole = line.engine.send(cells("POWR1   "));
  QCOMPARE(whole, how == QLatin1String("lost") || how == QLatin1String("stopped"));
  if (how == QLatin1String("lost"))
    line.comm.loseOutput();
  if (how == QLatin1String("stopped"))
    line.timer.runOut();
  // Sent and unanswered: the completion comes, the timer runs from the write.
  QCOMPARE(line.sendDone.count(), 1);
  // Only the write started the timer. A completion that stands in for a missing one does not
  // restart it, whereas NotifySend would have made this 2.
  QCOMPARE(line.timer.restarts, 1);
  QVERIFY(!line.engine.sendUnconfirmed());
  // With the output stuck, one expiry does both jobs: it completes the frame and reports the
  // timeout.
  QCOMPARE(line.timedOut.count(), how == QLatin1String("stopped") ? 1 : 0);
  if (how != QLatin1String("stopped")) {
    // In the other three cases the frame is already completed but its reply time is still running.
    line.timer.runOut();
    QCOMPARE(line.sendDone.count(), 1); // once for the frame
    QCOMPARE(line.timedOut.count(), 1);
  }
}

void tst_linkengine::repliesAreCollectedAndBounded()
{
  Line line;
  QVERIFY(line.valid());
  QSignalSpy parsed(&line.engine, &LinkEngine::replyParsed);
  QVERIFY(parsed.isValid());
  QVERIFY(line.engine.send(cells("VOLM??  ")));
  line.comm.receive(QStringLiteral("2"));
  // Without a carriage return there is no reply yet; the characters wait in the buffer and join
  // the next ones, "2" and "5\r" giving "25".
  QCOMPARE(line.answered.count(), 0);
  QCOMPARE(line.engine.rxBuffer(), QStringLiteral("2"));
  line.comm.receive(QStringLiteral("5\r"));
  QCOMPARE(line.answered.count(), 1);
  QCOMPARE(line.answered.at(0).at(0).toBool(), true);
  QCOMPARE(line.engine.lastReply(), QStringLiteral("25"));
  QCOMPARE(line.engine.rxBuffer(), QString());
  QCOMPARE(parsed.count(), 1);

  // A peer that never ends its line cannot grow the buffer without limit.
  for (int i = 0; i < 100; ++i) {
    line.comm.receive(QString(1000, QLatin1Char('x')));
    // Checked after every thousand characters, so the limit must hold throughout and not just at
    // the end.
    QVERIFY(line.engine.rxBuffer().size() <= telvaro::kReplyBufferLimit);
  }
  // Drops the leftover x characters, which would otherwise stand in front of the OK.
  line.engine.discardInput();
  line.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(line.engine.lastReply(), QStringLiteral("OK"));
}

void tst_linkengine::oneNegativeReplyPerFrame()
{
  Line line;
  QVERIFY(line.valid());
  QSignalSpy parsed(&line.engine, &LinkEngine::replyParsed);
  QVERIFY(parsed.isValid());
  QVERIFY(line.engine.send(cells("MUTE1   ")));
  line.comm.receive(QStringLiteral("ERR\r"));
  line.comm.receive(QStringLiteral("noise\r"));
  line.comm.receive(QStringLiteral("OK\r"));
  line.comm.receive(QStringLiteral("ERR\r"));
  QCOMPARE(parsed.count(), 4); // every reply is shown
  // Of the four replies, the first ERR and the OK are passed on. The noise and the second ERR are
  // not, and an earlier negative reply does not block a positive one.
  QCOMPARE(line.answered.count(), 2);
  QCOMPARE(line.answered.at(0).at(0).toBool(), false);
  QCOMPARE(line.answered.at(1).at(0).toBool(), true);
  // A new frame lifts the block, so its first ERR is reported again.
  QVERIFY(line.engine.send(cells("MUTE0   ")));
  line.comm.receive(QStringLiteral("ERR\r"));
  QCOMPARE(line.answered.count(), 3);
}

void tst_linkengine::lineErrorsBecomeMessageCodes_data()
{
  // Both columns are plain int so that -1 can mean that no error is expected.
  QTest::addColumn<int>("notification");
  QTest::addColumn<int>("code"); // -1: none
  const QList<std::pair<int, MessageCode>> errors{
      {1001, MessageCode::Break},      {1002, MessageCode::CtsTimeout},     {1003, MessageCode::DsrTimeout},
      {1004, MessageCode::Framing},    {1006, MessageCode::Overrun},        {1007, MessageCode::CdTimeout},
      {1008, MessageCode::RxOverflow}, {1009, MessageCode::Parity},         {1010, MessageCode::TxFull},
      {1011, MessageCode::Dcb},        {1005, MessageCode::OtherLineError}, {4711, MessageCode::OtherLineError}};
  // 1005 lies among the numbers with codes of their own, yet shares the fallback with the unknown
  // 4711.
  for (const auto& [number, code] : errors)
    QTest::addRow("%d", number) << number << static_cast<int>(code);
  for (const int quiet : {3, 4, 5, 6, 7})
    QTest::addRow("%d, not an error", quiet) << quiet << -1;
}

void tst_linkengine::lineErrorsBecomeMessageCodes()
{
  QFETCH(int, notification);
  QFETCH(int, code);
  Line line;
  QSignalSpy errors(&line.engine, &LinkEngine::lineError);
  QVERIFY(errors.isValid() && line.valid());
  line.engine.discardInput();
  line.comm.raise(notification);
  QCOMPARE(errors.count(), code < 0 ? 0 : 1);
  // The list is empty when no error is expected, so at(0) may be read only here, after the count
  // was checked.
  if (code >= 0)
    QCOMPARE(static_cast<int>(errors.at(0).at(0).value<MessageCode>()), code);
  // Nothing else changes.
  QCOMPARE(line.sendDone.count() + line.answered.count() + line.timedOut.count(), 0);
}

void tst_linkengine::lostLineIsTold()
{
  Line line;
  QSignalSpy lost(&line.engine, &LinkEngine::lineLost);
  QVERIFY(lost.isValid());
  // Reported even though no frame was sent and the port was never opened by one.
  line.comm.loseLine();
  QCOMPARE(lost.count(), 1);
}

// Creates a core application without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(tst_linkengine)

#include "tst_linkengine.moc"
