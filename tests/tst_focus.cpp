// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Keyboard focus while the operating panel is disabled for a reply: the
// control the operator was using keeps the focus, takes no keys meanwhile and
// has them again once the panel is back. Keys go through the window, as the
// window system delivers them, so they land wherever the focus really is.

#include "support/FakeWindow.h"

#include <QKeySequence>
#include <QtTest>

using namespace telvaro;

namespace {

// Every widget a key press is offered to, in order.
class KeyWitness : public QObject {
public:
  KeyWitness() { qApp->installEventFilter(this); }
  ~KeyWitness() override { qApp->removeEventFilter(this); }
  QList<QWidget*> receivers;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
      receivers << static_cast<QWidget*>(watched);
    return false;
  }
};

struct Rig : FakeWindow {
  Rig() : FakeWindow({.state = StateRunning})
  {
    form->showCentred();
    active = QTest::qWaitForWindowActive(form.get());
  }
  bool active = false;

  // Keys separated by blanks, each as QKeySequence spells it ("Ctrl+A 2 Return").
  void press(const QString& keys)
  {
    for (const QString& key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QKeyCombination combination = QKeySequence::fromString(key)[0];
      QTest::keyClick(form->windowHandle(), combination.key(), combination.keyboardModifiers());
    }
  }
  // The command went out; the next two ticks enter StateAwaiting and show it.
  void sent()
  {
    comm.raise(telvaro::serial::NotifySend);
    tick(2);
  }
  // The set answers; the next two ticks return to StateRunning and show it.
  void answer(const QString& reply = QStringLiteral("OK\r"))
  {
    comm.receive(reply);
    tick(2);
  }
};

} // namespace

class tst_focus : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { DialogWatcher::quietOffscreenWarnings(); }
  void keptWhileAwaiting_data();
  void keptWhileAwaiting();
  void bandOptionHasItAgain();
  void movedByTheOperatorStaysMoved_data();
  void movedByTheOperatorStaysMoved();
  void commitLeavesItOnSetup();
};

void tst_focus::keptWhileAwaiting_data()
{
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("first"); // keys that send a command
  QTest::addColumn<QString>("sent");
  QTest::addColumn<QString>("second"); // pressed while disabled, then again once enabled
  QTest::addColumn<QString>("sentAgain");
  QTest::newRow("txt_ch") << QStringLiteral("txt_ch") << QStringLiteral("Ctrl+A 2 5 Return")
                          << QStringLiteral("CTBD025 \r") << QStringLiteral("Ctrl+A 3 0 Return")
                          << QStringLiteral("CTBD030 \r");
  QTest::newRow("txt_vol") << QStringLiteral("txt_vol") << QStringLiteral("Ctrl+A 2 5 Return")
                           << QStringLiteral("VOLM25  \r") << QStringLiteral("Ctrl+A 3 0 Return")
                           << QStringLiteral("VOLM30  \r");
  QTest::newRow("scr_ch") << QStringLiteral("scr_ch") << QStringLiteral("Down") << QStringLiteral("CTBD002 \r")
                          << QStringLiteral("Down") << QStringLiteral("CTBD003 \r");
  QTest::newRow("scr_vol") << QStringLiteral("scr_vol") << QStringLiteral("Down") << QStringLiteral("VOLM01  \r")
                           << QStringLiteral("Down") << QStringLiteral("VOLM02  \r");
  QTest::newRow("btn(10)") << QStringLiteral("btn(10)") << QStringLiteral("Space") << QStringLiteral("MUTE1   \r")
                           << QStringLiteral("Space") << QStringLiteral("MUTE1   \r");
  QTest::newRow("cmbAv") << QStringLiteral("cmbAv") << QStringLiteral("Down") << QStringLiteral("AVMD1   \r")
                         << QStringLiteral("Down") << QStringLiteral("AVMD2   \r");
  QTest::newRow("cmbDsp") << QStringLiteral("cmbDsp") << QStringLiteral("Down") << QStringLiteral("WIDE1   \r")
                          << QStringLiteral("Down") << QStringLiteral("WIDE2   \r");
}

void tst_focus::keptWhileAwaiting()
{
  QFETCH(QString, control);
  QFETCH(QString, first);
  QFETCH(QString, sent);
  QFETCH(QString, second);
  QFETCH(QString, sentAgain);
  Rig rig;
  QVERIFY(rig.active);
  auto* w = rig.form->findChild<QWidget*>(control);
  QVERIFY(w);
  w->setFocus(Qt::TabFocusReason);
  QCOMPARE(QApplication::focusWidget(), w);

  rig.press(first);
  QCOMPARE(rig.takeWritten(), sent);
  rig.sent();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  QVERIFY(!w->isEnabled());
  QCOMPARE(QApplication::focusWidget(), w);

  // Keys pressed meanwhile go nowhere: only the disabled control and the
  // window behind it are offered them, and nothing is sent or changed.
  const QString sendShown = rig.ui->txtSendMsg->text();
  KeyWitness witness;
  for (int i = 0; i < 3; ++i)
    rig.press(second);
  QVERIFY(!witness.receivers.isEmpty());
  for (QWidget* receiver : witness.receivers)
    QVERIFY2(receiver == w || receiver->isAncestorOf(w), qPrintable(receiver->objectName()));
  QCOMPARE(rig.takeWritten(), QString());
  QCOMPARE(rig.ui->txtSendMsg->text(), sendShown);

  rig.answer();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QVERIFY(w->isEnabled());
  QCOMPARE(QApplication::focusWidget(), w);
  rig.press(second);
  QCOMPARE(rig.takeWritten(), sentAgain);
}

void tst_focus::bandOptionHasItAgain()
{
  // Inside the frame Qt drops the focus of a band option that is being
  // disabled, rather than passing it on; the option takes it back.
  Rig rig;
  QVERIFY(rig.active);
  rig.ui->opt(5)->setFocus(Qt::TabFocusReason);
  QCOMPARE(QApplication::focusWidget(), rig.ui->opt(5));
  rig.form->linkMachine().RaiseEvent(EvQueryVolume); // the read-back disables the panel too
  rig.tick();
  QCOMPARE(rig.takeWritten(), QStringLiteral("VOLM??  \r"));
  rig.sent();
  QVERIFY(!rig.ui->opt(5)->isEnabled());
  KeyWitness witness;
  rig.press(QStringLiteral("Up Up"));
  for (QWidget* receiver : witness.receivers)
    QVERIFY2(receiver->isAncestorOf(rig.ui->opt(5)) || receiver == rig.ui->opt(5), qPrintable(receiver->objectName()));
  QCOMPARE(rig.form->entry().Band(), 6);

  rig.answer(QStringLiteral("20\r"));
  QCOMPARE(QApplication::focusWidget(), rig.ui->opt(5));
  rig.press(QStringLiteral("Up"));
  QVERIFY(rig.ui->opt(4)->isChecked());
  QCOMPARE(rig.form->entry().Band(), 5);
}

void tst_focus::movedByTheOperatorStaysMoved_data()
{
  QTest::addColumn<bool>("click"); // else Tab
  QTest::addColumn<QString>("then");
  QTest::newRow("click on txtRcvMsg") << true << QStringLiteral("txtRcvMsg");
  // Tab leaves the disabled control for the next one that takes the focus.
  QTest::newRow("Tab") << false << QStringLiteral("txtSendMsg");
}

void tst_focus::movedByTheOperatorStaysMoved()
{
  QFETCH(bool, click);
  QFETCH(QString, then);
  Rig rig;
  QVERIFY(rig.active);
  rig.ui->txt_ch->setFocus(Qt::TabFocusReason);
  rig.press(QStringLiteral("Ctrl+A 7 Return"));
  QCOMPARE(rig.takeWritten(), QStringLiteral("CTBD007 \r"));
  rig.sent();
  QCOMPARE(QApplication::focusWidget(), rig.ui->txt_ch);
  if (click)
    QTest::mouseClick(rig.ui->txtRcvMsg, Qt::LeftButton);
  else
    rig.press(QStringLiteral("Tab"));
  QCOMPARE(QApplication::focusWidget()->objectName(), then);
  rig.answer();
  QVERIFY(rig.ui->txt_ch->isEnabled());
  QCOMPARE(QApplication::focusWidget()->objectName(), then);
}

void tst_focus::commitLeavesItOnSetup()
{
  // The whole connect sequence, the button disabled while the volume
  // read-back is awaited.
  FakeWindow rig;
  rig.form->showCentred();
  QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
  QTest::keyClick(rig.form->windowHandle(), Qt::Key_Down); // cmbCom has the focus: "COM 1"
  QTest::mouseClick(rig.ui->btnSetup, Qt::LeftButton);
  QCOMPARE(QApplication::focusWidget(), rig.ui->btnSetup);
  rig.tick();
  QCOMPARE(rig.takeWritten(), QStringLiteral("POWR1   \r"));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick();
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick(2);
  QCOMPARE(rig.takeWritten(), QStringLiteral("VOLM??  \r"));
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick(2);
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  QVERIFY(!rig.ui->btnSetup->isEnabled());
  QCOMPARE(QApplication::focusWidget(), rig.ui->btnSetup);
  rig.comm.receive(QStringLiteral("20\r"));
  rig.tick(2);
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QVERIFY(rig.ui->btnSetup->isEnabled());
  QCOMPARE(QApplication::focusWidget(), rig.ui->btnSetup);
}

QTEST_MAIN(tst_focus)
#include "tst_focus.moc"
