// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The link state machine and the status display: every (state, event) cell,
// the connect sequence, a request end to end, dialogs opened inside a step.

#include "support/FakeWindow.h"

#include <QMessageBox>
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

struct Rig : FakeWindow {
  explicit Rig(bool realDialogs = false) : FakeWindow({.realDialogs = realDialogs}) {}
  // Commit the first listed port and answer the connect sequence.
  void connect(const QString& volumeReply = QStringLiteral("25\r"))
  {
    QTest::keyClick(ui->cmbCom, Qt::Key_Down);
    form->status().UpdateSetupButton();
    QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
    tick(); // EvPortReady: POWR1 sent
    comm.raise(telvaro::serial::NotifySend);
    tick(); // EvSendDone
    comm.receive(QStringLiteral("OK\r"));
    tick(2); // EvReplyOk, then EvQueryVolume: VOLM?? sent
    comm.raise(telvaro::serial::NotifySend);
    tick(); // EvSendDone: awaiting
    comm.receive(volumeReply);
    tick(); // EvReplyOk: running
  }
};

} // namespace

class tst_link : public QObject {
  Q_OBJECT

private slots:
  void stateTable_data();
  void stateTable();
  void pickEventPriority();
  void connectSequence();
  void connectWithNoReplyEndsInDialog14();
  void refusedPortGivesDialog1();
  void cutReplyDroppedAtRecommit();
  void muteRequestEndToEnd();
  void connectWhileRunningForcesStopped();
  void setupButtonRule();
  void enablePanelWritesNothingWhenUnchanged();
  void unwritableFrameIsTreatedAsUnanswered();
  void failedReadBackDoesNotTakeOkAsVolume_data();
  void failedReadBackDoesNotTakeOkAsVolume();
  void ticksGoOnWhileAStepDialogIsOpen();
  void realReplyTimerFullCycle();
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
  rig.form->commands().SendCommand(10); // MUTE1, the frame a resend repeats
  rig.takeWritten();
  rig.form->linkMachine().RestoreState(state);
  rig.form->engine().restoreResends(static_cast<std::uint8_t>(retry));
  rig.form->linkMachine().RestoreQueryMode(queryMode);
  rig.form->engine().restoreLastReply(QStringLiteral("OK"));
  rig.ui->rxTimer->setEnabled(timerBefore);
  rig.form->linkMachine().RaiseEvent(event);

  rig.form->linkMachine().Tick();

  QFETCH(LinkStateValue, stateAfter);
  QFETCH(bool, timerAfter);
  QFETCH(QString, sent);
  QFETCH(std::optional<M>, dialog);
  QFETCH(uint, bitsAfter);
  QFETCH(int, queryAfter);
  QFETCH(int, retryAfter);
  QCOMPARE(rig.form->linkMachine().LinkState(), stateAfter);
  QCOMPARE(rig.ui->rxTimer->enabled(), timerAfter);
  QCOMPARE(rig.takeWritten(), sent);
  QCOMPARE(rig.recorder.codes, dialog ? MessageCodes{*dialog} : MessageCodes{});
  QCOMPARE(rig.form->linkMachine().EventBits().value(), bitsAfter);
  QCOMPARE(rig.form->linkMachine().QueryMode(), queryAfter);
  QCOMPARE(int(rig.form->engine().resends()), retryAfter);
  QVERIFY(!rig.form->linkMachine().StepBusy());
}

void tst_link::pickEventPriority()
{
  Rig rig;
  const QList<EventBit> order{EvSendDone,   EvReplyNg,   EvReplyTimeout, EvReplyOk,
                              EvPortFailed, EvPortReady, EvQueryVolume};
  for (EventBit bit : order)
    rig.form->linkMachine().RaiseEvent(bit);
  QList<EventBit> picked;
  while (!rig.form->linkMachine().EventBits().none()) {
    picked << rig.form->linkMachine().PickEvent();
    rig.form->linkMachine().DropEvent(picked.last());
  }
  QCOMPARE(picked, order);

  // One event per tick: with the send completion and the reply both pending,
  // the send completion goes first.
  rig.form->linkMachine().RestoreState(StateRunning);
  rig.form->linkMachine().RaiseEvent(EvReplyOk);
  rig.form->linkMachine().RaiseEvent(EvSendDone);
  rig.form->linkMachine().Tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  QCOMPARE(rig.form->linkMachine().EventBits().value(), uint(EvReplyOk));
  rig.form->linkMachine().Tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QVERIFY(rig.form->linkMachine().EventBits().none());
}

void tst_link::connectSequence()
{
  Rig rig;
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
  QCOMPARE(rig.ui->cmbCom->listText(rig.ui->cmbCom->listIndex()), QStringLiteral("COM 1"));
  rig.tick();
  QVERIFY(rig.ui->btnSetup->isEnabled());
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  QVERIFY(!rig.comm.portOpen()); // selected; the first frame opens it
  QCOMPARE(rig.form->linkMachine().EventBits().value(), uint(EvPortReady));

  rig.tick();
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR1   \r"));
  QVERIFY(rig.ui->rxTimer->enabled());
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick();
  QVERIFY(!rig.ui->rxTimer->enabled());
  rig.tick();
  QCOMPARE(rig.takeWritten(), QStringLiteral("VOLM??  \r"));
  QCOMPARE(rig.form->linkMachine().QueryMode(), 1);
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  rig.comm.receive(QStringLiteral("25\r"));
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QCOMPARE(rig.form->entry().Volume(), 25);
  QCOMPARE(rig.ui->txt_vol->text(), QStringLiteral("25"));
  QCOMPARE(rig.ui->scr_vol->value(), 25);
  QCOMPARE(rig.form->linkMachine().QueryMode(), 0);
  QCOMPARE(rig.takeWritten(), QString()); // the read-back sends nothing
  rig.tick();
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"動作中"));
  QVERIFY(rig.ui->txt_ch->isEnabled());
  QVERIFY(rig.recorder.codes.isEmpty());
}

void tst_link::connectWithNoReplyEndsInDialog14()
{
  Rig rig;
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  rig.tick();
  for (int expiry = 0; expiry < 4; ++expiry) {
    rig.comm.raise(telvaro::serial::NotifySend); // the frame left; no answer comes
    rig.tick();
    QVERIFY(rig.ui->rxTimer->enabled());
    rig.ui->rxTimer->fire();
    QVERIFY(!rig.ui->rxTimer->enabled()); // it stops itself
    rig.tick();
  }
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR1   \r").repeated(4));
  QCOMPARE(rig.recorder.codes, MessageCodes{M::NoReplyConnecting});
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
  QCOMPARE(int(rig.form->engine().resends()), 0);
  QVERIFY(!rig.ui->rxTimer->enabled());
}

void tst_link::refusedPortGivesDialog1()
{
  Rig rig;
  rig.form->linkMachine().RestoreState(StateRunning);
  rig.form->linkMachine().ConnectRequest(QStringLiteral("COM 99"));
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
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
  QTest::mouseClick(rig.ui->btn(10), Qt::LeftButton);
  rig.comm.receive(QStringLiteral("2"));
  rig.comm.hangUp();
  QCOMPARE(rig.form->engine().rxBuffer(), QStringLiteral("2"));

  QStringList shown;
  QObject::connect(rig.ui->txtRcvMsg, &QLineEdit::textChanged, [&](const QString& t) { shown << t; });
  rig.form->linkMachine().ConnectRequest(QStringLiteral("COM 1"));
  rig.tick(); // EvPortReady: POWR1 sent
  QCOMPARE(rig.takeWritten().right(9), QStringLiteral("POWR1   \r"));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.form->engine().lastReply(), QStringLiteral("OK"));
  QCOMPARE(shown, QStringList{QStringLiteral("OK")});
  rig.tick(2);
  QVERIFY(!rig.recorder.codes.contains(M::NegativeReply));
}

void tst_link::muteRequestEndToEnd()
{
  Rig rig;
  rig.connect();
  rig.tick(25);
  rig.takeWritten();
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"動作中"));

  QTest::mouseClick(rig.ui->btn(10), Qt::LeftButton);
  QCOMPARE(rig.takeWritten(), QStringLiteral("MUTE1   \r"));
  QCOMPARE(rig.ui->txtSendMsg->text(), QStringLiteral("MUTE1   "));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick(); // the display still shows the state before this step
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"動作中"));
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  QVERIFY(rig.ui->btn(10)->isEnabled());
  rig.tick();
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"受信待ち"));
  QCOMPARE(rig.ui->lblSts->backColor(), 15128749u);
  QVERIFY(!rig.ui->btn(10)->isEnabled() && !rig.ui->txt_ch->isEnabled());
  QVERIFY(!rig.ui->btnSetup->isEnabled());

  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.ui->txtRcvMsg->text(), QStringLiteral("OK"));
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"受信待ち"));
  rig.tick();
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"動作中"));
  QCOMPARE(rig.ui->lblSts->backColor(), 15128749u);
  QVERIFY(rig.ui->btn(10)->isEnabled() && rig.ui->cmbDsp->isEnabled());

  // Both lamps go dark within 20 ticks: each counter passes 20 once.
  bool txWrapped = false;
  bool rxWrapped = false;
  for (int i = 0; i < 20; ++i) {
    rig.tick();
    txWrapped = txWrapped || rig.form->serialLink().LampHoldTx() == 0;
    rxWrapped = rxWrapped || rig.form->serialLink().LampHoldRx() == 0;
  }
  QVERIFY(txWrapped && rxWrapped);
  QVERIFY(!rig.form->serialLink().TxActive() && !rig.form->serialLink().RxActive());
  QVERIFY(rig.recorder.codes.isEmpty());
}

void tst_link::connectWhileRunningForcesStopped()
{
  Rig rig;
  rig.connect();
  rig.tick();
  QVERIFY(rig.ui->txt_ch->isEnabled());
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
  rig.tick();
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"停止中"));
  QCOMPARE(rig.ui->lblSts->backColor(), 17919u);
  QVERIFY(!rig.ui->txt_ch->isEnabled());
}

void tst_link::setupButtonRule()
{
  Rig rig;
  rig.tick();
  QVERIFY(!rig.ui->btnSetup->isEnabled()); // nothing selected
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
  QVERIFY(rig.ui->btnSetup->isEnabled()); // the Click of the list

  // Typing into the list's text drops the selection.
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_X);
  QCOMPARE(rig.ui->cmbCom->listIndex(), -1);
  QVERIFY(!rig.ui->btnSetup->isEnabled());
  // Losing focus with a matching text selects nothing either.
  rig.ui->cmbCom->setEditText(QStringLiteral("COM 1"));
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Return);
  QCOMPARE(rig.ui->cmbCom->listIndex(), -1);
  QCOMPARE(rig.ui->cmbCom->listCount(), 2); // Enter adds no item

  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
  rig.form->linkMachine().RestoreState(StateAwaiting);
  rig.tick();
  QVERIFY(!rig.ui->btnSetup->isEnabled());
  // Picking an entry while awaiting enables it until the next tick.
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Up);
  QVERIFY(rig.ui->btnSetup->isEnabled());
  rig.tick();
  QVERIFY(!rig.ui->btnSetup->isEnabled());
  for (LinkStateValue s : {StateStopped, StateRunning, StateFault}) {
    rig.form->linkMachine().RestoreState(s);
    rig.tick();
    QVERIFY(rig.ui->btnSetup->isEnabled());
  }
}

void tst_link::enablePanelWritesNothingWhenUnchanged()
{
  Rig rig;
  // Only txt_ch is read: with it already matching, the rest is left alone.
  rig.ui->btn(3)->setEnabled(true);
  rig.form->status().EnablePanel(false);
  QVERIFY(rig.ui->btn(3)->isEnabled());
  rig.form->status().EnablePanel(true);
  for (int i = 0; i < rig.ui->btn.count(); ++i)
    QVERIFY(rig.ui->btn(i)->isEnabled());
  for (int i = 0; i < rig.ui->opt.count(); ++i)
    QVERIFY(rig.ui->opt(i)->isEnabled());
  for (int i = 0; i < rig.ui->Label.count(); ++i)
    QVERIFY(rig.ui->Label(i)->isEnabled());
  QVERIFY(rig.ui->freCh->isEnabled() && rig.ui->scr_vol->isEnabled() && rig.ui->cmbAv->isEnabled());
  for (LinkStateValue s : {StateStopped, StateRunning, StateAwaiting, StateFault}) {
    rig.form->linkMachine().RestoreState(s);
    rig.tick();
    QCOMPARE(rig.ui->cmbDsp->isEnabled(), s == StateRunning || s == StateFault);
    QCOMPARE(rig.ui->lblSts->text(), LookOf(s).caption);
    // Not in the panel: never disabled.
    QVERIFY(rig.ui->cmbCom->isEnabled() && rig.ui->txtRcvMsg->isEnabled() && rig.ui->Label(2)->isEnabled());
  }
  QCOMPARE(LookOf(StateFault).backColor, 17919u);
  QCOMPARE(LookOf(StateFault).caption, QStringLiteral(u"異常受信"));
}

void tst_link::unwritableFrameIsTreatedAsUnanswered()
{
  // The adapter is pulled while the link runs: the command that cannot be
  // written is resent three times, each trying the port again, then dialog 0.
  Rig rig;
  rig.connect();
  rig.tick();
  rig.takeWritten();
  (void)rig.form->serialLink().PortControl(telvaro::PortClose);
  rig.comm.usablePorts.clear();
  const int opensBefore = rig.comm.opens;

  QTest::mouseClick(rig.ui->btn(4), Qt::LeftButton);
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  for (int expiry = 0; expiry < 4; ++expiry) {
    QVERIFY(rig.ui->rxTimer->enabled());
    rig.ui->rxTimer->fire();
    rig.tick(2); // the resend, then its failure counted as sent
  }
  QCOMPARE(rig.recorder.codes, MessageCodes{M::NoReply});
  QCOMPARE(rig.form->linkMachine().LinkState(), StateFault);
  QCOMPARE(rig.takeWritten(), QString());
  QCOMPARE(rig.comm.opens, opensBefore);
  rig.tick();
  QCOMPARE(rig.ui->lblSts->text(), QStringLiteral(u"異常受信"));

  // The adapter is back: the next command goes out and is answered.
  rig.comm.usablePorts = {1};
  QTest::mouseClick(rig.ui->btn(5), Qt::LeftButton);
  QCOMPARE(rig.takeWritten(), QStringLiteral("CHDW    \r"));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
}

void tst_link::failedReadBackDoesNotTakeOkAsVolume_data()
{
  QTest::addColumn<QString>("reply");
  QTest::addColumn<int>("volume");
  QTest::newRow("plain OK keeps the volume") << QStringLiteral("OK\r") << 25;
  QTest::newRow("value with OK") << QStringLiteral("31OK\r") << 31;
  QTest::newRow("number beyond 16 bits") << QStringLiteral("99999999\r") << 60;
  QTest::newRow("negative number") << QStringLiteral("-40000\r") << 0;
}

void tst_link::failedReadBackDoesNotTakeOkAsVolume()
{
  QFETCH(QString, reply);
  QFETCH(int, volume);
  Rig rig;
  rig.connect();
  QCOMPARE(rig.form->entry().Volume(), 25);
  // A second read-back that times out for good leaves QueryMode at 1.
  rig.form->linkMachine().RaiseEvent(EvQueryVolume);
  rig.tick();
  QCOMPARE(rig.form->linkMachine().QueryMode(), 1);
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.form->engine().restoreResends(3);
  rig.ui->rxTimer->fire();
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateFault);
  QCOMPARE(rig.form->linkMachine().QueryMode(), 1);
  rig.takeWritten();
  rig.tick(); // the panel is enabled in the fault state

  QTest::mouseClick(rig.ui->btn(11), Qt::LeftButton);
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(reply);
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QCOMPARE(rig.form->linkMachine().QueryMode(), 0);
  QCOMPARE(int(rig.form->entry().Volume()), volume);
  QCOMPARE(rig.ui->txt_vol->text(), QString::number(volume));
  QCOMPARE(rig.takeWritten(), QStringLiteral("MUTE2   \r"));
}

void tst_link::ticksGoOnWhileAStepDialogIsOpen()
{
  Rig rig(true);
  rig.ui->timer1ms->setEnabled(true);
  rig.form->linkMachine().RestoreState(StateAwaiting);
  rig.form->linkMachine().RaiseEvent(EvReplyNg);

  DialogWatcher watcher(false);
  bool checked = false;
  watcher.afterOpen = [&](QMessageBox* box) {
    // Inside the dialog of the step: the tick goes on refreshing, a
    // notification still sets its bit, no second step runs.
    const std::int16_t holdBefore = rig.form->serialLink().LampHoldRx();
    rig.comm.receive(QStringLiteral("OK\r"));
    rig.comm.raise(telvaro::serial::NotifySend);
    QTest::qWait(30);
    QVERIFY(rig.form->linkMachine().StepBusy());
    QVERIFY(rig.form->serialLink().LampHoldRx() != holdBefore);
    QCOMPARE(rig.form->linkMachine().EventBits().value(), uint(EvSendDone | EvReplyOk));
    QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
    checked = true;
    DialogWatcher::pressOk(box);
  };
  QTRY_VERIFY(checked);
  QCOMPARE(watcher.shown.size(), 1);
  QVERIFY(watcher.shown[0].text.startsWith(QStringLiteral(u"テレビから異常を示す応答がありました。")));
  // Afterwards the bits are worked off, one per tick: the send completion
  // (fault -> awaiting), then the reply (-> running).
  QTRY_COMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QVERIFY(rig.form->linkMachine().EventBits().none());
  QCOMPARE(watcher.shown.size(), 1);
}

void tst_link::realReplyTimerFullCycle()
{
  // The one test on real time: four transmissions about 1667 ms apart, then
  // the connect dialog, with the real tick and reply timers and a real box.
  Rig rig(true);
  DialogWatcher watcher(true);
  rig.ui->timer1ms->setEnabled(true);
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  QElapsedTimer clock;
  clock.start();
  QTRY_COMPARE_WITH_TIMEOUT(watcher.shown.size(), 1, 15000);
  const qint64 elapsed = clock.elapsed();
  QCOMPARE(rig.comm.written, QStringLiteral("POWR1   \r").repeated(4));
  QVERIFY2(elapsed >= 4 * 1667 - 50, qPrintable(QString::number(elapsed)));
  QCOMPARE(watcher.shown[0].title, QStringLiteral(u"通信エラー"));
  QVERIFY(watcher.shown[0].text.contains(QStringLiteral(u"COMポートが間違っていませんか？")));
  QTRY_COMPARE(rig.ui->lblSts->text(), QStringLiteral(u"停止中"));
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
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
  QTest::mouseClick(rig.ui->btn(10), Qt::LeftButton);
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick(2);
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  rig.takeWritten();

  if (portOpens) {
    rig.comm.failWriteAfter = static_cast<int>(rig.comm.writes.size()) + cellsWritten;
  } else {
    (void)rig.form->serialLink().PortControl(telvaro::PortClose);
    rig.comm.usablePorts.clear();
  }
  QTest::mouseClick(rig.ui->btn(1), Qt::LeftButton);
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR0   ").left(cellsWritten));
  // What was last written: all of mute, or the start of power-off over the rest of it.
  QCOMPARE(rig.form->engine().lastWritten(), cellsOf(portOpens ? "POWE1   " : "MUTE1   "));
  // The box shows the cells that went out; a frame that never started leaves it.
  QCOMPARE(rig.ui->txtSendMsg->text(), portOpens ? QStringLiteral("POW") : QStringLiteral("MUTE1   "));
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);

  rig.comm.failWriteAfter = -1;
  rig.comm.usablePorts = {1};
  rig.ui->rxTimer->fire();
  rig.tick(); // the resend
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR0   \r"));
  QCOMPARE(rig.form->engine().lastWritten(), cellsOf("POWR0   "));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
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
    QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
    QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
    rig.tick();
    rig.comm.raise(telvaro::serial::NotifySend);
    rig.tick();
    rig.comm.receive(QStringLiteral("OK\r"));
    rig.tick(2);
    QCOMPARE(rig.form->linkMachine().QueryMode(), 1);
  } else {
    rig.connect();
    rig.tick();
    QTest::mouseClick(rig.ui->btn(10), Qt::LeftButton);
  }
  rig.takeWritten();
  rig.comm.hangUp();
  rig.comm.loseOutput();
  rig.tick();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  for (int expiry = 0; expiry < 4; ++expiry) {
    QVERIFY(rig.ui->rxTimer->enabled());
    rig.ui->rxTimer->fire();
    rig.tick(2);
  }
  QCOMPARE(rig.recorder.codes, MessageCodes{M::NoReply});
  QCOMPARE(rig.form->linkMachine().LinkState(), StateFault);
  QCOMPARE(rig.takeWritten(), QString()); // the resends could not be written either
  QVERIFY(!rig.ui->rxTimer->enabled());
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
    QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
    QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
    rig.tick();
  } else {
    rig.connect();
    rig.tick();
    rig.takeWritten();
    QTest::mouseClick(rig.ui->btn(10), Qt::LeftButton);
  }
  for (int transmission = 1; transmission <= 4; ++transmission) {
    QCOMPARE(rig.takeWritten(), frame);
    QVERIFY(rig.ui->rxTimer->enabled());
    QCOMPARE(rig.comm.outputClears, 0);
    rig.ui->rxTimer->fire();
    rig.tick(2);
  }
  QCOMPARE(rig.recorder.codes, MessageCodes{dialog});
  QCOMPARE(rig.form->linkMachine().LinkState(), state);
  QCOMPARE(rig.comm.outputClears, 1);
  QCOMPARE(rig.takeWritten(), QString());
  QVERIFY(!rig.ui->rxTimer->enabled());
}

void tst_link::connectOnAPortThatDoesNotOpenGivesDialog1()
{
  // Another program holds the port: the connect ends at once in the port
  // dialog, without a transmission or a resend.
  Rig rig;
  rig.comm.heldPorts = {1};
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  rig.tick(3);
  QCOMPARE(rig.recorder.codes, MessageCodes{M::PortRefused});
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
  QVERIFY(!rig.ui->rxTimer->enabled());
  QVERIFY(rig.form->linkMachine().EventBits().none());
  QCOMPARE(rig.takeWritten(), QString());
  QCOMPARE(rig.ui->txtSendMsg->text(), QString());
}

void tst_link::chatteringLineOpensOneBoxPerFrame()
{
  // Something on the port writes lines of its own and never answers.
  const QString chatter = QStringLiteral("$GPGGA,1\r");
  Rig rig;
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down);
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  rig.tick();
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  for (int line = 0; line < 5; ++line) {
    rig.comm.receive(chatter);
    rig.tick(2);
  }
  QCOMPARE(rig.recorder.codes, MessageCodes{M::NegativeReply});
  QVERIFY(rig.form->linkMachine().EventBits().none());
  QVERIFY(!rig.ui->rxTimer->enabled());                            // the negative reply ended the wait
  QCOMPARE(rig.ui->txtRcvMsg->text(), QStringLiteral("$GPGGA,1")); // still shown
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);

  // The next transmission may be refused once again.
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  rig.tick();
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR1   \r").repeated(2));
  rig.comm.receive(chatter);
  rig.tick();
  rig.comm.receive(chatter);
  rig.tick();
  QCOMPARE(rig.recorder.codes, (MessageCodes{M::NegativeReply, M::NegativeReply}));
}

QTEST_MAIN(tst_link)
#include "tst_link.moc"
