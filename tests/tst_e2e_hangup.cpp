// The television's line goes away while the link runs (the simulator hangs
// up, as a pulled cable or adapter would), and comes back.

#include "app/frmMain.h"
#include "serial/SerialPortControl.h"
#include "support/TvSim.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace telvaro;

class tst_e2e_hangup : public QObject {
  Q_OBJECT

private slots:
  void lineGoesAwayAndComesBack();
};

void tst_e2e_hangup::lineGoesAwayAndComesBack()
{
  const QString running = QStringLiteral(u"動作中");
  SimWindow w;
  // The connect takes two commands; the third is answered, then the line closes.
  QVERIFY2(w.open({QStringLiteral("--no-pacing"), QStringLiteral("--hangup-after"), QStringLiteral("3")}),
           qPrintable(w.sim.diagnostics()));
  w.commitPort();
  QTRY_COMPARE(w.status(), running);
  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QVERIFY2(w.sim.waitForExit(5000), "the simulator did not hang up");
  QCOMPARE(w.sim.exitCode(), 0);
  QCOMPARE(w.sim.log().value(2), QStringLiteral("MUTE1    -> mute on"));
  QTRY_COMPARE(w.form->g.LinkState, StateRunning); // its reply was read before the line closed

  // The adapter closes the device on the first error instead of letting Qt
  // report it again and again; the port stays open in name, and nothing is
  // shown yet.
  QTRY_VERIFY(w.comm->hungUp());
  QVERIFY(w.comm->portOpen());
  QTest::qWait(200);
  QCOMPARE(w.comm->faultsHandled(), 1);
  QCOMPARE(w.status(), running);
  QVERIFY(w.dialogs.shown.isEmpty());

  // The next command cannot be written: it counts as unanswered, is tried
  // three more times and ends in the no-reply dialog.
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(w.ui->btn(11), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.shown.size(), 1, 12000);
  QVERIFY2(clock.elapsed() >= 4 * 1600, qPrintable(QString::number(clock.elapsed())));
  QVERIFY(w.dialogs.shown[0].text.startsWith(QStringLiteral(u"テレビから応答がありませんでした。")));
  QVERIFY(!w.dialogs.shown[0].text.contains(QStringLiteral(u"COMポート"))); // not the connect dialog
  QTRY_COMPARE(w.status(), QStringLiteral(u"異常受信"));
  QCOMPARE(w.ui->txtSendMsg->text(), QString()); // nothing of it went out
  QCOMPARE(w.comm->faultsHandled(), 1);

  // A set is back at the same path. Until the operator commits the port
  // again, it is not taken for the television: a command reaches nothing.
  QVERIFY2(w.sim.start({QStringLiteral("--no-pacing")}), qPrintable(w.sim.diagnostics()));
  QTest::mouseClick(w.ui->btn(0), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.shown.size(), 2, 12000);
  QVERIFY(w.sim.log().isEmpty());
  QCOMPARE(w.ui->txtSendMsg->text(), QString()); // nothing of it went out either

  // Committing the port again connects, and commands are answered.
  QTRY_VERIFY(w.ui->btnSetup->isEnabled());
  w.commitPort();
  QTRY_COMPARE(w.status(), running);
  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QVERIFY(w.sim.waitForLog(3));
  QCOMPARE(w.sim.log(), (QStringList{QStringLiteral("POWR1    -> power on"), QStringLiteral("VOLM??   -> volume is 20"),
                                     QStringLiteral("MUTE1    -> mute on")}));
  QTRY_COMPARE(w.form->g.LinkState, StateRunning);
  QCOMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("OK"));
  QCOMPARE(w.dialogs.shown.size(), 2);
}

QTEST_MAIN(tst_e2e_hangup)
#include "tst_e2e_hangup.moc"
