// The whole program against a simulated television that refuses or ignores
// commands: the warning dialogs and states the operator sees, on real time.

#include "app/frmMain.h"
#include "serial/SerialPortControl.h"
#include "support/TvSim.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace telvaro;

namespace {

const QString kStopped = QStringLiteral(u"停止中");
const QString kRunning = QStringLiteral(u"動作中");
const QString kFault = QStringLiteral(u"異常受信");
const QString kRefusedHeadline = QStringLiteral(u"テレビから異常を示す応答がありました。");
const QString kNoReplyHeadline = QStringLiteral(u"テレビから応答がありませんでした。");
const QString kWrongPortCause = QStringLiteral(u"COMポートが間違っていませんか？");

} // namespace

class tst_e2e_faults : public QObject {
  Q_OBJECT

private slots:
  void refusedCommands();
  void silentTelevisionWhileConnecting();
};

void tst_e2e_faults::refusedCommands()
{
  // Connected to a willing set, then the set is replaced by one that refuses
  // everything, on the same link: first a command while running, then a new
  // connect.
  SimWindow w;
  QVERIFY2(w.open({QStringLiteral("--no-pacing")}), qPrintable(w.sim.diagnostics()));
  w.commitPort();
  QTRY_COMPARE(w.status(), kRunning);
  QVERIFY(w.sim.stop());
  QTRY_VERIFY(!w.comm->portOpen()); // the old pty went away
  QVERIFY2(w.sim.start({QStringLiteral("--no-pacing"), QStringLiteral("--err"), QStringLiteral("1")}),
           qPrintable(w.sim.diagnostics()));

  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QTRY_COMPARE(w.dialogs.shown.size(), 1);
  QCOMPARE(w.dialogs.shown[0].title, QStringLiteral(u"通信エラー"));
  QVERIFY(w.dialogs.shown[0].text.startsWith(kRefusedHeadline));
  QCOMPARE(w.sim.log(), QStringList{QStringLiteral("MUTE1    -> ERR (injected)")});
  QTRY_COMPARE(w.status(), kFault);
  QCOMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("ERR"));
  QVERIFY(w.ui->btn(10)->isEnabled()); // a faulty link still takes commands

  // Refused while connecting: the same dialog, and the link stays stopped
  // with nothing more sent.
  w.commitPort();
  QTRY_COMPARE(w.dialogs.shown.size(), 2);
  QVERIFY(w.dialogs.shown[1].text.startsWith(kRefusedHeadline));
  QTRY_COMPARE(w.status(), kStopped);
  QTest::qWait(100);
  QCOMPARE(w.sim.log().value(1), QStringLiteral("POWR1    -> ERR (injected)"));
  QCOMPARE(w.sim.log().size(), 2);
  QCOMPARE(w.form->g.LinkState, StateStopped);
  QVERIFY(!w.ui->btn(10)->isEnabled());
}

void tst_e2e_faults::silentTelevisionWhileConnecting()
{
  // Four transmissions of the power-on command, one reply time-out apart,
  // then the connect dialog (the one that also suspects the port).
  SimWindow w;
  QVERIFY2(w.open({QStringLiteral("--silent")}), qPrintable(w.sim.diagnostics()));
  w.commitPort();
  QElapsedTimer clock;
  clock.start();
  QList<qint64> arrivals;
  for (int n = 1; n <= 4; ++n) {
    QVERIFY2(w.sim.waitForLog(n, 4000), qPrintable(QStringLiteral("transmission %1").arg(n)));
    arrivals << clock.elapsed();
  }
  QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.shown.size(), 1, 4000);
  arrivals << clock.elapsed();
  QCOMPARE(w.sim.log(), QStringList(4, QStringLiteral("POWR1    -> no answer (silent)")));
  // Each gap is one 1667 ms reply period; the timer may fire a little late
  // under load, never early.
  for (qsizetype i = 1; i < arrivals.size(); ++i)
    QVERIFY2(arrivals[i] - arrivals[i - 1] >= 1600,
             qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(arrivals[i] - arrivals[i - 1])));
  QCOMPARE(w.dialogs.shown[0].title, QStringLiteral(u"通信エラー"));
  QVERIFY(w.dialogs.shown[0].text.startsWith(kNoReplyHeadline));
  QVERIFY(w.dialogs.shown[0].text.contains(kWrongPortCause));

  QTRY_COMPARE(w.status(), kStopped);
  QVERIFY(!w.ui->rxTimer->enabled());
  QTest::qWait(200);
  QCOMPARE(w.sim.log().size(), 4);
  QCOMPARE(w.dialogs.shown.size(), 1);
}

QTEST_MAIN(tst_e2e_faults)
#include "tst_e2e_faults.moc"
