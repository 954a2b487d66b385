// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window as designed: every control at its place, with its caption,
// tool tip, font and settings.

#include "MainWindow.h"
#include "Toolkit.h"
#include "support/FakeWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>

#include <cmath>

namespace {

// Design coordinates are in twips, 15 to a pixel, rounded to the nearest pixel: 45 gives 3, and
// the lamps' 350 gives 23 (23.33 before rounding).
int twips(int t)
{
  return static_cast<int>(std::lround(t / 15.0));
}

// A widget of none of these classes gives an empty string, which compares equal to the u"" in its
// row. That is how the scroll bars pass the caption check.
QString captionOf(QWidget* w)
{
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    return b->text();
  if (auto* l = qobject_cast<QLabel*>(w))
    return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w))
    return g->title();
  if (auto* e = qobject_cast<QLineEdit*>(w))
    return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w))
    return c->currentText();
  return {};
}

} // namespace

// Qt Test runs initTestCase once before the test slots, so they all share one window. They only
// read from it, so no slot depends on another having run first.
class tst_layout : public QObject {
  Q_OBJECT

private slots:
  void initTestCase()
  {
    // The substitutes are installed before the window is built, so its fonts are set up with them
    // already in place.
    telvaro::tk::installFontSubstitutes();
    m_window = std::make_unique<FakeWindow>(
        WindowOptions{.usablePorts = {}, .realDialogs = true, .committedPort = 0, .tickByHand = false});
    m_form = m_window->form.get();
  }

  void controls_data();
  void controls();
  void windowFrame();
  void designState();
  void labelsBehindControls();
  void everythingInsideClientArea();

private:
  // Owns the window under test; m_form merely points into it and is valid only as long as this
  // lives.
  std::unique_ptr<FakeWindow> m_window;
  telvaro::MainWindow* m_form = nullptr;
};

// Positions are relative to the parent widget, as QWidget::geometry() reports them. The opt rows
// therefore count from the corner of freCh, not of the window: opt(0) at 180, 300 is pixel 12, 20
// inside the frame.
void tst_layout::controls_data()
{
  // The columns must keep the order and types in which the row helper streams its values, and
  // controls() fetches them by these names.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("twipRect");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("toolTip");
  QTest::addColumn<qreal>("fontPoints"); // 0: the default font
  QTest::addColumn<bool>("bold");

  // The name serves both as the row's tag in the test output and as the object name to look up.
  // With pt left at 0, the bold value is not looked at.
  auto row = [](const char* name, QRect r, const char16_t* caption, const char16_t* tip = u"", qreal pt = 0,
                bool bold = false) {
    QTest::newRow(name) << QString::fromLatin1(name) << r << QString::fromUtf16(caption) << QString::fromUtf16(tip)
                        << pt << bold;
  };
  const char16_t* enter = u"Enterで確定します。";
  // Captions of the Label group are checked after startup (face set then).
  row("Label(0)", {45, 45, 1245, 225}, u"使用COM番号");
  row("cmbCom", {45, 240, 1305, 300}, u"", u"使用するCOMポートを設定して下さい。");
  row("Label(1)", {45, 570, 1305, 225}, u"Send Message");
  row("txtSendMsg", {45, 780, 1290, 330}, u"", u"送信メッセージ内容が表示されます。");
  row("Label(2)", {45, 1140, 1305, 225}, u"Rcv Message");
  row("txtRcvMsg", {45, 1380, 1290, 330}, u"", u"受信メッセージ内容が表示されます。");
  row("Label(3)", {60, 1740, 1305, 225}, u"チャンネル");
  row("txt_ch", {60, 1980, 795, 510}, u"1", enter, 21.75, true);
  row("scr_ch", {900, 1980, 435, 495}, u"");
  row("Label(4)", {60, 2520, 1305, 225}, u"音量");
  row("txt_vol", {60, 2760, 795, 510}, u"0", enter, 21.75, true);
  row("scr_vol", {900, 2760, 435, 495}, u"");
  row("btnSetup", {1440, 135, 1815, 435}, u"COMポート設定", u"使用COMポートを確定します。", 9, true);
  row("lblSts", {1470, 630, 1800, 435}, u"", u"Telvaroの現状対が表示されます。", 18, true);
  row("freCh", {1440, 1110, 1815, 2145}, u"チャンネル切り替え", u"変更するチャンネルを設定して下さい。");
  row("opt(0)", {180, 300, 1395, 255}, u"地上アナログ");
  row("opt(1)", {180, 600, 1395, 255}, u"CATV");
  row("opt(2)", {180, 900, 1395, 255}, u"BSデジタル");
  row("opt(3)", {180, 1200, 1395, 255}, u"CS1デジタル");
  row("opt(4)", {180, 1500, 1395, 255}, u"CS2デジタル");
  row("opt(5)", {180, 1800, 1395, 255}, u"地上デジタル");
  row("btn(21)", {3360, 120, 1275, 450}, u"ｵﾌﾀｲﾏ 1:30", u"", 9, true);
  row("btn(22)", {3360, 660, 1275, 450}, u"ｵﾌﾀｲﾏ 2:00", u"", 9, true);
  row("btn(23)", {3360, 1200, 1275, 450}, u"ｵﾌﾀｲﾏ 2:30", u"", 9, true);
  row("btn(18)", {4725, 120, 1275, 450}, u"ｵﾌﾀｲﾏ 解除", u"", 9, true);
  row("btn(19)", {4725, 660, 1275, 450}, u"ｵﾌﾀｲﾏ 0:30", u"", 9, true);
  // One pixel further right than the two buttons above it: 4740 twips is 316, 4725 is 315. The
  // offset belongs to the expected layout.
  row("btn(20)", {4740, 1200, 1275, 450}, u"ｵﾌﾀｲﾏ 1:00", u"", 9, true);
  row("btn(12)", {6120, 120, 1275, 450}, u"入力１", u"", 9, true);
  row("btn(13)", {6120, 660, 1275, 450}, u"入力２", u"", 9, true);
  row("btn(14)", {6120, 1200, 1275, 450}, u"入力３", u"", 9, true);
  row("btn(15)", {6120, 1740, 1275, 450}, u"入力４", u"", 9, true);
  row("btn(16)", {6120, 2280, 1275, 450}, u"入力５", u"", 9, true);
  row("btn(17)", {6120, 2820, 1275, 450}, u"入力６", u"", 9, true);
  row("btn(6)", {7500, 120, 1275, 450}, u"ｻﾗｳﾝﾄﾞ ON", u"", 9, true);
  row("btn(7)", {7500, 660, 1275, 450}, u"ｻﾗｳﾝﾄﾞ OFF", u"", 9, true);
  row("btn(8)", {7500, 1200, 1275, 450}, u"放送切り替え", u"", 9, true);
  row("btn(9)", {7500, 1740, 1275, 450}, u"音声切り替え", u"", 9, true);
  row("btn(10)", {7500, 2280, 1275, 450}, u"消音", u"", 9, true);
  row("btn(11)", {7500, 2820, 1275, 450}, u"消音解除", u"", 9, true);
  row("btn(0)", {8880, 120, 1275, 450}, u"電源ON", u"", 9, true);
  row("btn(1)", {8880, 660, 1275, 450}, u"電源OFF", u"", 9, true);
  row("btn(2)", {8880, 1200, 1275, 450}, u"テレビ", u"", 9, true);
  row("btn(3)", {8880, 1740, 1275, 450}, u"i.LINK", u"", 9, true);
  row("btn(4)", {8880, 2280, 1275, 450}, u"選局 ＋", u"", 9, true);
  row("btn(5)", {8880, 2820, 1275, 450}, u"選局 －", u"", 9, true);
  row("LblLedBlue", {3465, 1890, 750, 225}, u"Tx(送信)");
  row("PicBlue", {4305, 1785, 350, 350}, u"");
  row("LblLedRed", {4830, 1890, 750, 225}, u"Rx(受信)");
  row("PicRed", {5670, 1785, 350, 350}, u"");
  row("Label(5)", {3420, 2220, 1245, 225}, u"AVポジション");
  row("cmbAv", {3360, 2400, 2655, 300}, u"");
  row("Label(6)", {3420, 2760, 1245, 225}, u"画面サイズ");
  row("cmbDsp", {3360, 2940, 2655, 300}, u"");
}

void tst_layout::controls()
{
  QFETCH(QString, name);
  QFETCH(QRect, twipRect);
  QFETCH(QString, caption);
  QFETCH(QString, toolTip);
  QFETCH(qreal, fontPoints);
  QFETCH(bool, bold);

  // The search is recursive, so the opt buttons inside freCh are found by name as well.
  auto* w = m_form->findChild<QWidget*>(name);
  QVERIFY2(w, qPrintable(name));
  // Position and size are rounded separately, not the far edges. PicBlue becomes 287, 119 with a
  // size of 23 x 23.
  QCOMPARE(w->geometry(),
           QRect(twips(twipRect.x()), twips(twipRect.y()), twips(twipRect.width()), twips(twipRect.height())));
  QCOMPARE(captionOf(w), caption);
  QCOMPARE(w->toolTip(), toolTip);
  const QFont defaultFont = QApplication::font();
  if (fontPoints > 0) {
    // QFont::family() returns the family that was asked for, not the face it resolves to, so this
    // holds on a machine that lacks the font.
    QCOMPARE(w->font().family(), QStringLiteral(u"ＭＳ Ｐゴシック"));
    QCOMPARE(w->font().pointSizeF(), fontPoints);
    QCOMPARE(w->font().bold(), bold);
    QVERIFY(!w->font().italic() && !w->font().underline() && !w->font().strikeOut());
  } else if (name.startsWith(QLatin1String("Label("))) {
    // The startup gives the group the Japanese face, keeping size and weight.
    QCOMPARE(w->font().family(), QStringLiteral(u"ＭＳ Ｐゴシック"));
    QCOMPARE(w->font().pointSizeF(), defaultFont.pointSizeF());
    QCOMPARE(w->font().bold(), defaultFont.bold());
  } else {
    QCOMPARE(w->font(), defaultFont);
  }
}

void tst_layout::windowFrame()
{
  QCOMPARE(m_form->windowTitle(), QStringLiteral("Telvaro"));
  // 10320 x 3825 twips outside, less the border: 10230 x 3450 twips inside.
  QCOMPARE(m_form->size(), QSize(682, 230));
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
  QVERIFY(!(m_form->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(m_form->windowFlags() & Qt::WindowCloseButtonHint);
}

void tst_layout::designState()
{
  auto& ui = m_form->ui;
  QVERIFY(ui.txtSendMsg->isReadOnly());
  QVERIFY(ui.txtRcvMsg->isReadOnly());
  QVERIFY(!ui.txt_ch->isReadOnly());
  // The mask drops the vertical alignment bits, so only right alignment is compared.
  QCOMPARE(ui.txt_ch->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  QCOMPARE(ui.txt_vol->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  QCOMPARE(ui.lblSts->alignment(), Qt::AlignCenter);
  QCOMPARE(ui.lblSts->frameShape(), QFrame::Box);
  QCOMPARE(ui.scr_ch->orientation(), Qt::Vertical);
  // The counts match the rows of controls_data(): btn(0) to btn(23), opt(0) to opt(5) and Label(0)
  // to Label(6). A control added to a group needs both a row and a new count.
  QCOMPARE(ui.btn.count(), 24);
  QCOMPARE(ui.opt.count(), 6);
  QCOMPARE(ui.Label.count(), 7);
  for (int i = 0; i < ui.opt.count(); ++i)
    QCOMPARE(ui.opt(i)->parentWidget(), ui.freCh);
  for (auto* combo : {ui.cmbCom, ui.cmbAv, ui.cmbDsp})
    QVERIFY(combo->isEditable());

  // The built-in lamp pictures: 23 x 23 discs on light grey.
  for (auto [lamp, disc] : {std::pair{ui.PicBlue, QColor(0, 0, 128)}, std::pair{ui.PicRed, QColor(128, 0, 0)}}) {
    const QImage& image = lamp->picture();
    QCOMPARE(image.size(), QSize(23, 23));
    QCOMPARE(image.depth(), 24);
    QCOMPARE(image.pixelColor(0, 0), QColor(224, 224, 224));
    // Pixel 11 is the middle of 23, with 11 on either side, so it shows the disc's colour while
    // the corner shows the background.
    QCOMPARE(image.pixelColor(11, 11), disc);
  }
}

void tst_layout::labelsBehindControls()
{
  // Where a caption label reaches into the control below it, the control is
  // in front: it comes later among the window's children.
  const QList<std::pair<const char*, const char*>> overlaps{
      {"Label(0)", "cmbCom"}, {"Label(1)", "txtSendMsg"}, {"Label(5)", "cmbAv"}, {"Label(6)", "cmbDsp"}};
  const QObjectList children = m_form->children();
  for (auto [label, control] : overlaps) {
    auto* l = m_form->findChild<QWidget*>(QString::fromLatin1(label));
    auto* c = m_form->findChild<QWidget*>(QString::fromLatin1(control));
    // Label(0) covers pixel rows 3 to 17 and cmbCom starts at 16, so they share two rows. Label(2)
    // ends at row 90, above txtRcvMsg at 92, and so is not in the list.
    QVERIFY(l->geometry().intersects(c->geometry()));
    QVERIFY2(children.indexOf(l) < children.indexOf(c), label);
    const QPoint inOverlap = l->geometry().intersected(c->geometry()).center();
    QCOMPARE(m_form->childAt(inOverlap)->window(), m_form);
    // childAt() returns the innermost widget at the point. For an editable combo box that may be
    // its inner line edit, so a descendant of the control counts too.
    QVERIFY(m_form->childAt(inOverlap) == c || c->isAncestorOf(m_form->childAt(inOverlap)));
  }
}

void tst_layout::everythingInsideClientArea()
{
  const QRect client(QPoint(0, 0), m_form->size());
  int right = 0;
  int bottom = 0;
  // Only direct children have geometry in the window's own coordinates; deeper ones are relative
  // to their parent.
  for (auto* w : m_form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // A child that is itself a window, such as a dialog, is placed on the screen and not in the
    // client area.
    if (w->isWindow())
      continue;
    QVERIFY2(client.contains(w->geometry()), qPrintable(w->objectName()));
    // QRect::right() and bottom() give the last pixel inside, hence the 1 added to get the edge.
    right = std::max(right, w->geometry().right() + 1);
    bottom = std::max(bottom, w->geometry().bottom() + 1);
  }
  // The rightmost edge is that of btn(0) to btn(5): 8880 + 1275 twips, or pixel 677 of 682.
  QCOMPARE(right, twips(10155));
  // The lowest edge is shared by txt_vol (2760 + 510) and the bottom row of buttons (2820 + 450),
  // at pixel 218 of 230.
  QCOMPARE(bottom, twips(3270));
  // The lamps and their captions sit between the sleep-timer buttons and Label(5).
  for (const char* name : {"LblLedBlue", "PicBlue", "LblLedRed", "PicRed"}) {
    auto* w = m_form->findChild<QWidget*>(QString::fromLatin1(name));
    // 1650 is the bottom edge of the buttons at 1200 with height 450, and 2220 is the top of
    // Label(5). As bottom() is inclusive, the second comparison is strict.
    QVERIFY(w->geometry().top() >= twips(1650));
    QVERIFY(w->geometry().bottom() < twips(2220));
  }
}

// Creates the QApplication that widgets and QApplication::font() need before any test slot runs.
QTEST_MAIN(tst_layout)
#include "tst_layout.moc"
