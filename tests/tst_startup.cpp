// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Startup and shutdown: the port scan, the starting state of every control
// and variable, the focus order, and closing the window.

#include "MainWindow.h"
#include "support/FakeCommControl.h"
#include "support/FakeWindow.h"

#include <QKeySequence>
#include <QtTest>

using telvaro::MainWindow;

// Each test builds a FakeWindow of its own with the ports or link state it needs. QtTest runs a
// slot that has a _data partner once per row of the table filled there.
class tst_startup : public QObject {
  Q_OBJECT

private slots:
  void portScan_data();
  void portScan();
  void startingState();
  void firstTickShowsStopped();
  void tabWalkWhilePanelDisabled();
  void tabWalkWhileRunning_data();
  void tabWalkWhileRunning();
  void tabWalkFromTheDisabledFocus_data();
  void tabWalkFromTheDisabledFocus();
  void closingClosesThePort();
};

void tst_startup::portScan_data()
{
  // Listed in the order the scan is expected to open them, since portScan() compares the list with
  // the opens as they happened.
  QTest::addColumn<QList<int>>("usable");
  QTest::addColumn<QStringList>("items");
  // True just in the rows with port 16: it is the last number tried, so no later pass closes it.
  QTest::addColumn<bool>("openAfter");

  QTest::newRow("3 and 5") << QList<int>{3, 5} << QStringList{QStringLiteral("COM 3"), QStringLiteral("COM 5")}
                           << false;
  QTest::newRow("16 only") << QList<int>{16} << QStringList{QStringLiteral("COM 16")} << true;
  // Port 1 opens in the first pass and is closed again at the start of the next.
  QTest::newRow("1 and 16") << QList<int>{1, 16} << QStringList{QStringLiteral("COM 1"), QStringLiteral("COM 16")}
                            << true;
  QTest::newRow("9 and 12") << QList<int>{9, 12} << QStringList{QStringLiteral("COM 9"), QStringLiteral("COM 12")}
                            << false;
  QTest::newRow("none") << QList<int>{} << QStringList{} << false;
}

void tst_startup::portScan()
{
  QFETCH(QList<int>, usable);
  QFETCH(QStringList, items);
  QFETCH(bool, openAfter);

  // 7 exists, but another program holds it.
  FakeWindow w({.usablePorts = QSet<int>(usable.begin(), usable.end()),
                .heldPorts = {7},
                .realDialogs = true,
                .committedPort = 0,
                .tickByHand = false});
  MainWindow& form = *w.form;
  FakeCommControl& comm = w.comm;

  QStringList listed;
  for (int i = 0; i < form.ui.cmbCom->listCount(); ++i)
    listed << form.ui.cmbCom->listText(i);
  QCOMPARE(listed, items);
  // The scan fills the list but selects nothing, which is why btnSetup is still disabled below
  // even when ports were found.
  QCOMPARE(form.ui.cmbCom->listIndex(), -1);
  QCOMPARE(form.ui.cmbCom->editText(), QString());
  QCOMPARE(comm.portOpen(), openAfter);
  // Holds in the "none" row too: the last number tried stays set even though it did not open.
  QCOMPARE(comm.commPort(), 16);
  // Successful opens only, in order: the row "1 and 16" must give 1, 16, and the held port 7 must
  // not appear.
  QCOMPARE(comm.openedNumbers, usable);
  QVERIFY(!form.ui.btnSetup->isEnabled());
  QCOMPARE(comm.written, QString());
}

void tst_startup::startingState()
{
  FakeWindow w({.usablePorts = {2}, .realDialogs = true, .committedPort = 0, .tickByHand = false});
  MainWindow& form = *w.form;
  FakeCommControl& comm = w.comm;
  const auto& ui = form.ui;

  // The serial control is configured after the scan, whatever it found.
  QCOMPARE(comm.configurations, 1);
  QCOMPARE(comm.opensWhenConfigured, 1); // the probe of port 2
  // 9600 baud, no parity, 8 data bits, 1 stop bit, compared as parsed settings and not as text.
  QVERIFY(comm.line == telvaro::serial::LineSettings::parse(QStringLiteral("9600,N,8,1")));

  QCOMPARE(form.linkMachine().LinkState(), telvaro::StateStopped);
  QCOMPARE(form.linkMachine().EventBits().value(), 0u);
  QCOMPARE(form.entry().Band(), 6);
  QCOMPARE(form.entry().Channel(), 1);
  QCOMPARE(form.entry().Volume(), 0);
  QCOMPARE(form.linkMachine().QueryMode(), 0);
  QCOMPARE(int(form.engine().resends()), 0);
  QVERIFY(!form.linkMachine().StepBusy() && !form.serialLink().TxActive() && !form.serialLink().RxActive());
  QVERIFY(form.engine().lastReply().isEmpty() && form.engine().rxBuffer().isEmpty());

  // Bands count from 1 and the options from 0, so band 6 is opt(5).
  QVERIFY(ui.opt(5)->isChecked());
  for (int i = 0; i < 5; ++i)
    QVERIFY(!ui.opt(i)->isChecked());
  QCOMPARE(ui.txt_ch->text(), QStringLiteral("1"));
  QCOMPARE(ui.scr_ch->value(), 1);
  QCOMPARE(ui.scr_ch->minimum(), 0);
  QCOMPARE(ui.scr_ch->maximum(), 999);
  QCOMPARE(ui.txt_vol->text(), QStringLiteral("0"));
  QCOMPARE(ui.scr_vol->value(), 0);
  QCOMPARE(ui.scr_vol->minimum(), 0);
  QCOMPARE(ui.scr_vol->maximum(), 60);
  // A page step of 1, where Qt's default is 10, makes a page key move the channel or volume no
  // further than an arrow key.
  for (auto* bar : {ui.scr_ch, ui.scr_vol}) {
    QCOMPARE(bar->singleStep(), 1);
    QCOMPARE(bar->pageStep(), 1);
  }
  QVERIFY(ui.txtSendMsg->text().isEmpty() && ui.txtRcvMsg->text().isEmpty());
  // Still blank, because the text comes with a tick; firstTickShowsStopped() fires one and reads
  // it.
  QVERIFY(ui.lblSts->text().isEmpty());

  // Panel disabled, everything else enabled.
  QVERIFY(!ui.txt_ch->isEnabled() && !ui.txt_vol->isEnabled() && !ui.freCh->isEnabled());
  QVERIFY(!ui.scr_ch->isEnabled() && !ui.scr_vol->isEnabled() && !ui.cmbAv->isEnabled() && !ui.cmbDsp->isEnabled());
  for (int i = 0; i < ui.btn.count(); ++i)
    QVERIFY(!ui.btn(i)->isEnabled());
  // Labels 0 to 2 stay enabled with the port controls; those from 3 on go with the panel.
  for (int i = 0; i < ui.Label.count(); ++i)
    QCOMPARE(ui.Label(i)->isEnabled(), i < 3);
  QVERIFY(ui.cmbCom->isEnabled() && ui.txtSendMsg->isEnabled() && ui.txtRcvMsg->isEnabled());
  QVERIFY(!ui.btnSetup->isEnabled());

  QCOMPARE(ui.cmbAv->listCount(), 7);
  QCOMPARE(ui.cmbDsp->listCount(), 9);
  QCOMPARE(ui.cmbAv->listIndex(), -1);
  QCOMPARE(ui.cmbDsp->listIndex(), -1);
  QVERIFY(ui.cmbAv->editText().isEmpty() && ui.cmbDsp->editText().isEmpty());

  // The tick runs from the start, while the reply timer only has its interval set and stays off
  // until a reply is awaited.
  QCOMPARE(ui.timer1ms->interval(), 1);
  QVERIFY(ui.timer1ms->enabled());
  QCOMPARE(ui.rxTimer->interval(), 1667);
  QVERIFY(!ui.rxTimer->enabled());
  QCOMPARE(comm.written, QString());
}

void tst_startup::firstTickShowsStopped()
{
  FakeWindow w({.usablePorts = {}, .realDialogs = true, .committedPort = 0, .tickByHand = false});
  MainWindow& form = *w.form;
  FakeCommControl& comm = w.comm;
  // The label is read straight after this call, with no turn of the event loop between, so the
  // tick has to do its work inside fire().
  form.ui.timer1ms->fire();
  QCOMPARE(form.ui.lblSts->text(), QStringLiteral(u"停止中"));
  QCOMPARE(form.ui.lblSts->backColor(), 17919u);
  QCOMPARE(comm.written, QString());
}

void tst_startup::tabWalkWhilePanelDisabled()
{
  FakeWindow w({.usablePorts = {4}, .realDialogs = true, .committedPort = 0, .tickByHand = false, .shown = true});
  MainWindow& form = *w.form;
  // There is no focus widget until the window is active, so the focus checks and key clicks have
  // to come after this wait.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QCOMPARE(QApplication::focusWidget(), form.ui.cmbCom);

  // Each Tab goes to the widget that has the focus at that moment, so the names come back in the
  // order the focus moved.
  auto walk = [&] {
    QStringList names;
    // Five stops are enabled here, so the fifth Tab is back at cmbCom and the sixth repeats the
    // first name, which shows that the ring closes.
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      names << QApplication::focusWidget()->objectName();
    }
    return names;
  };
  QCOMPARE(walk(), (QStringList{QStringLiteral("txtSendMsg"), QStringLiteral("txtRcvMsg"), QStringLiteral("PicRed"),
                                QStringLiteral("PicBlue"), QStringLiteral("cmbCom"), QStringLiteral("txtSendMsg")}));

  // With a port selected, btnSetup is the next stop.
  form.ui.cmbCom->setFocus();
  // The list holds only COM 4 and starts at index -1, so one Down selects index 0, and the
  // selection enables btnSetup.
  QTest::keyClick(form.ui.cmbCom, Qt::Key_Down);
  QCOMPARE(form.ui.cmbCom->listIndex(), 0);
  QVERIFY(form.ui.btnSetup->isEnabled());
  QCOMPARE(walk().mid(0, 2), (QStringList{QStringLiteral("btnSetup"), QStringLiteral("txtSendMsg")}));
}

void tst_startup::tabWalkWhileRunning_data()
{
  // Every stop of the focus order with the panel enabled and a port
  // selected, and the one after it.
  QTest::addColumn<int>("band");
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  QStringList stops{QStringLiteral("cmbCom"), QStringLiteral("btnSetup"), QStringLiteral("txt_ch"),
                    QStringLiteral("scr_ch"), QStringLiteral("txt_vol"),  QStringLiteral("scr_vol")};
  for (int i = 0; i <= 23; ++i)
    stops << QStringLiteral("btn(%1)").arg(i);
  // The band options make one stop, on the selected one.
  stops << QStringLiteral("cmbAv") << QStringLiteral("cmbDsp") << QStringLiteral("opt(5)")
        << QStringLiteral("txtSendMsg") << QStringLiteral("txtRcvMsg") << QStringLiteral("PicRed")
        << QStringLiteral("PicBlue") << QStringLiteral("cmbCom");
  // Pairs each stop with its successor. The closing cmbCom has none, so the 38 names give 37 rows,
  // the last from PicBlue back to cmbCom.
  for (qsizetype i = 0; i + 1 < stops.size(); ++i)
    QTest::addRow("%s", qPrintable(stops[i])) << 6 << stops[i] << stops[i + 1];
  // The stop of the band options follows the selection: with band 2 it is opt(1), and opt(5) is
  // passed over.
  QTest::newRow("cmbDsp, band 2 selected") << 2 << QStringLiteral("cmbDsp") << QStringLiteral("opt(1)");
  QTest::newRow("opt(1), band 2 selected") << 2 << QStringLiteral("opt(1)") << QStringLiteral("txtSendMsg");
}

void tst_startup::tabWalkWhileRunning()
{
  QFETCH(int, band);
  QFETCH(QString, from);
  QFETCH(QString, to);
  FakeWindow w({.state = telvaro::StateRunning});
  w.form->showCentred();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
  QTest::mouseClick(w.ui->opt(band - 1), Qt::LeftButton);
  QTest::keyClick(w.ui->cmbCom, Qt::Key_Down);
  // The display catches up with the selected port and the running state on a tick. Tab skips
  // disabled widgets, so the walk would miss stops without it.
  w.tick();
  QVERIFY(w.ui->btnSetup->isEnabled() && w.ui->txt_ch->isEnabled());
  // Found by object name, as the table spells it, such as "btn(3)"; an unknown name gives null,
  // which the check below catches.
  auto* start = w.form->findChild<QWidget*>(from);
  auto* next = w.form->findChild<QWidget*>(to);
  QVERIFY(start && next);
  start->setFocus(Qt::TabFocusReason);
  QCOMPARE(QApplication::focusWidget(), start);
  // Sent to the window and not to a widget, so Qt itself picks the receiver from the current
  // focus.
  QTest::keyClick(w.form->windowHandle(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), next);
  // Going back from the successor must return to the start, so one row covers both directions.
  QTest::keyClick(w.form->windowHandle(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), start);
}

void tst_startup::tabWalkFromTheDisabledFocus_data()
{
  // The control that sent a command keeps the focus while the panel waits
  // for the reply; Tab and Shift+Tab then leave it for the enabled stops on
  // either side (btnSetup too is off while a reply is awaited).
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("keys"); // that send a command
  QTest::addColumn<bool>("backwards");
  QTest::addColumn<QString>("to");
  const QString forward = QStringLiteral("txtSendMsg");
  const QString back = QStringLiteral("cmbCom");
  QTest::newRow("txt_ch, Tab") << QStringLiteral("txt_ch") << QStringLiteral("5 Return") << false << forward;
  QTest::newRow("txt_ch, Shift+Tab") << QStringLiteral("txt_ch") << QStringLiteral("5 Return") << true << back;
  QTest::newRow("scr_vol, Tab") << QStringLiteral("scr_vol") << QStringLiteral("Down") << false << forward;
  QTest::newRow("btn(10), Shift+Tab") << QStringLiteral("btn(10)") << QStringLiteral("Space") << true << back;
  QTest::newRow("cmbDsp, Tab") << QStringLiteral("cmbDsp") << QStringLiteral("Down") << false << forward;
  QTest::newRow("cmbDsp, Shift+Tab") << QStringLiteral("cmbDsp") << QStringLiteral("Down") << true << back;
}

void tst_startup::tabWalkFromTheDisabledFocus()
{
  QFETCH(QString, control);
  QFETCH(QString, keys);
  QFETCH(bool, backwards);
  QFETCH(QString, to);
  FakeWindow w({.state = telvaro::StateRunning});
  w.form->showCentred();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
  auto* start = w.form->findChild<QWidget*>(control);
  auto* next = w.form->findChild<QWidget*>(to);
  QVERIFY(start && next);
  start->setFocus(Qt::TabFocusReason);
  // The keys are parted by spaces, so "5 Return" types 5 and then presses Return, and the space
  // bar has to be spelt "Space".
  for (const QString& key : keys.split(QLatin1Char(' ')))
    QTest::keyClick(w.form->windowHandle(), QKeySequence::fromString(key)[0].key());
  // Shows that the keys did send a command, and takes its text away so that the last check sees
  // only what Tab might write.
  QVERIFY(!w.takeWritten().isEmpty());
  w.comm.raise(telvaro::serial::NotifySend);
  // A tick shows the state it began with and then takes its step, so a state entered in the first
  // tick disables the panel in the second.
  w.tick(2);
  QCOMPARE(w.form->linkMachine().LinkState(), telvaro::StateAwaiting);
  QVERIFY(!start->isEnabled() && !w.ui->btnSetup->isEnabled());
  // Qt normally moves the focus on when the focused widget is disabled; here it must stay, or Tab
  // would start from another control.
  QCOMPARE(QApplication::focusWidget(), start);
  QTest::keyClick(w.form->windowHandle(), backwards ? Qt::Key_Backtab : Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), next);
  QCOMPARE(w.takeWritten(), QString());
}

void tst_startup::closingClosesThePort()
{
  // Port 16 is the one the scan leaves open, so there is an open port to close without committing
  // one.
  FakeWindow w({.usablePorts = {16}, .realDialogs = true, .committedPort = 0, .tickByHand = false, .shown = true});
  MainWindow& form = *w.form;
  FakeCommControl& comm = w.comm;
  QVERIFY(comm.portOpen());
  // Awaiting a reply when the window closes: no dialog, no further step.
  form.linkMachine().RestoreState(telvaro::StateAwaiting);
  // Off at startup, so it is switched on here to give the check after close() something to prove.
  form.ui.rxTimer->setEnabled(true);
  // A pending expiry is work that a step after closing would act on.
  form.linkMachine().RaiseEvent(telvaro::EvReplyTimeout);
  form.close();
  QVERIFY(!comm.portOpen());
  QVERIFY(!form.ui.timer1ms->enabled());
  QVERIFY(!form.ui.rxTimer->enabled());
  // Twenty intervals of the 1 ms tick, with events processed, so a tick still running would have
  // time to write something.
  QTest::qWait(20);
  QCOMPARE(comm.written, QString());
}

// The tests create widgets, which need the QApplication that this macro sets up.
QTEST_MAIN(tst_startup)
#include "tst_startup.moc"
