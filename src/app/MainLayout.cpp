// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "MainLayout.h"

#include "Catalogue.h"
#include "PictureLists.h"

#include <QImage>
#include <QPainter>

#include <array>

namespace telvaro {

namespace {

// The helpers below share one pattern: create the control on the form, hand it the form's
// repaints(), then place it. Left, top, width and height are in twips, 1/1440 inch, so 15 of them
// make a pixel at 96 dpi.
tk::Label* makeLabel(tk::Form* form, const QString& name, const QString& caption, int l, int t, int w, int h)
{
  auto* label = new tk::Label(form, name, form->repaints());
  label->setText(caption);
  tk::place(label, l, t, w, h);
  return label;
}

tk::TextBox* makeTextBox(tk::Form* form, const QString& name, int l, int t, int w, int h)
{
  auto* box = new tk::TextBox(form, name, form->repaints());
  tk::place(box, l, t, w, h);
  return box;
}

tk::TextBox* makeReadOnlyBox(tk::Form* form, const QString& name, int l, int t, const QString& tip)
{
  tk::TextBox* box = makeTextBox(form, name, l, t, 1290, 330);
  box->setReadOnly(true);
  box->setToolTip(tip);
  return box;
}

tk::TextBox* makeEntryBox(tk::Form* form, const QString& name, int l, int t)
{
  tk::TextBox* box = makeTextBox(form, name, l, t, 795, 510);
  box->setFont(tk::japaneseFont(21.75, true));
  box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  box->setToolTip(QStringLiteral(u"Enterで確定します。"));
  return box;
}

// Nothing listens yet when the value is set, since MainWindow connects its handlers after Build
// returns. InitMain later sets the range and the real value.
tk::ScrollBar* makeScrollBar(tk::Form* form, const QString& name, int l, int t, int value)
{
  auto* bar = new tk::ScrollBar(form, name, form->repaints());
  tk::place(bar, l, t, 435, 495);
  bar->setValue(value);
  return bar;
}

// The list starts empty. InitMain fills it, the port list with just those ports that opened in its
// scan.
tk::ComboBox* makeCombo(tk::Form* form, const QString& name, int l, int t, int w)
{
  auto* combo = new tk::ComboBox(form, name, form->repaints());
  tk::place(combo, l, t, w, 300);
  return combo;
}

// Both lamps share one top and size, so a caller gives just left edge and colour. 350 twips are
// about 23 pixels at 96 dpi, the size of the built-in picture.
tk::PictureBox* makeLamp(tk::Form* form, const QString& name, int l, QColor disc)
{
  auto* lamp = new tk::PictureBox(form, name);
  tk::place(lamp, l, 1785, 350, 350);
  lamp->setAutoFillBackground(true);
  lamp->setBackgroundRole(QPalette::Window);
  lamp->setPicture(BuiltInLampPicture(disc));
  return lamp;
}

// index is the button's position in the btn group and also the number MainWindow passes to
// SendCommand on a click, so moving a button must leave its index alone.
struct ButtonPlace {
  int index;
  int left;
  int top;
};

// Five columns; the two sleep-timer columns fill only the top three rows.
constexpr std::array<int, 6> kRowTops{120, 660, 1200, 1740, 2280, 2820};

std::array<ButtonPlace, 24> buttonPlaces()
{
  std::array<ButtonPlace, 24> places{};
  // Fills one column downwards with consecutive indexes: column(4725, 18, 3) puts 18, 19 and 20 at
  // tops 120, 660 and 1200. rows must not exceed the six entries of kRowTops.
  auto column = [&](int left, int firstIndex, int rows) {
    for (int r = 0; r < rows; ++r)
      places[static_cast<std::size_t>(firstIndex + r)] = {firstIndex + r, left, kRowTops[static_cast<std::size_t>(r)]};
  };
  // The five calls must cover 0 to 23 once each (3 + 3 + 6 + 6 + 6 = 24). A gap would leave a
  // zeroed entry, which claims index 0 at the top left corner.
  column(3360, 21, 3);
  column(4725, 18, 3);
  column(6120, 12, 6);
  column(7500, 6, 6);
  column(8880, 0, 6);
  // Stands 15 twips right of the two buttons above it.
  places[20].left = 4740;
  return places;
}

} // namespace

QImage BuiltInLampPicture(QColor disc)
{
  QImage image(23, 23, QImage::Format_RGB888);
  image.fill(QColor(224, 224, 224));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  // Leaves a margin of 2 pixels on each side (2 + 19 + 2 = 23). The smoothed edge blends into the
  // grey, as the format has no alpha.
  painter.drawEllipse(QRectF(2, 2, 19, 19));
  return image;
}

// Must run before the window's other members are built, because they take pointers such as rxTimer
// and scr_ch from the result.
MainControls MainControls::Build(tk::Form* form)
{
  MainControls c;
  form->setObjectName(QStringLiteral("frmMain"));

  const std::array<const char16_t*, 7> labelCaptions{u"使用COM番号", u"Send Message", u"Rcv Message", u"チャンネル",
                                                     u"音量",        u"AVポジション", u"画面サイズ"};
  struct Rect {
    int l, t, w, h;
  };
  // Paired with labelCaptions by index, so both change together. Some labels reach into the
  // control below: the sixth ends at 2220 + 225 = 2445, while cmbAv starts at 2400.
  const std::array<Rect, 7> labelRects{{{45, 45, 1245, 225},
                                        {45, 570, 1305, 225},
                                        {45, 1140, 1305, 225},
                                        {60, 1740, 1305, 225},
                                        {60, 2520, 1305, 225},
                                        {3420, 2220, 1245, 225},
                                        {3420, 2760, 1245, 225}}};
  for (std::size_t i = 0; i < labelRects.size(); ++i) {
    const Rect& r = labelRects[i];
    c.Label.add(
        makeLabel(form, QStringLiteral("Label(%1)").arg(i), QString::fromUtf16(labelCaptions[i]), r.l, r.t, r.w, r.h));
  }

  // Left column: port, messages, channel and volume.
  c.cmbCom = makeCombo(form, QStringLiteral("cmbCom"), 45, 240, 1305);
  c.cmbCom->setToolTip(QStringLiteral(u"使用するCOMポートを設定して下さい。"));
  c.txtSendMsg = makeReadOnlyBox(form, QStringLiteral("txtSendMsg"), 45, 780,
                                 QStringLiteral(u"送信メッセージ内容が表示されます。"));
  c.txtRcvMsg = makeReadOnlyBox(form, QStringLiteral("txtRcvMsg"), 45, 1380,
                                QStringLiteral(u"受信メッセージ内容が表示されます。"));
  c.txt_ch = makeEntryBox(form, QStringLiteral("txt_ch"), 60, 1980);
  c.scr_ch = makeScrollBar(form, QStringLiteral("scr_ch"), 900, 1980, 0);
  c.txt_vol = makeEntryBox(form, QStringLiteral("txt_vol"), 60, 2760);
  c.scr_vol = makeScrollBar(form, QStringLiteral("scr_vol"), 900, 2760, 10);

  // Second column: port commit, status and band.
  c.btnSetup = new tk::Button(form, QStringLiteral("btnSetup"), form->repaints());
  c.btnSetup->setText(QStringLiteral(u"COMポート設定"));
  c.btnSetup->setFont(tk::japaneseFont(9, true));
  c.btnSetup->setToolTip(QStringLiteral(u"使用COMポートを確定します。"));
  tk::place(c.btnSetup, 1440, 135, 1815, 435);

  c.lblSts = makeLabel(form, QStringLiteral("lblSts"), QString(), 1470, 630, 1800, 435);
  c.lblSts->setFont(tk::japaneseFont(18, true));
  c.lblSts->setAlignment(Qt::AlignCenter);
  c.lblSts->setSingleBorder();
  c.lblSts->setToolTip(QStringLiteral(u"Telvaroの現状対が表示されます。"));

  c.freCh = new tk::Frame(form, QStringLiteral("freCh"), form->repaints());
  c.freCh->setTitle(QStringLiteral(u"チャンネル切り替え"));
  c.freCh->setToolTip(QStringLiteral(u"変更するチャンネルを設定して下さい。"));
  tk::place(c.freCh, 1440, 1110, 1815, 2145);
  // The frame is the parent, so positions count from its corner. The sixth option ends at 300 +
  // 1500 + 255 = 2055, within the frame's height of 2145; a seventh would end at 2355 and be cut
  // off.
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    auto* option = new tk::OptionButton(c.freCh, QStringLiteral("opt(%1)").arg(i), form->repaints());
    const std::u16string_view caption = kBands[i].caption;
    // A string view need not end in a null character, so the length is passed along.
    option->setText(QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
    tk::place(option, 180, 300 + 300 * static_cast<int>(i), 1395, 255);
    c.opt.add(option);
  }

  // Command buttons.
  const QStringList captions = ButtonCaptions();
  std::array<tk::Button*, 24> buttons{};
  for (const ButtonPlace& p : buttonPlaces()) {
    auto* button = new tk::Button(form, QStringLiteral("btn(%1)").arg(p.index), form->repaints());
    // ButtonCaptions() must supply at least 24 entries in index order.
    button->setText(captions[p.index]);
    button->setFont(tk::japaneseFont(9, true));
    tk::place(button, p.left, p.top, 1275, 450);
    buttons[static_cast<std::size_t>(p.index)] = button;
  }
  // Added in index order, since btn(i) is wired to command i.
  for (tk::Button* button : buttons)
    c.btn.add(button);

  // Under the sleep-timer columns: activity lamps and picture lists.
  c.LblLedBlue = makeLabel(form, QStringLiteral("LblLedBlue"), QStringLiteral(u"Tx(送信)"), 3465, 1890, 750, 225);
  c.PicBlue = makeLamp(form, QStringLiteral("PicBlue"), 4305, QColor(0, 0, 128));
  c.LblLedRed = makeLabel(form, QStringLiteral("LblLedRed"), QStringLiteral(u"Rx(受信)"), 4830, 1890, 750, 225);
  c.PicRed = makeLamp(form, QStringLiteral("PicRed"), 5670, QColor(128, 0, 0));
  c.cmbAv = makeCombo(form, QStringLiteral("cmbAv"), 3360, 2400, 2655);
  c.cmbDsp = makeCombo(form, QStringLiteral("cmbDsp"), 3360, 2940, 2655);

  // Labels are drawn behind the controls they reach into.
  for (int i = 0; i < c.Label.count(); ++i)
    c.Label(i)->lower();
  // lower() sends a widget beneath all its siblings, so the label lowered last, lblSts, ends up at
  // the very bottom.
  c.LblLedBlue->lower();
  c.LblLedRed->lower();
  c.lblSts->lower();

  // InitMain sets both intervals and starts timer1ms last; rxTimer stays off there and serves the
  // engine as its reply timer.
  c.timer1ms = new tk::Timer(form, QStringLiteral("timer1ms"), form->timerRestarts());
  c.rxTimer = new tk::Timer(form, QStringLiteral("rxTimer"), form->timerRestarts());
  return c;
}

} // namespace telvaro
