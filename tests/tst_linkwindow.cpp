// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The link as the window shows and drives it: the status display and the
// panel, the connect sequence and a request end to end through the controls,
// the volume read back into the entry, dialogs opened inside a step, and the
// window's real tick and reply timers.

#include "support/ConnectSequence.h"
#include "support/FakeWindow.h"

#include <QMessageBox>
#include <QtTest>

using namespace telvaro;
using M = errors::MessageCode;

Q_DECLARE_METATYPE(telvaro::LinkStateValue)
Q_DECLARE_METATYPE(telvaro::EventBit)

namespace {

struct Rig : FakeWindow {
  explicit Rig(bool realDialogs = false) : FakeWindow({.realDialogs = realDialogs}) {}
  // Commit the first listed port and answer the connect sequence.
  void connect(const QString& volumeReply = QStringLiteral("25\r"))
  {
    QTest::keyClick(ui->cmbCom, Qt::Key_Down);
    form->status().UpdateSetupButton();
    QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
    AnswerConnectSequence(*this, volumeReply);
  }
};

} // namespace

class tst_linkwindow : public QObject {
  Q_OBJECT

private slots:
  void connectSequence();
  void muteRequestEndToEnd();
  void connectWhileRunningForcesStopped();
  void setupButtonRule();
  void enablePanelWritesNothingWhenUnchanged();
  void unwritableFrameIsTreatedAsUnanswered();
  void failedReadBackDoesNotTakeOkAsVolume_data();
  void failedReadBackDoesNotTakeOkAsVolume();
  void ticksGoOnWhileAStepDialogIsOpen();
  void realReplyTimerFullCycle();
};

void tst_linkwindow::connectSequence()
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

void tst_linkwindow::muteRequestEndToEnd()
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

void tst_linkwindow::connectWhileRunningForcesStopped()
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

void tst_linkwindow::setupButtonRule()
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

void tst_linkwindow::enablePanelWritesNothingWhenUnchanged()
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

void tst_linkwindow::unwritableFrameIsTreatedAsUnanswered()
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

void tst_linkwindow::failedReadBackDoesNotTakeOkAsVolume_data()
{
  QTest::addColumn<QString>("reply");
  QTest::addColumn<int>("volume");
  QTest::newRow("plain OK keeps the volume") << QStringLiteral("OK\r") << 25;
  QTest::newRow("value with OK") << QStringLiteral("31OK\r") << 31;
  QTest::newRow("number beyond 16 bits") << QStringLiteral("99999999\r") << 60;
  QTest::newRow("negative number") << QStringLiteral("-40000\r") << 0;
}

void tst_linkwindow::failedReadBackDoesNotTakeOkAsVolume()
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

void tst_linkwindow::ticksGoOnWhileAStepDialogIsOpen()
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

void tst_linkwindow::realReplyTimerFullCycle()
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

QTEST_MAIN(tst_linkwindow)
#include "tst_linkwindow.moc"
