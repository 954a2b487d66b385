// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Band options, channel and volume entry: clamping, conversion and exactly
// one command per operator action.

#include "support/FakeWindow.h"

#include <QtTest>

using namespace telvaro;

namespace {

// Every window test starts with the link already in the running state, so the commands an action
// writes can be checked without going through a connect first.
struct Rig : FakeWindow {
  Rig() : FakeWindow({.state = StateRunning}) {}
};

} // namespace

// Qt Test pairs a slot with the one that has the same name plus _data and runs it once per row.
// The tests that need a window build their own Rig, so no channel, volume or written text carries
// over from one row to the next.
class tst_entry : public QObject {
  Q_OBJECT

private slots:
  void numericValue_data();
  void numericValue();
  void toInt16_data();
  void toInt16();
  void actions_data();
  void actions();
  void bandChangeSendsNothing();
  void scrollBarStepsByOneEachWay();
  void readBackMovesTheVolumeSilently();
  void twoQuickActionsSendTwoCommands();
};

// The number is read from the front of the text and ends at the first character that cannot
// continue it, so "1.2.3" gives 1.2. Text without a leading number gives 0 instead of an error,
// and the entry boxes rely on that for input such as "abc".
void tst_entry::numericValue_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("value");
  QTest::newRow("digits") << QStringLiteral("25") << 25.0;
  QTest::newRow("leading blanks") << QStringLiteral("   7") << 7.0;
  QTest::newRow("sign") << QStringLiteral("-5") << -5.0;
  QTest::newRow("plus") << QStringLiteral("+8") << 8.0;
  QTest::newRow("point") << QStringLiteral("12.5") << 12.5;
  QTest::newRow("leading point") << QStringLiteral(".5") << 0.5;
  QTest::newRow("stops at a letter") << QStringLiteral("12abc") << 12.0;
  QTest::newRow("second point stops") << QStringLiteral("1.2.3") << 1.2;
  QTest::newRow("leading zeros") << QStringLiteral("007") << 7.0;
  QTest::newRow("no number") << QStringLiteral("abc") << 0.0;
  QTest::newRow("empty") << QString() << 0.0;
  QTest::newRow("sign alone") << QStringLiteral("-") << 0.0;
  QTest::newRow("value then OK") << QStringLiteral("25OK") << 25.0;
  QTest::newRow("full-width digits are no number") << QStringLiteral(u"２５") << 0.0;
  // A 1 with 400 zeros lies beyond the largest double, about 1.8e308, and has to come out as
  // infinity so that later clamping still sees a large value.
  QTest::newRow("huge") << QStringLiteral("1") + QString(400, QLatin1Char('0')) << HUGE_VAL;
  // This is 9e-401, below the smallest double, so it must underflow quietly to zero.
  QTest::newRow("tiny") << QStringLiteral(".") + QString(400, QLatin1Char('0')) + QStringLiteral("9") << 0.0;
  // The many significant digits after the zeros must not lift the result: about -1.8e-401 still
  // underflows. A negative zero would pass too, since it compares equal to 0.0.
  QTest::newRow("tiny after zeros") << QStringLiteral("-00.") + QString(400, QLatin1Char('0')) +
                                           QStringLiteral("18446744073709551614")
                                    << 0.0;
}

void tst_entry::numericValue()
{
  QFETCH(QString, text);
  QFETCH(double, value);
  // QCOMPARE allows doubles a small relative difference, but where 0.0 is expected that tolerance
  // shrinks to nothing and the result must be exactly zero.
  QCOMPARE(NumericValue(text), value);
}

// Halves go to the even neighbour, so 12.5 gives 12 but 13.5 gives 14, and values outside the
// 16-bit range stop at its ends instead of wrapping round.
void tst_entry::toInt16_data()
{
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("result");
  QTest::newRow("12.4") << 12.4 << 12;
  QTest::newRow("12.5 to even") << 12.5 << 12;
  QTest::newRow("13.5 to even") << 13.5 << 14;
  QTest::newRow("-0.5 to even") << -0.5 << 0;
  QTest::newRow("-1.5 to even") << -1.5 << -2;
  QTest::newRow("top") << 32767.0 << 32767;
  // Rounding to even would give 32768, one past the top, so the limit has to hold for the rounded
  // value as well.
  QTest::newRow("32767.5 saturates") << 32767.5 << 32767;
  QTest::newRow("far above") << 1e12 << 32767;
  QTest::newRow("bottom") << -32768.0 << -32768;
  QTest::newRow("far below") << -1e12 << -32768;
  // NumericValue can return infinity for a very long number. Converting that straight to an
  // integer is undefined in C++, so the limit must apply before the conversion.
  QTest::newRow("infinity") << double(HUGE_VAL) << 32767;
}

void tst_entry::toInt16()
{
  QFETCH(double, value);
  QFETCH(int, result);
  QCOMPARE(int(ToInt16(value)), result);
}

void tst_entry::actions_data()
{
  QTest::addColumn<int>("band");       // 1-6, clicked before the action
  QTest::addColumn<int>("before");     // channel or volume before
  QTest::addColumn<bool>("volume");    // the volume controls, else the channel's
  QTest::addColumn<QString>("action"); // enter:TEXT, shift-enter:TEXT, ctrl-enter:TEXT, pad-enter:TEXT, key-a:TEXT,
                                       // scroll:VALUE, step-down
  QTest::addColumn<int>("after");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("sent");

  // Takes plain literals and turns them into the QString columns, since QFETCH needs the exact
  // type that addColumn declared.
  auto row = [](const char* tag, int band, int before, bool volume, const char* action, int after, const char* shown,
                const char* sent) {
    QTest::newRow(tag) << band << before << volume << QString::fromLatin1(action) << after << QString::fromLatin1(shown)
                       << QString::fromLatin1(sent);
  };
  // The requested 5 is raised to the band's lowest channel, 13. The command is padded to eight
  // characters before the carriage return, with the channel as three digits and one blank.
  row("band 2, scroll to 5", 2, 20, false, "scroll:5", 13, "13", "CATV013 \r");
  // The step asks for 21 and is held at 20. The channel does not change, yet a command goes out,
  // because the request differed from the current value before it was limited.
  row("band 1 at the top, one more step", 1, 20, false, "step-down", 20, "20", "CAIR020 \r");
  row("band 1, typed 25", 1, 18, false, "enter:25", 20, "20", "CAIR020 \r");
  // The typed 12.5 is not equal to 12, so it counts as a change and is sent, even though it rounds
  // back to 12.
  row("12.5 while 12", 6, 12, false, "enter:12.5", 12, "12", "CTBD012 \r");
  row("13.5 while 12", 6, 12, false, "enter:13.5", 14, "14", "CTBD014 \r");
  row("12 while 12 sends nothing", 6, 12, false, "enter:12", 12, "12", "");
  // The text equals the current channel as a number, so nothing is sent and the box is not
  // rewritten to "7".
  row("007 while 7 stays as typed", 6, 7, false, "enter:007", 7, "007", "");
  row("abc on band 6", 6, 7, false, "enter:abc", 0, "0", "CTBD000 \r");
  // No number reads as 0, which band 1 raises to its minimum of 1; on band 6 the same text stays
  // 0.
  row("abc on band 1", 1, 7, false, "enter:abc", 1, "1", "CAIR001 \r");
  row("abc on band 2", 2, 20, false, "enter:abc", 13, "13", "CATV013 \r");
  row("-5 on band 6", 6, 7, false, "enter:-5", 0, "0", "CTBD000 \r");
  // Two limits apply in turn: 99999999 saturates at 32767 and is then cut to the band's 999.
  // Wrapping to 16 bits instead could land on an ordinary channel.
  row("beyond 16 bits", 6, 7, false, "enter:99999999", 999, "999", "CTBD999 \r");
  row("below 16 bits, band 2", 2, 20, false, "enter:-99999999", 13, "13", "CATV013 \r");
  row("band 3, 0", 3, 5, false, "enter:0", 0, "0", "CBSD000 \r");
  row("band 4", 4, 5, false, "enter:321", 321, "321", "CCSD321 \r");
  row("band 5", 5, 5, false, "enter:9", 9, "9", "CCSD009 \r");
  row("shift+Enter acts", 6, 1, false, "shift-enter:42", 42, "42", "CTBD042 \r");
  row("ctrl+Enter acts", 6, 1, false, "ctrl-enter:43", 43, "43", "CTBD043 \r");
  row("keypad Enter acts", 6, 1, false, "pad-enter:44", 44, "44", "CTBD044 \r");
  row("another key sends nothing", 6, 1, false, "key-a:45", 1, "45", "");
  row("volume 75", 6, 10, true, "enter:75", 60, "60", "VOLM60  \r");
  // Asking for 75 while already at 60 repeats the command, for the same reason as a step past the
  // top channel.
  row("volume 75 again while 60", 6, 60, true, "enter:75", 60, "60", "VOLM60  \r");
  row("volume -3", 6, 10, true, "enter:-3", 0, "0", "VOLM00  \r");
  row("volume 7", 6, 10, true, "enter:7", 7, "7", "VOLM07  \r");
  row("volume unchanged", 6, 10, true, "enter:10", 10, "10", "");
  row("volume scroll to 33", 6, 10, true, "scroll:33", 33, "33", "VOLM33  \r");
  row("volume one step", 6, 0, true, "step-down", 1, "1", "VOLM01  \r");
  // The number ends at the letter e, just as "12abc" ends at 12, so the volume becomes 1 and not
  // the maximum of 60.
  row("volume beyond 16 bits", 6, 5, true, "enter:1e9", 1, "1", "VOLM01  \r");
}

void tst_entry::actions()
{
  QFETCH(int, band);
  QFETCH(int, before);
  QFETCH(bool, volume);
  QFETCH(QString, action);
  QFETCH(int, after);
  QFETCH(QString, shown);
  QFETCH(QString, sent);

  Rig rig;
  // Bands count from 1, the option buttons from 0.
  QTest::mouseClick(rig.ui->opt(band - 1), Qt::LeftButton);
  QCOMPARE(rig.form->entry().Band(), band);
  if (volume) {
    RestoreTuning(rig.form->entry(), [&](telvaro::Tuning& t) { t.Volume = static_cast<std::int16_t>(before); });
    // Passing false brings the controls in line with the restored value without writing a command.
    rig.form->entry().ApplyVolume(false);
  } else {
    RestoreTuning(rig.form->entry(), [&](telvaro::Tuning& t) { t.Channel = static_cast<std::int16_t>(before); });
    rig.form->entry().ApplyChannel(false);
  }
  // Taking the written text also empties it, so the final comparison sees only what the action
  // itself sent.
  QCOMPARE(rig.takeWritten(), QString());

  telvaro::tk::TextBox* box = volume ? rig.ui->txt_vol : rig.ui->txt_ch;
  telvaro::tk::ScrollBar* bar = volume ? rig.ui->scr_vol : rig.ui->scr_ch;
  // "enter:-5" splits into "enter" and "-5"; "step-down" has no colon and leaves the argument
  // empty.
  const QString kind = action.section(QLatin1Char(':'), 0, 0);
  const QString arg = action.section(QLatin1Char(':'), 1);
  if (kind == QLatin1String("scroll")) {
    bar->setValue(arg.toInt());
  } else if (kind == QLatin1String("step-down")) {
    // An arrow click of the operator: the value grows downwards.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  } else {
    box->setText(arg);
    const Qt::KeyboardModifiers mods = kind == QLatin1String("shift-enter")  ? Qt::ShiftModifier
                                       : kind == QLatin1String("ctrl-enter") ? Qt::ControlModifier
                                       : kind == QLatin1String("pad-enter")  ? Qt::KeypadModifier
                                                                             : Qt::NoModifier;
    // The keypad key is a different Qt key from the main Return, so both have to be handled by the
    // box.
    const Qt::Key key = kind == QLatin1String("key-a")       ? Qt::Key_A
                        : kind == QLatin1String("pad-enter") ? Qt::Key_Enter
                                                             : Qt::Key_Return;
    QTest::keyClick(box, key, mods);
    if (key == Qt::Key_A)
      box->setText(arg); // the letter itself is the box's business
  }

  // Stored value, scroll bar and text must agree after an action. The text has its own column
  // because it may keep what was typed, such as "007" or an unconfirmed "45".
  QCOMPARE(int(volume ? rig.form->entry().Volume() : rig.form->entry().Channel()), after);
  QCOMPARE(bar->value(), after);
  QCOMPARE(box->text(), shown);
  QCOMPARE(rig.takeWritten(), sent);
}

// Choosing a band only changes the range for the next entry: channel 500 stays in place under band
// 1, whose top is 20, until the operator acts.
void tst_entry::bandChangeSendsNothing()
{
  Rig rig;
  rig.ui->txt_ch->setText(QStringLiteral("500"));
  QTest::keyClick(rig.ui->txt_ch, Qt::Key_Return);
  QCOMPARE(rig.takeWritten(), QStringLiteral("CTBD500 \r"));

  QTest::mouseClick(rig.ui->opt(0), Qt::LeftButton);
  QCOMPARE(rig.form->entry().Band(), 1);
  QCOMPARE(rig.takeWritten(), QString());
  QCOMPARE(rig.form->entry().Channel(), 500);
  QCOMPARE(rig.ui->scr_ch->value(), 500);
  QCOMPARE(rig.ui->txt_ch->text(), QStringLiteral("500"));
  // Enter on the unchanged box sends nothing either.
  QTest::keyClick(rig.ui->txt_ch, Qt::Key_Return);
  QCOMPARE(rig.takeWritten(), QString());
  // The next step applies the new band's range.
  rig.ui->scr_ch->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // The bar moves from 500 to 501 and is pulled back to 20. That correction moves the bar a second
  // time and must not produce a second command.
  QCOMPARE(rig.form->entry().Channel(), 20);
  QCOMPARE(rig.ui->scr_ch->value(), 20);
  QCOMPARE(rig.takeWritten(), QStringLiteral("CAIR020 \r"));

  // The arrow keys move within the band group and pick the band.
  rig.form->showCentred();
  // Keyboard focus, and with it arrow-key movement in the group, depends on the window being
  // active.
  QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
  rig.ui->opt(0)->setFocus();
  QTest::keyClick(rig.ui->opt(0), Qt::Key_Down);
  QVERIFY(rig.ui->opt(1)->isChecked());
  QCOMPARE(rig.form->entry().Band(), 2);
  QCOMPARE(rig.takeWritten(), QString());
}

// Page steps count as single steps here: the channel goes 1, 2, 3 and back to 2, with one command
// per move.
void tst_entry::scrollBarStepsByOneEachWay()
{
  Rig rig;
  for (auto action : {QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderPageStepAdd})
    rig.ui->scr_ch->triggerAction(action);
  QCOMPARE(rig.form->entry().Channel(), 3);
  rig.ui->scr_ch->triggerAction(QAbstractSlider::SliderPageStepSub);
  QCOMPARE(rig.form->entry().Channel(), 2);
  QCOMPARE(rig.takeWritten(), QStringLiteral("CTBD002 \rCTBD003 \rCTBD002 \r"));
  // Text typed without Enter is replaced as soon as the scroll bar moves.
  rig.ui->txt_ch->setText(QStringLiteral("77"));
  // The step starts from the stored channel 2, not from the unconfirmed 77, so the box shows 1 and
  // not 76.
  rig.ui->scr_ch->triggerAction(QAbstractSlider::SliderSingleStepSub);
  QCOMPARE(rig.ui->txt_ch->text(), QStringLiteral("1"));
}

void tst_entry::readBackMovesTheVolumeSilently()
{
  Rig rig;
  RestoreTuning(rig.form->entry(), [&](telvaro::Tuning& t) { t.Volume = 44; });
  rig.form->entry().ApplyVolume(false);
  QCOMPARE(rig.ui->scr_vol->value(), 44);
  QCOMPARE(rig.ui->txt_vol->text(), QStringLiteral("44"));
  // An out-of-range value is limited to 60 on this silent path too, so the stored volume stays
  // within the range of its controls.
  RestoreTuning(rig.form->entry(), [&](telvaro::Tuning& t) { t.Volume = 200; });
  rig.form->entry().ApplyVolume(false);
  QCOMPARE(rig.form->entry().Volume(), 60);
  QCOMPARE(rig.takeWritten(), QString());
}

void tst_entry::twoQuickActionsSendTwoCommands()
{
  // Nothing here waits for a reply: the panel is what stops the operator.
  Rig rig;
  rig.ui->txt_vol->setText(QStringLiteral("5"));
  QTest::keyClick(rig.ui->txt_vol, Qt::Key_Return);
  rig.ui->scr_vol->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // The step builds on the 5 just entered, although no reply has arrived, and the two commands are
  // written in order.
  QCOMPARE(rig.takeWritten(), QStringLiteral("VOLM05  \rVOLM06  \r"));
}

QTEST_MAIN(tst_entry)
#include "tst_entry.moc"
