// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The command buttons and the picture lists: each sends its command, nothing
// else does.

#include "support/ButtonCommands.h"
#include "support/FakeWindow.h"

#include <QAbstractItemView>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

using namespace telvaro;

namespace {

// A window that is already in StateRunning, so a test can send commands without connecting first.
// Each test function, and each row of a table, builds its own, and nothing carries over.
struct Rig : FakeWindow {
  Rig() : FakeWindow({.state = StateRunning}) {}
};

// Notches of the mouse wheel over the middle of `w`, delivered as the window
// system delivers them: to the widget under the pointer, which may be a child
// of `w` (the text field of a list), and free to move the focus on the way.
void turnWheel(QWidget* w, int notchesDown)
{
  QWidget* window = w->window();
  const QPoint inWindow = w->mapTo(window, w->rect().center());
  QWidget* under = window->childAt(inWindow);
  // Fails too when no child lies under the point, as isAncestorOf() is false for null. A failure
  // here leaves only this function; the caller goes on to its own checks.
  QVERIFY(under == w || w->isAncestorOf(under));
  const QPointF pos = under->mapFrom(window, inWindow);
  // The sign gives the direction and the size the number of events, so two notches arrive as two
  // separate turns.
  for (int i = 0; i < std::abs(notchesDown); ++i) {
    QWheelEvent event(pos, under->mapToGlobal(pos), QPoint(), QPoint(0, notchesDown > 0 ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Without this mark the event would count as sent by the program itself, not as input from the
    // window system, and the focus check in the caller would prove little.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(under, &event);
  }
}

} // namespace

// Qt Test runs the private slots in turn; one whose name ends in _data fills the table for the
// slot it is named after, which then runs once per row.
class tst_buttons : public QObject {
  Q_OBJECT

private slots:
  void buttons_data();
  void buttons();
  void lists_data();
  void lists();
  void listClickWithoutSelection();
  void sameItemAgainSendsAgain();
  void typingIntoAListSendsNothing();
  void passiveControlsSendNothing();
  void disabledPanelSendsNothing();
  void enterClicksTheFocusedButton_data();
  void enterClicksTheFocusedButton();
  void wheelGoesToTheFocusedControl_data();
  void wheelGoesToTheFocusedControl();
};

void tst_buttons::buttons_data()
{
  // QFETCH looks a column up by name and type, so both must match the variables in buttons().
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("frame");
  for (std::size_t i = 0; i < kButtonCommands.size(); ++i)
    QTest::addRow("btn(%zu)", i) << static_cast<int>(i)
                                 << QString::fromLatin1(kButtonCommands[i].text) + QLatin1Char('\r');
}

void tst_buttons::buttons()
{
  QFETCH(int, index);
  QFETCH(QString, frame);
  Rig rig;
  // Starts from 2 so that the 0 expected below shows the click cleared the count; from 0 the check
  // would pass by itself.
  rig.form->engine().restoreResends(2);
  QTest::mouseClick(rig.ui->btn(index), Qt::LeftButton);
  QCOMPARE(rig.takeWritten(), frame);
  // The box shows the command without its closing carriage return.
  QCOMPARE(rig.ui->txtSendMsg->text(), frame.chopped(1));
  QCOMPARE(int(rig.form->engine().resends()), 0);
  // The button changes no state of its own: the link learns of it through
  // the notifications that follow.
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QVERIFY(rig.form->linkMachine().EventBits().none());
}

void tst_buttons::lists_data()
{
  QTest::addColumn<bool>("screenSize");
  QTest::addColumn<int>("position");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("frame");
  // The order matters, since the number sent is the position plus one: the first text, at position
  // 0, must give "AVMD1   \r" and the last, at 6, "AVMD7   \r".
  const char16_t* av[] = {u"標準", u"映画", u"ゲーム", u"ＡＶメモリー", u"ダイナミック固定", u"ダイナミック", u"ＰＣ"};
  for (int k = 0; k < 7; ++k)
    QTest::addRow("cmbAv %d", k) << false << k << QString::fromUtf16(av[k]) << QStringLiteral("AVMD%1   \r").arg(k + 1);
  const char16_t* dsp[] = {u"ノーマル", u"スマートズーム", u"ワイド",           u"シネマ",    u"フル",
                           u"フル１",   u"フル２",         u"アンダースキャン", u"Dot by Dot"};
  for (int k = 0; k < 9; ++k)
    QTest::addRow("cmbDsp %d", k) << true << k << QString::fromUtf16(dsp[k])
                                  << QStringLiteral("WIDE%1   \r").arg(k + 1);
}

void tst_buttons::lists()
{
  QFETCH(bool, screenSize);
  QFETCH(int, position);
  QFETCH(QString, item);
  QFETCH(QString, frame);
  Rig rig;
  telvaro::tk::ComboBox* list = screenSize ? rig.ui->cmbDsp : rig.ui->cmbAv;
  QCOMPARE(list->listText(position), item);
  // Pick the item the way the operator does, from the drop-down list.
  list->showPopup();
  QAbstractItemView* view = list->view();
  const QModelIndex index = view->model()->index(position, 0);
  // This only moves the highlight in the open list; the Return key makes the choice.
  view->setCurrentIndex(index);
  QTest::keyClick(view, Qt::Key_Return);
  QCOMPARE(list->listIndex(), position);
  QCOMPARE(rig.takeWritten(), frame);
}

void tst_buttons::listClickWithoutSelection()
{
  // The only way the two "position 0" commands are ever sent.
  Rig rig;
  // With no selection the index is -1, and one more than that is the 0 in both commands.
  QCOMPARE(rig.ui->cmbAv->listIndex(), -1);
  emit rig.ui->cmbAv->Click();
  emit rig.ui->cmbDsp->Click();
  QCOMPARE(rig.takeWritten(), QStringLiteral("AVMD0   \rWIDE0   \r"));
}

void tst_buttons::sameItemAgainSendsAgain()
{
  Rig rig;
  // The first Down goes from no selection to position 0 and sends the first WIDE1. Choosing the
  // same item from the open list leaves the index as it was, yet must send the command again.
  QTest::keyClick(rig.ui->cmbDsp, Qt::Key_Down);
  QCOMPARE(rig.ui->cmbDsp->listIndex(), 0);
  rig.ui->cmbDsp->showPopup();
  rig.ui->cmbDsp->view()->setCurrentIndex(rig.ui->cmbDsp->view()->model()->index(0, 0));
  QTest::keyClick(rig.ui->cmbDsp->view(), Qt::Key_Return);
  QCOMPARE(rig.takeWritten(), QStringLiteral("WIDE1   \rWIDE1   \r"));
}

void tst_buttons::typingIntoAListSendsNothing()
{
  Rig rig;
  for (telvaro::tk::ComboBox* list : {rig.ui->cmbAv, rig.ui->cmbDsp}) {
    // The text is a real item of cmbDsp, so a list that selected by typed text would show it
    // there; in cmbAv it matches nothing.
    QTest::keyClicks(list, QStringLiteral("Dot by Dot"));
    QTest::keyClick(list, Qt::Key_Return);
    // Losing the focus is, like Return, a moment at which an editable list might take over its
    // text.
    list->clearFocus();
    QCOMPARE(list->listIndex(), -1);
    // A QComboBox can add typed text as a new item on Return; the unchanged count shows that this
    // one did not.
    QCOMPARE(list->listCount(), list == rig.ui->cmbAv ? 7 : 9);
  }
  QCOMPARE(rig.takeWritten(), QString());
}

void tst_buttons::passiveControlsSendNothing()
{
  Rig rig;
  // The element type is spelled out because the controls have different classes and no common type
  // could be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{rig.ui->Label(0), rig.ui->freCh, rig.ui->lblSts, rig.ui->PicBlue,
                                                    rig.ui->PicRed, rig.ui->LblLedRed, rig.ui->txtSendMsg})
    QTest::mouseClick(w, Qt::LeftButton);
  // The read-only boxes take no typing, yet their text can be selected.
  rig.ui->txtRcvMsg->setText(QStringLiteral("OK"));
  QTest::keyClicks(rig.ui->txtRcvMsg, QStringLiteral("xyz"));
  QCOMPARE(rig.ui->txtRcvMsg->text(), QStringLiteral("OK"));
  rig.ui->txtRcvMsg->selectAll();
  QCOMPARE(rig.ui->txtRcvMsg->selectedText(), QStringLiteral("OK"));
  QCOMPARE(rig.takeWritten(), QString());
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QVERIFY(rig.form->linkMachine().EventBits().none());
}

void tst_buttons::disabledPanelSendsNothing()
{
  Rig rig;
  rig.form->linkMachine().RestoreState(StateAwaiting);
  // One tick lets the window act on the restored state before the input comes. The click and the
  // key below both send a command in StateRunning, so their silence here is due to the state.
  rig.ui->timer1ms->fire();
  QTest::mouseClick(rig.ui->btn(0), Qt::LeftButton);
  QTest::keyClick(rig.ui->cmbAv, Qt::Key_Down);
  QCOMPARE(rig.takeWritten(), QString());
}

void tst_buttons::enterClicksTheFocusedButton_data()
{
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("repeats"); // auto-repeated presses while the key is held
  QTest::addColumn<QString>("sent");
  QTest::newRow("btn(0), Enter") << QStringLiteral("btn(0)") << int(Qt::Key_Return) << 0
                                 << QStringLiteral("POWR1   \r");
  QTest::newRow("btn(23), keypad Enter") << QStringLiteral("btn(23)") << int(Qt::Key_Enter) << 0
                                         << QStringLiteral("OFTM5   \r");
  // Five repeated presses and a single command: holding the key counts as one click.
  QTest::newRow("btn(12), Enter held") << QStringLiteral("btn(12)") << int(Qt::Key_Return) << 5
                                       << QStringLiteral("INP10   \r");
  // The connect request: the power-on command goes out on the next tick.
  QTest::newRow("btnSetup, Enter") << QStringLiteral("btnSetup") << int(Qt::Key_Return) << 0
                                   << QStringLiteral("POWR1   \r");
}

void tst_buttons::enterClicksTheFocusedButton()
{
  QFETCH(QString, button);
  QFETCH(int, key);
  QFETCH(int, repeats);
  QFETCH(QString, sent);
  Rig rig;
  rig.form->showCentred();
  QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
  QTest::keyClick(rig.ui->cmbCom, Qt::Key_Down); // a port to commit
  QVERIFY(rig.ui->btnSetup->isEnabled());
  auto* b = rig.form->findChild<telvaro::tk::Button*>(button);
  QVERIFY(b);
  b->setFocus(Qt::TabFocusReason);
  // Keys go to the window, not to the button, so Qt has to find the focused control itself, as it
  // does for a real key press.
  QWindow* window = rig.form->windowHandle();
  const Qt::KeyboardModifiers mods = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
  QTest::keyPress(window, Qt::Key(key), mods);
  // The final `true` marks each press as auto-repeated, and no release comes between them, as with
  // a key that is held down.
  for (int i = 0; i < repeats; ++i)
    qt_handleKeyEvent(window, QEvent::KeyPress, key, mods, QString(), true);
  QTest::keyRelease(window, Qt::Key(key), mods);
  // The setup button writes nothing by itself: the click only moves the link to StateStopped, and
  // it takes a tick for the power-on command to go out.
  if (b == rig.ui->btnSetup) {
    QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
    rig.tick();
  }
  QCOMPARE(rig.takeWritten(), sent);
}

void tst_buttons::wheelGoesToTheFocusedControl_data()
{
  QTest::addColumn<QString>("control");
  QTest::addColumn<bool>("focused");
  QTest::addColumn<int>("notches");
  QTest::addColumn<QString>("sent");
  QTest::addColumn<int>("listIndex"); // of a list afterwards
  QTest::newRow("cmbAv without focus") << QStringLiteral("cmbAv") << false << 1 << QString() << -1;
  QTest::newRow("cmbDsp without focus") << QStringLiteral("cmbDsp") << false << 2 << QString() << -1;
  QTest::newRow("cmbCom without focus") << QStringLiteral("cmbCom") << false << 1 << QString() << -1;
  QTest::newRow("cmbAv with focus") << QStringLiteral("cmbAv") << true << 1 << QStringLiteral("AVMD1   \r") << 0;
  // From no selection the first notch reaches position 0 and the second position 1, so each item
  // passed on the way sends its own command.
  QTest::newRow("cmbDsp with focus, two notches")
      << QStringLiteral("cmbDsp") << true << 2 << QStringLiteral("WIDE1   \rWIDE2   \r") << 1;
  // Upwards from -1 there is nowhere to go, so nothing is selected or sent.
  QTest::newRow("cmbDsp with focus, up from the top") << QStringLiteral("cmbDsp") << true << -1 << QString() << -1;
  QTest::newRow("cmbCom with focus") << QStringLiteral("cmbCom") << true << 1 << QString() << 0;
  // Scroll bars follow the same rule, one step a notch while they have the focus.
  QTest::newRow("scr_ch without focus") << QStringLiteral("scr_ch") << false << 1 << QString() << -1;
  QTest::newRow("scr_vol without focus") << QStringLiteral("scr_vol") << false << 3 << QString() << -1;
  // One step leads to channel 2, and the two steps of the next row send volume 1 and then 2. The
  // last column has no meaning for a scroll bar's own position.
  QTest::newRow("scr_ch with focus") << QStringLiteral("scr_ch") << true << 1 << QStringLiteral("CTBD002 \r") << -1;
  QTest::newRow("scr_vol with focus, two notches")
      << QStringLiteral("scr_vol") << true << 2 << QStringLiteral("VOLM01  \rVOLM02  \r") << -1;
}

void tst_buttons::wheelGoesToTheFocusedControl()
{
  QFETCH(QString, control);
  QFETCH(bool, focused);
  QFETCH(int, notches);
  QFETCH(QString, sent);
  QFETCH(int, listIndex);
  Rig rig;
  rig.form->showCentred();
  QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
  auto* w = rig.form->findChild<QWidget*>(control);
  QVERIFY(w);
  // In the rows without focus a box that sends nothing holds it, so the check after the turn shows
  // whether the wheel drew the focus away.
  QWidget* focus = focused ? w : rig.ui->txtRcvMsg;
  focus->setFocus(Qt::TabFocusReason);
  turnWheel(w, notches);
  QCOMPARE(QApplication::focusWidget(), focus);
  QCOMPARE(rig.takeWritten(), sent);
  if (auto* list = qobject_cast<telvaro::tk::ComboBox*>(w))
    QCOMPARE(list->listIndex(), listIndex);
  rig.tick();
  // Only the row that picks a port, cmbCom with focus, may leave the setup button enabled; a wheel
  // turn on any other control must not.
  QCOMPARE(rig.ui->btnSetup->isEnabled(), w == rig.ui->cmbCom && listIndex == 0);
}

// Supplies main() with the application object that widgets need before they can be built.
QTEST_MAIN(tst_buttons)
#include "tst_buttons.moc"
