// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A thin layer over Qt Widgets that gives the window the control semantics it
// is written against. "Classic" in this program names those semantics: the
// event-driven form toolkit the window was designed for, whose controls are
// placed in twips, raise Click, Change, KeyDown and Timer events exactly when
// the operator or the program changes them, keep the focus while disabled,
// have combo boxes with "no selection" and option buttons whose programmatic
// check raises Click, and timers that keep running while their own handler
// sits in a modal box. Each event is a Qt signal named after it. Only this
// folder knows where Qt differs.

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QString>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QStyleOptionGroupBox;
class QTimer;

namespace telvaro::tk {

// 15 twips are one pixel at 96 dpi.
inline constexpr int kTwipsPerPixel = 15;
[[nodiscard]] int px(int twips);

// Places a control; all arguments are twips from the parent's top left corner.
void place(QWidget* w, int left, int top, int width, int height);

// A classic 24-bit colour: red in the low byte, green, then blue.
[[nodiscard]] QColor fromClassicColor(std::uint32_t value);

// The Japanese face the window names; Qt is told which installed faces stand
// in for it, so the name stays what the program set.
inline constexpr char16_t kJapaneseFace[] = u"ＭＳ Ｐゴシック";
void installFontSubstitutes();
[[nodiscard]] QFont japaneseFont(qreal pointSize, bool bold);

// Qt's own texts (the edit menu of a text box, the menu of a scroll bar) in
// Japanese, from Qt's catalogue. false, with Qt's English left, when the
// catalogue is not installed.
bool installQtTranslations();

// The grey repaint of a control that has just been disabled waits for at
// most one display frame, and is dropped when the control is enabled again
// first: the operating panel, disabled for the few milliseconds a reply
// takes, is then not painted grey and back between two ticks (a grey flash
// shorter than a frame is not seen on a 60 Hz screen anyway). The Enabled
// state changes at once, as always, and anything else that repaints the
// control meanwhile paints it as it is. Each control holds one in its
// changeEvent while Qt handles the event.
inline constexpr int kGreyRepaintHoldMs = 16;
class GreyRepaintHold {
public:
  GreyRepaintHold(QWidget* control, const QEvent* event);
  ~GreyRepaintHold();
  GreyRepaintHold(const GreyRepaintHold&) = delete;
  GreyRepaintHold& operator=(const GreyRepaintHold&) = delete;

private:
  QWidget* m_control = nullptr; // while Qt's own repaint of it is held back
};

// A control that keeps the keyboard focus while it is disabled, as the classic
// controls do: it takes no input then, and has it again when it is enabled.
// Qt would pass the focus on to the next control in the chain, so keys typed
// meanwhile would land there, and nothing would give the focus back.
template <class Control> class KeepsFocus : public Control {
public:
  using Control::Control;

protected:
  bool focusNextPrevChild(bool next) override
  {
    // Qt calls this on a control that it is disabling while it has the focus;
    // Tab presses reach an enabled control only. While disabled the control
    // ignores keys, so a Tab goes to the window, which moves the focus on to
    // the next enabled stop (Shift+Tab to the one before), as the classic
    // form does.
    if (!this->isEnabled() && this->window()->focusWidget() == this)
      return true;
    return Control::focusNextPrevChild(next);
  }
  void focusOutEvent(QFocusEvent* event) override
  {
    // A control inside a frame that is being disabled loses the focus to
    // nobody (Qt does not ask it first); it takes it back when enabled.
    m_lostWhileDisabled = !this->isEnabled();
    Control::focusOutEvent(event);
  }
  void changeEvent(QEvent* event) override
  {
    {
      const GreyRepaintHold hold(this, event);
      Control::changeEvent(event);
    }
    if (event->type() != QEvent::EnabledChange || !this->isEnabled())
      return;
    // Unless the operator has put the focus elsewhere meanwhile.
    const QWidget* focus = this->window()->focusWidget();
    if (m_lostWhileDisabled && (focus == nullptr || focus == this))
      this->setFocus(Qt::OtherFocusReason);
    m_lostWhileDisabled = false;
  }

private:
  bool m_lostWhileDisabled = false;
};

// The mouse wheel acts on the control that has the keyboard focus only, and
// gives no control the focus: a wheel turned over a list or a scroll bar
// that does not have it changes nothing and sends nothing, and it is not
// passed on to the frame or window behind.
template <class Control> class IgnoresWheelUnfocused : public KeepsFocus<Control> {
public:
  using KeepsFocus<Control>::KeepsFocus;

protected:
  void wheelEvent(QWheelEvent* event) override
  {
    if (this->hasFocus())
      KeepsFocus<Control>::wheelEvent(event);
    else
      event->accept();
  }
};

// Fixed-size top-level window: no maximise button, centred when shown.
class Form : public QWidget {
  Q_OBJECT
public:
  explicit Form(QWidget* parent = nullptr);
  void setCaption(const QString& caption);
  // Outer size including the classic border (45 twips each side and bottom,
  // 330 twips above the client area); the client area gets the rest.
  void setOuterSize(int widthTwips, int heightTwips);
  // Raises Load once, before the window is first shown.
  void load();
  // Load if not yet raised, then show the window centred on the screen.
  void showCentred();

signals:
  // Once, before the window is first shown.
  void Load();
  // The window is closing.
  void Unload();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  bool m_loaded = false;
};

// Push button: Enter and keypad Enter click it while it has the focus, as
// Space does (Qt clicks on Enter only in dialogs). A click runs its handler
// first and repaints the released button with the repaints the handler
// causes (Qt repaints it at once, before the handler).
class Button : public KeepsFocus<QPushButton> {
  Q_OBJECT
public:
  Button(QWidget* parent, const QString& name);

signals:
  void Click();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Editable combo box with the classic list semantics: ListIndex is -1 until
// the operator picks an item and becomes -1 again when the text is edited.
// The mouse wheel picks an item only while the list has the focus (see
// IgnoresWheelUnfocused).
class ComboBox : public IgnoresWheelUnfocused<QComboBox> {
  Q_OBJECT
public:
  ComboBox(QWidget* parent, const QString& name);
  void addListItem(const QString& text);
  [[nodiscard]] int listIndex() const { return m_listIndex; }
  [[nodiscard]] int listCount() const { return count(); }
  [[nodiscard]] QString listText(int index) const { return itemText(index); }
  [[nodiscard]] QString editText() const { return currentText(); }

signals:
  void Click();  // an item was chosen
  void Change(); // the operator edited the text

private:
  void picked(int index);
  class Edit;
  Edit* m_edit = nullptr;
  int m_listIndex = -1;
};

// Single-line text box. KeyDown comes before the box handles the key, with the
// classic key code (13 for both Enter keys) and shift state (1 Shift, 2 Ctrl,
// 4 Alt).
class TextBox : public KeepsFocus<QLineEdit> {
  Q_OBJECT
public:
  TextBox(QWidget* parent, const QString& name);
  [[nodiscard]] static int classicKeyCode(int qtKey);
  [[nodiscard]] static int classicShift(Qt::KeyboardModifiers modifiers);

signals:
  void KeyDown(int keyCode, int shift);

protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class Label : public QLabel {
  Q_OBJECT
public:
  Label(QWidget* parent, const QString& name);
  void setBackColor(std::uint32_t classicColor);
  [[nodiscard]] std::uint32_t backColor() const { return m_backColor; }
  void setSingleBorder();

protected:
  void changeEvent(QEvent* event) override;

private:
  std::uint32_t m_backColor = 0;
};

// Frame with a caption. Its border is drawn by the style once for each look
// (enabled, disabled, size, caption, font, ...) and kept as a picture: the
// style stretches a nine-patch for it, which costs the raster engine several
// times what the rest of the frame does, and the panel it belongs to is
// repainted whenever it is enabled or disabled.
class Frame : public QGroupBox {
  Q_OBJECT
public:
  Frame(QWidget* parent, const QString& name);

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  // What the style's border depends on.
  struct BorderLook {
    QStyle::State state;
    QSize size;
    qreal pixelRatio = 1;
    QString caption;
    QFont font;
    qint64 palette = 0;
    const QStyle* style = nullptr;
    bool operator==(const BorderLook&) const = default;
  };
  struct Border {
    BorderLook look;
    QPixmap picture;
  };
  const QPixmap& border(const QStyleOptionGroupBox& option);

  std::array<Border, 2> m_borders; // the latest first
};

// Option button: checking it from the program raises Click, as the operator's
// click does, and only the checked member of a group is a Tab stop.
class OptionButton : public KeepsFocus<QRadioButton> {
  Q_OBJECT
public:
  OptionButton(QWidget* parent, const QString& name);
  void setValue(bool checked);

signals:
  void Click();

private:
  void updateTabStop();
};

// Vertical scroll bar whose Change fires inside a value write from the
// program and once per operator action (a drag fires once, on release). The
// wheel moves it only while it has the focus, as it picks an item of a list.
class ScrollBar : public IgnoresWheelUnfocused<QScrollBar> {
  Q_OBJECT
public:
  ScrollBar(QWidget* parent, const QString& name);
  void setMax(int value) { setMaximum(value); }
  void setMin(int value) { setMinimum(value); }
  void setSmallChange(int value) { setSingleStep(value); }
  void setLargeChange(int value) { setPageStep(value); }

signals:
  void Change();
};

// Picture box showing a bitmap. A load reads the file itself every time (no
// pixmap cache), decodes it only when its contents differ from those of the
// last two files it decoded, and repaints only when the picture differs.
class PictureBox : public QLabel {
  Q_OBJECT
public:
  PictureBox(QWidget* parent, const QString& name);
  void setPicture(const QImage& image);
  // false, with the previous picture kept, when the file cannot be read.
  bool loadPicture(const QString& path);
  [[nodiscard]] const QImage& picture() const { return m_image; }

private:
  // A picture decoded from a file, with the file contents it came from.
  struct Decoded {
    QByteArray file;
    QImage image;
  };

  QImage m_image;
  QByteArray m_readBuffer; // every load reads into it
  QString m_path;          // the path last loaded, and its bytes
  QByteArray m_nativePath;
  std::array<Decoded, 2> m_decoded; // the latest first
};

// An indexed group of controls sharing one handler.
template <class Control> class ControlGroup {
public:
  void add(Control* member) { m_members.push_back(member); }
  [[nodiscard]] int count() const { return static_cast<int>(m_members.size()); }
  [[nodiscard]] Control* operator()(int index) const { return m_members.at(static_cast<std::size_t>(index)); }

private:
  std::vector<Control*> m_members;
};

// Interval timer. Its Timer event keeps arriving while an earlier Timer
// event's handler waits in a modal box (a plain QTimer does not fire again
// until its own slot returns). Enabling starts a fresh period.
class Timer : public QObject {
  Q_OBJECT
public:
  explicit Timer(QObject* parent, const QString& name);
  ~Timer() override;
  void setInterval(int milliseconds);
  [[nodiscard]] int interval() const;
  void setEnabled(bool enabled);
  [[nodiscard]] bool enabled() const { return m_enabled; }
  // Raises the Timer event now, as an expiry would (tests drive time this way).
  void fire();

signals:
  // The Timer event.
  void Elapsed();

private:
  QTimer* m_timer = nullptr;
  bool m_enabled = false;
};

// Modal warning box with one OK button; returns when it is closed. The box
// carries the text exactly as given in its "classicText" property.
void showWarning(QWidget* parent, const QString& title, const QString& text);

[[nodiscard]] QString programFolder();
void endProgram();

} // namespace telvaro::tk
