// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The whole program against the simulated television: the real window, the
// real serial adapter and the simulator process on a pty, with the real
// timers running.

#include "MainWindow.h"
#include "support/SimWindow.h"

#include <QAbstractItemView>
#include <QtTest>

using namespace telvaro;

namespace {

const QString kRunning = QStringLiteral(u"動作中");
const QString kFault = QStringLiteral(u"異常受信");

// How the simulator logs a command it received: the eight characters as
// they arrived, then what the set did.
QString logLine(const char* frame, const char* outcome)
{
  return QString::fromLatin1(frame) + QStringLiteral(" -> ") + QString::fromUtf8(outcome);
}

enum class Action { MuteButton, AvList, ChannelEntry, VolumeStep };

} // namespace

Q_DECLARE_METATYPE(Action)

class tst_e2e : public QObject {
  Q_OBJECT

private slots:
  void connect_data();
  void connect();
  void operatorActions_data();
  void operatorActions();
  void noiseBeforeBareValue();
};

void tst_e2e::connect_data()
{
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<bool>("noise");
  const QString unpaced = QStringLiteral("--no-pacing");
  // At the line rate a frame takes about 9 ms each way; the rest answer at once.
  QTest::newRow("paced at 9600 baud") << QStringList{} << false;
  QTest::newRow("unpaced") << QStringList{unpaced} << false;
  // A reply in one-byte pieces is joined until its carriage return.
  QTest::newRow("split replies") << QStringList{unpaced, QStringLiteral("--split")} << false;
  QTest::newRow("value with OK suffix") << QStringList{unpaced, QStringLiteral("--value-suffix")} << false;
  QTest::newRow("split, suffix, paced") << QStringList{QStringLiteral("--split"), QStringLiteral("--value-suffix")}
                                        << false;
  // Three characters of noise run into each reply. The ending still decides,
  // so the link comes up, but the noise is part of the value shown.
  QTest::newRow("noise before suffixed value")
      << QStringList{unpaced, QStringLiteral("--noise"), QStringLiteral("3"), QStringLiteral("--value-suffix")} << true;
}

void tst_e2e::connect()
{
  QFETCH(QStringList, options);
  QFETCH(bool, noise);
  SimWindow w;
  QVERIFY2(w.open(options), qPrintable(w.sim.diagnostics()));
  QTRY_COMPARE(w.status(), QStringLiteral(u"停止中"));
  QVERIFY(w.sim.log().isEmpty()); // startup sends nothing

  w.commitPort();
  QTRY_COMPARE(w.status(), kRunning);
  QVERIFY(w.sim.waitForLog(2));
  QCOMPARE(w.sim.log(), (QStringList{logLine("POWR1   ", "power on"), logLine("VOLM??  ", "volume is 20")}));
  QCOMPARE(w.ui->txtSendMsg->text(), QStringLiteral("VOLM??  "));
  if (noise) {
    QCOMPARE(w.ui->txtRcvMsg->text().size(), 3 + 2);
    QVERIFY(w.ui->txtRcvMsg->text().endsWith(QStringLiteral("20")));
  } else {
    QCOMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("20"));
    QCOMPARE(w.ui->txt_vol->text(), QStringLiteral("20"));
    QCOMPARE(w.ui->scr_vol->value(), 20);
    QCOMPARE(w.form->entry().Volume(), 20);
  }
  QVERIFY(w.ui->btn(10)->isEnabled());
  QVERIFY(w.dialogs.shown.isEmpty());
}

void tst_e2e::operatorActions_data()
{
  QTest::addColumn<Action>("action");
  QTest::addColumn<QString>("received");
  QTest::newRow("mute button") << Action::MuteButton << logLine("MUTE1   ", "mute on");
  QTest::newRow("AV list, second item") << Action::AvList << logLine("AVMD2   ", "AV mode 2");
  QTest::newRow("channel typed, Enter") << Action::ChannelEntry
                                        << logLine("CTBD012 ", "channel terrestrial digital 012");
  QTest::newRow("volume scroll bar step") << Action::VolumeStep << logLine("VOLM21  ", "volume 21");
}

void tst_e2e::operatorActions()
{
  QFETCH(Action, action);
  QFETCH(QString, received);
  SimWindow w;
  QVERIFY2(w.open({QStringLiteral("--no-pacing")}), qPrintable(w.sim.diagnostics()));
  w.commitPort();
  QTRY_COMPARE(w.status(), kRunning);
  QVERIFY(w.sim.waitForLog(2));

  switch (action) {
  case Action::MuteButton: QTest::mouseClick(w.ui->btn(10), Qt::LeftButton); break;
  case Action::AvList: {
    w.ui->cmbAv->showPopup();
    QAbstractItemView* view = w.ui->cmbAv->view();
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    break;
  }
  case Action::ChannelEntry:
    w.ui->txt_ch->selectAll();
    QTest::keyClicks(w.ui->txt_ch, QStringLiteral("12"));
    QTest::keyClick(w.ui->txt_ch, Qt::Key_Enter);
    break;
  case Action::VolumeStep: w.ui->scr_vol->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
  }

  QVERIFY(w.sim.waitForLog(3));
  QCOMPARE(w.sim.log().value(2), received);
  QCOMPARE(w.ui->txtSendMsg->text(), received.left(8));
  // The reply comes back and the link is running again.
  QTRY_COMPARE(w.form->linkMachine().LinkState(), StateRunning);
  QCOMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("OK"));
  QTRY_COMPARE(w.status(), kRunning);
  QVERIFY(w.ui->btn(10)->isEnabled());
  // One action, one command.
  QTest::qWait(50);
  QCOMPARE(w.sim.log().size(), 3);
  QVERIFY(w.dialogs.shown.isEmpty());
  if (action == Action::VolumeStep)
    QCOMPARE(w.ui->txt_vol->text(), QStringLiteral("21"));
  if (action == Action::ChannelEntry)
    QCOMPARE(w.ui->scr_ch->value(), 12);
}

void tst_e2e::noiseBeforeBareValue()
{
  // Noise in front of "OK" leaves a positive reply, but in front of a bare
  // value it makes the value unreadable: the read-back is refused as a
  // negative reply. The link is faulty yet usable, and the next command's
  // noisy "OK" brings it back to running.
  SimWindow w;
  QVERIFY2(w.open({QStringLiteral("--no-pacing"), QStringLiteral("--noise"), QStringLiteral("3"),
                   QStringLiteral("--seed"), QStringLiteral("1")}),
           qPrintable(w.sim.diagnostics()));
  w.commitPort();
  QTRY_COMPARE(w.dialogs.shown.size(), 1);
  QCOMPARE(w.dialogs.shown[0].title, QStringLiteral(u"通信エラー"));
  QVERIFY(w.dialogs.shown[0].text.startsWith(QStringLiteral(u"テレビから異常を示す応答がありました。")));
  QTRY_COMPARE(w.status(), kFault);
  // The power-on reply was taken as positive, or the query would not follow.
  QCOMPARE(w.sim.log(), (QStringList{logLine("POWR1   ", "power on"), logLine("VOLM??  ", "volume is 20")}));
  QCOMPARE(w.ui->txtRcvMsg->text().size(), 3 + 2);
  QVERIFY(w.ui->txtRcvMsg->text().endsWith(QStringLiteral("20")));

  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QTRY_COMPARE(w.status(), kRunning);
  QCOMPARE(w.sim.log().value(2), logLine("MUTE1   ", "mute on"));
  QCOMPARE(w.dialogs.shown.size(), 1);
}

QTEST_MAIN(tst_e2e)
#include "tst_e2e.moc"
