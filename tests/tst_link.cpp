// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The link state machine on its own, built as the window builds it: every
// (state, event) cell, the connect request, the resends and the replies,
// with the reply timer run out by hand and the boxes' texts recorded.

#include "support/ConnectSequence.h"
#include "support/LinkRig.h"

#include <QtTest>

using namespace telvaro;
using M = errors::MessageCode;

Q_DECLARE_METATYPE(telvaro::LinkStateValue)
Q_DECLARE_METATYPE(telvaro::EventBit)

namespace {

CommandCells cellsOf(const char* text)
{
  CommandCells cells;
  SplitChars(cells, QString::fromLatin1(text));
  return cells;
}

struct Rig : LinkRig {
  // What the set-up button does with the first listed port picked.
  void pickAndSetUp() { machine.ConnectRequest(QStringLiteral("COM 1")); }
  // Commit the first listed port and answer the connect sequence.
  void connect(const QString& volumeReply = QStringLiteral("25\r"))
  {
    pickAndSetUp();
    AnswerConnectSequence(*this, volumeReply);
  }
};

} // namespace

class tst_link : public QObject {
  Q_OBJECT

private slots:
  void stateTable_data();
  void stateTable();
  void pickEventPriority();
  void connectWithNoReplyEndsInDialog14();
  void refusedPortGivesDialog1();
  void cutReplyDroppedAtRecommit();
  void resendsCarryTheFrameAskedFor_data();
  void resendsCarryTheFrameAskedFor();
  void outputLostAfterQueuingCountsAsUnwritten_data();
  void outputLostAfterQueuingCountsAsUnwritten();
  void frameThatNeverLeavesTimesOutFromTheWrite_data();
  void frameThatNeverLeavesTimesOutFromTheWrite();
  void connectOnAPortThatDoesNotOpenGivesDialog1();
  void chatteringLineOpensOneBoxPerFrame();
};

void tst_link::stateTable_data()
{
  QTest::addColumn<LinkStateValue>("state");
  QTest::addColumn<EventBit>("event");
  QTest::addColumn<int>("retry");
  QTest::addColumn<int>("queryMode");
  QTest::addColumn<bool>("timerBefore");
  QTest::addColumn<LinkStateValue>("stateAfter");
  QTest::addColumn<bool>("timerAfter");
  QTest::addColumn<QString>("sent");
  QTest::addColumn<std::optional<M>>("dialog"); // empty: none
  QTest::addColumn<uint>("bitsAfter");
  QTest::addColumn<int>("queryAfter");
  QTest::addColumn<int>("retryAfter");

  const QString none;
  const QString resend = QStringLiteral("MUTE1   \r"); // LastCommand before each row
  const QString powerOn = QStringLiteral("POWR1   \r");
  const QString query = QStringLiteral("VOLM??  \r");
  auto row = [](const char* tag, LinkStateValue s, EventBit e, int retry, int q, bool tb, LinkStateValue sa, bool ta,
                const QString& sent, std::optional<M> dialog, uint bits, int qa, int ra) {
    QTest::newRow(tag) << s << e << retry << q << tb << sa << ta << sent << dialog << bits << qa << ra;
  };
  // EvSendDone: the reply timer starts; the link awaits, except while connecting before the read-back.
  row("stopped/send done", StateStopped, EvSendDone, 0, 0, false, StateStopped, true, none, {}, 0, 0, 0);
  row("stopped/send done, querying", StateStopped, EvSendDone, 0, 1, false, StateAwaiting, true, none, {}, 0, 1, 0);
  row("running/send done", StateRunning, EvSendDone, 0, 0, false, StateAwaiting, true, none, {}, 0, 0, 0);
  row("awaiting/send done", StateAwaiting, EvSendDone, 0, 0, false, StateAwaiting, true, none, {}, 0, 0, 0);
  row("fault/send done", StateFault, EvSendDone, 0, 0, false, StateAwaiting, true, none, {}, 0, 0, 0);
  // EvReplyNg
  row("stopped/negative", StateStopped, EvReplyNg, 0, 0, true, StateStopped, false, none, M::NegativeReply, 0, 0, 0);
  row("running/negative", StateRunning, EvReplyNg, 0, 0, true, StateRunning, true, none, {}, 0, 0, 0);
  row("awaiting/negative", StateAwaiting, EvReplyNg, 0, 0, true, StateFault, false, none, M::NegativeReply, 0, 0, 0);
  row("fault/negative", StateFault, EvReplyNg, 0, 0, true, StateFault, true, none, {}, 0, 0, 0);
  // EvReplyTimeout: resend while fewer than three resends, then the dialog.
  row("stopped/timeout, retry 0", StateStopped, EvReplyTimeout, 0, 0, false, StateStopped, true, resend, {}, 0, 0, 1);
  row("stopped/timeout, retry 2", StateStopped, EvReplyTimeout, 2, 0, false, StateStopped, true, resend, {}, 0, 0, 3);
  row("stopped/timeout, retry 3", StateStopped, EvReplyTimeout, 3, 0, true, StateStopped, false, none,
      M::NoReplyConnecting, 0, 0, 0);
  row("running/timeout", StateRunning, EvReplyTimeout, 0, 0, true, StateRunning, true, none, {}, 0, 0, 0);
  row("awaiting/timeout, retry 0", StateAwaiting, EvReplyTimeout, 0, 0, false, StateAwaiting, true, resend, {}, 0, 0,
      1);
  row("awaiting/timeout, retry 3", StateAwaiting, EvReplyTimeout, 3, 0, true, StateFault, false, none, M::NoReply, 0, 0,
      0);
  row("fault/timeout", StateFault, EvReplyTimeout, 2, 0, true, StateFault, true, none, {}, 0, 0, 2);
  // EvReplyOk
  row("stopped/positive", StateStopped, EvReplyOk, 0, 0, true, StateStopped, false, none, {}, EvQueryVolume, 0, 0);
  row("running/positive", StateRunning, EvReplyOk, 0, 0, true, StateRunning, true, none, {}, 0, 0, 0);
  row("awaiting/positive", StateAwaiting, EvReplyOk, 0, 0, true, StateRunning, false, none, {}, 0, 0, 0);
  row("awaiting/positive, querying", StateAwaiting, EvReplyOk, 0, 1, true, StateRunning, false, none, {}, 0, 0, 0);
  row("fault/positive", StateFault, EvReplyOk, 0, 0, true, StateFault, true, none, {}, 0, 0, 0);
  // EvPortFailed
  row("stopped/port failed", StateStopped, EvPortFailed, 0, 0, true, StateStopped, true, none, M::PortRefused, 0, 0, 0);
  row("running/port failed", StateRunning, EvPortFailed, 0, 0, true, StateStopped, true, none, M::PortRefused, 0, 0, 0);
  row("awaiting/port failed", StateAwaiting, EvPortFailed, 0, 0, true, StateAwaiting, true, none, {}, 0, 0, 0);
  row("fault/port failed", StateFault, EvPortFailed, 0, 0, true, StateStopped, true, none, M::PortRefused, 0, 0, 0);
  // EvPortReady: power on, the timer running for its reply.
  row("stopped/port ready", StateStopped, EvPortReady, 2, 0, false, StateStopped, true, powerOn, {}, 0, 0, 0);
  row("running/port ready", StateRunning, EvPortReady, 0, 0, false, StateStopped, true, powerOn, {}, 0, 0, 0);
  row("awaiting/port ready", StateAwaiting, EvPortReady, 0, 0, true, StateAwaiting, true, none, {}, 0, 0, 0);
  row("fault/port ready", StateFault, EvPortReady, 0, 0, false, StateStopped, true, powerOn, {}, 0, 0, 0);
  // EvQueryVolume
  row("stopped/query volume", StateStopped, EvQueryVolume, 0, 0, true, StateStopped, true, query, {}, 0, 1, 0);
  row("running/query volume", StateRunning, EvQueryVolume, 0, 0, true, StateRunning, true, query, {}, 0, 1, 0);
  row("awaiting/query volume", StateAwaiting, EvQueryVolume, 0, 0, true, StateAwaiting, true, none, {}, 0, 0, 0);
  row("fault/query volume", StateFault, EvQueryVolume, 0, 0, true, StateFault, true, query, {}, 0, 1, 0);
}

void tst_link::stateTable()
{
  QFETCH(LinkStateValue, state);
  QFETCH(EventBit, event);
  QFETCH(int, retry);
  QFETCH(int, queryMode);
  QFETCH(bool, timerBefore);

  Rig rig;
  rig.sender.SendCommand(10); // MUTE1, the frame a resend repeats
  rig.takeWritten();
  rig.machine.RestoreState(state);
  rig.engine.restoreResends(static_cast<std::uint8_t>(retry));
  rig.machine.RestoreQueryMode(queryMode);
  rig.engine.restoreLastReply(QStringLiteral("OK"));
  if (timerBefore)
    rig.timer.restart();
  else
    rig.timer.stop();
  rig.machine.RaiseEvent(event);

  rig.machine.Tick();

  QFETCH(LinkStateValue, stateAfter);
  QFETCH(bool, timerAfter);
  QFETCH(QString, sent);
  QFETCH(std::optional<M>, dialog);
  QFETCH(uint, bitsAfter);
  QFETCH(int, queryAfter);
  QFETCH(int, retryAfter);
  QCOMPARE(rig.machine.LinkState(), stateAfter);
  QCOMPARE(rig.timer.running(), timerAfter);
  QCOMPARE(rig.takeWritten(), sent);
  QCOMPARE(rig.recorder.codes, dialog ? MessageCodes{*dialog} : MessageCodes{});
  QCOMPARE(rig.machine.EventBits().value(), bitsAfter);
  QCOMPARE(rig.machine.QueryMode(), queryAfter);
  QCOMPARE(int(rig.engine.resends()), retryAfter);
  QVERIFY(!rig.machine.StepBusy());
}

void tst_link::pickEventPriority()
{
  Rig rig;
  const QList<EventBit> order{EvSendDone,   EvReplyNg,   EvReplyTimeout, EvReplyOk,
                              EvPortFailed, EvPortReady, EvQueryVolume};
  for (EventBit bit : order)
    rig.machine.RaiseEvent(bit);
  QList<EventBit> picked;
  while (!rig.machine.EventBits().none()) {
    picked << rig.machine.PickEvent();
    rig.machine.DropEvent(picked.last());
  }
  QCOMPARE(picked, order);

  // One event per tick: with the send completion and the reply both pending,
  // the send completion goes first.
  rig.machine.RestoreState(StateRunning);
  rig.machine.RaiseEvent(EvReplyOk);
  rig.machine.RaiseEvent(EvSendDone);
  rig.machine.Tick();
  QCOMPARE(rig.machine.LinkState(), StateAwaiting);
  QCOMPARE(rig.machine.EventBits().value(), uint(EvReplyOk));
  rig.machine.Tick();
  QCOMPARE(rig.machine.LinkState(), StateRunning);
  QVERIFY(rig.machine.EventBits().none());
}

void tst_link::connectWithNoReplyEndsInDialog14()
{
  Rig rig;
  rig.pickAndSetUp();
  rig.tick();
  for (int expiry = 0; expiry < 4; ++expiry) {
    rig.comm.raise(telvaro::serial::NotifySend); // the frame left; no answer comes
    rig.tick();
    QVERIFY(rig.timer.running());
    rig.timer.runOut();
    QVERIFY(!rig.timer.running()); // it stops itself
    rig.tick();
  }
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR1   \r").repeated(4));
  QCOMPARE(rig.recorder.codes, MessageCodes{M::NoReplyConnecting});
  QCOMPARE(rig.machine.LinkState(), StateStopped);
  QCOMPARE(int(rig.engine.resends()), 0);
  QVERIFY(!rig.timer.running());
}

void tst_link::refusedPortGivesDialog1()
{
  Rig rig;
  rig.machine.RestoreState(StateRunning);
  rig.machine.ConnectRequest(QStringLiteral("COM 99"));
  QCOMPARE(rig.machine.LinkState(), StateStopped);
  rig.tick();
  QCOMPARE(rig.recorder.codes, MessageCodes{M::PortRefused});
  QCOMPARE(rig.takeWritten(), QString());
}

void tst_link::cutReplyDroppedAtRecommit()
{
  // The line goes away in the middle of a reply; the port is committed
  // again and the set answers the power-on with "OK": that is the reply,
  // with nothing of the old one in front of it.
  Rig rig;
  rig.connect();
  rig.sender.SendCommand(10);
  rig.comm.receive(QStringLiteral("2"));
  rig.comm.hangUp();
  QCOMPARE(rig.engine.rxBuffer(), QStringLiteral("2"));

  rig.repliesShown.clear();
  rig.machine.ConnectRequest(QStringLiteral("COM 1"));
  rig.tick(); // EvPortReady: POWR1 sent
  QCOMPARE(rig.takeWritten().right(9), QStringLiteral("POWR1   \r"));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.engine.lastReply(), QStringLiteral("OK"));
  QCOMPARE(rig.repliesShown, QStringList{QStringLiteral("OK")});
  rig.tick(2);
  QVERIFY(!rig.recorder.codes.contains(M::NegativeReply));
}

void tst_link::resendsCarryTheFrameAskedFor_data()
{
  QTest::addColumn<bool>("portOpens");   // false: the port does not open at all
  QTest::addColumn<int>("cellsWritten"); // otherwise: the write that fails
  QTest::newRow("port does not open") << false << 0;
  QTest::newRow("write fails after three cells") << true << 3;
}

void tst_link::resendsCarryTheFrameAskedFor()
{
  // Mute goes out and is answered; power-off cannot be written; the device
  // is back before the first resend. The resends repeat power-off, never
  // the mute that LastCommand still holds.
  QFETCH(bool, portOpens);
  QFETCH(int, cellsWritten);
  Rig rig;
  rig.connect();
  rig.tick();
  rig.sender.SendCommand(10);
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick(2);
  QCOMPARE(rig.machine.LinkState(), StateRunning);
  rig.takeWritten();

  if (portOpens) {
    rig.comm.failWriteAfter = static_cast<int>(rig.comm.writes.size()) + cellsWritten;
  } else {
    (void)rig.link.PortControl(telvaro::PortClose);
    rig.comm.usablePorts.clear();
  }
  rig.sender.SendCommand(1);
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR0   ").left(cellsWritten));
  // What was last written: all of mute, or the start of power-off over the rest of it.
  QCOMPARE(rig.engine.lastWritten(), cellsOf(portOpens ? "POWE1   " : "MUTE1   "));
  // The box shows the cells that went out; a frame that never started leaves it.
  QCOMPARE(rig.sentText, portOpens ? QStringLiteral("POW") : QStringLiteral("MUTE1   "));
  rig.tick();
  QCOMPARE(rig.machine.LinkState(), StateAwaiting);

  rig.comm.failWriteAfter = -1;
  rig.comm.usablePorts = {1};
  rig.timer.runOut();
  rig.tick(); // the resend
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR0   \r"));
  QCOMPARE(rig.engine.lastWritten(), cellsOf("POWR0   "));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick();
  QCOMPARE(rig.machine.LinkState(), StateRunning);
  QVERIFY(rig.recorder.codes.isEmpty());
}

void tst_link::outputLostAfterQueuingCountsAsUnwritten_data()
{
  QTest::addColumn<bool>("duringReadBack"); // else: a command on a running link
  QTest::newRow("during the read-back") << true;
  QTest::newRow("running link") << false;
}

void tst_link::outputLostAfterQueuingCountsAsUnwritten()
{
  // The frame was accepted, then the device went away with it still queued:
  // no send completion will come. It is resent like a frame that could not
  // be written at once, and the link ends in the no-reply dialog.
  QFETCH(bool, duringReadBack);
  Rig rig;
  if (duringReadBack) {
    rig.pickAndSetUp();
    rig.tick();
    rig.comm.raise(telvaro::serial::NotifySend);
    rig.tick();
    rig.comm.receive(QStringLiteral("OK\r"));
    rig.tick(2);
    QCOMPARE(rig.machine.QueryMode(), 1);
  } else {
    rig.connect();
    rig.tick();
    rig.sender.SendCommand(10);
  }
  rig.takeWritten();
  rig.comm.hangUp();
  rig.comm.loseOutput();
  rig.tick();
  QCOMPARE(rig.machine.LinkState(), StateAwaiting);
  for (int expiry = 0; expiry < 4; ++expiry) {
    QVERIFY(rig.timer.running());
    rig.timer.runOut();
    rig.tick(2);
  }
  QCOMPARE(rig.recorder.codes, MessageCodes{M::NoReply});
  QCOMPARE(rig.machine.LinkState(), StateFault);
  QCOMPARE(rig.takeWritten(), QString()); // the resends could not be written either
  QVERIFY(!rig.timer.running());
}

void tst_link::frameThatNeverLeavesTimesOutFromTheWrite_data()
{
  QTest::addColumn<bool>("connecting"); // else: a command on a running link
  QTest::addColumn<QString>("frame");
  QTest::addColumn<M>("dialog");
  QTest::addColumn<LinkStateValue>("state");
  QTest::newRow("power-on while connecting")
      << true << QStringLiteral("POWR1   \r") << M::NoReplyConnecting << StateStopped;
  QTest::newRow("command on a running link") << false << QStringLiteral("MUTE1   \r") << M::NoReply << StateFault;
}

void tst_link::frameThatNeverLeavesTimesOutFromTheWrite()
{
  // The line's output is stopped: the frames are queued and no send
  // completion ever comes. Each is resent one time-out after its write, and
  // when the link gives up, what is still queued is thrown away.
  QFETCH(bool, connecting);
  QFETCH(QString, frame);
  QFETCH(M, dialog);
  QFETCH(LinkStateValue, state);
  Rig rig;
  if (connecting) {
    rig.pickAndSetUp();
    rig.tick();
  } else {
    rig.connect();
    rig.tick();
    rig.takeWritten();
    rig.sender.SendCommand(10);
  }
  for (int transmission = 1; transmission <= 4; ++transmission) {
    QCOMPARE(rig.takeWritten(), frame);
    QVERIFY(rig.timer.running());
    QCOMPARE(rig.comm.outputClears, 0);
    rig.timer.runOut();
    rig.tick(2);
  }
  QCOMPARE(rig.recorder.codes, MessageCodes{dialog});
  QCOMPARE(rig.machine.LinkState(), state);
  QCOMPARE(rig.comm.outputClears, 1);
  QCOMPARE(rig.takeWritten(), QString());
  QVERIFY(!rig.timer.running());
}

void tst_link::connectOnAPortThatDoesNotOpenGivesDialog1()
{
  // Another program holds the port: the connect ends at once in the port
  // dialog, without a transmission or a resend.
  Rig rig;
  rig.comm.heldPorts = {1};
  rig.pickAndSetUp();
  rig.tick(3);
  QCOMPARE(rig.recorder.codes, MessageCodes{M::PortRefused});
  QCOMPARE(rig.machine.LinkState(), StateStopped);
  QVERIFY(!rig.timer.running());
  QVERIFY(rig.machine.EventBits().none());
  QCOMPARE(rig.takeWritten(), QString());
  QCOMPARE(rig.sentText, QString());
}

void tst_link::chatteringLineOpensOneBoxPerFrame()
{
  // Something on the port writes lines of its own and never answers.
  const QString chatter = QStringLiteral("$GPGGA,1\r");
  Rig rig;
  rig.pickAndSetUp();
  rig.tick();
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  for (int line = 0; line < 5; ++line) {
    rig.comm.receive(chatter);
    rig.tick(2);
  }
  QCOMPARE(rig.recorder.codes, MessageCodes{M::NegativeReply});
  QVERIFY(rig.machine.EventBits().none());
  QVERIFY(!rig.timer.running());                       // the negative reply ended the wait
  QCOMPARE(rig.replyText, QStringLiteral("$GPGGA,1")); // still shown
  QCOMPARE(rig.machine.LinkState(), StateStopped);

  // The next transmission may be refused once again.
  rig.pickAndSetUp();
  rig.tick();
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR1   \r").repeated(2));
  rig.comm.receive(chatter);
  rig.tick();
  rig.comm.receive(chatter);
  rig.tick();
  QCOMPARE(rig.recorder.codes, (MessageCodes{M::NegativeReply, M::NegativeReply}));
}

QTEST_GUILESS_MAIN(tst_link)
#include "tst_link.moc"
