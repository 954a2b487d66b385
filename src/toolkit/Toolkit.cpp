// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace telvaro::tk {

int px(int twips)
{
  return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

void place(QWidget* w, int left, int top, int width, int height)
{
  w->setGeometry(px(left), px(top), px(width), px(height));
}

QColor fromClassicColor(std::uint32_t value)
{
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

void installFontSubstitutes()
{
  QFont::insertSubstitutions(QString::fromUtf16(kJapaneseFace),
                             {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"),
                              QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                              QStringLiteral("Droid Sans Japanese")});
}

QFont japaneseFont(qreal pointSize, bool bold)
{
  // Charset 128 (Japanese) has no counterpart in Qt: the substitutes above are
  // Japanese faces, and Qt falls back per glyph for anything they lack.
  QFont font(QString::fromUtf16(kJapaneseFace));
  font.setPointSizeF(pointSize);
  font.setBold(bold);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

bool installQtTranslations()
{
  // Japanese whatever the operator's locale: every other text is.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

// ---------------------------------------------------------------- grey repaints

namespace {

// The controls whose grey repaint is held, released together when the
// first of them has waited a display frame.
class HeldGreyRepaints : public QObject {
public:
  static HeldGreyRepaints& instance()
  {
    static QPointer<HeldGreyRepaints> held;
    if (!held)
      held = new HeldGreyRepaints(QCoreApplication::instance());
    return *held;
  }
  void hold(QWidget* control)
  {
    m_held.emplace_back(control);
    if (!m_timer.isActive())
      m_timer.start();
  }
  void drop(QWidget* control)
  {
    std::erase_if(m_held, [control](const QPointer<QWidget>& held) { return held == control; });
    if (m_held.empty())
      m_timer.stop();
  }

private:
  explicit HeldGreyRepaints(QObject* parent) : QObject(parent)
  {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kGreyRepaintHoldMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      for (const QPointer<QWidget>& control : std::exchange(m_held, {}))
        if (control && !control->isEnabled())
          control->update();
    });
  }

  std::vector<QPointer<QWidget>> m_held;
  QTimer m_timer;
};

} // namespace

GreyRepaintHold::GreyRepaintHold(QWidget* control, const QEvent* event)
{
  if (event->type() != QEvent::EnabledChange)
    return;
  if (control->isEnabled()) {
    // Qt repaints it enabled, as it would have been shown anyway.
    HeldGreyRepaints::instance().drop(control);
    return;
  }
  if (!control->isVisible() || !control->updatesEnabled())
    return;
  // Qt handles the change with an update() of the control; with updates
  // off, for this control only and only while Qt handles the event, that
  // update does nothing. (setUpdatesEnabled would switch the children too,
  // leave holes where they are should the window be repainted meanwhile,
  // and repaint when switched back.)
  m_control = control;
  control->setAttribute(Qt::WA_UpdatesDisabled, true);
  HeldGreyRepaints::instance().hold(control);
}

GreyRepaintHold::~GreyRepaintHold()
{
  if (m_control)
    m_control->setAttribute(Qt::WA_UpdatesDisabled, false);
}

// ---------------------------------------------------------------- Form

Form::Form(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
}

void Form::setCaption(const QString& caption)
{
  setWindowTitle(caption);
}

void Form::setOuterSize(int widthTwips, int heightTwips)
{
  constexpr int kSideBorder = 45;
  constexpr int kTopBorder = 330;
  setFixedSize(px(widthTwips - 2 * kSideBorder), px(heightTwips - kTopBorder - kSideBorder));
}

void Form::load()
{
  if (m_loaded)
    return;
  m_loaded = true;
  emit Load();
}

void Form::showCentred()
{
  load();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
}

void Form::closeEvent(QCloseEvent* event)
{
  event->accept();
  emit Unload();
}

// ---------------------------------------------------------------- Button

Button::Button(QWidget* parent, const QString& name) : KeepsFocus(parent)
{
  setObjectName(name);
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, &Button::Click);
}

namespace {

// Qt clicks a button on the release of the mouse or of Space, and repaints
// it synchronously before it calls the handler, so that a slow handler finds
// the button drawn released. The handlers here are quick, and the frame a
// click sends went out only after that repaint (about a third of the time
// from the release to the line). Meanwhile the button's updates do nothing,
// for it alone; it is repainted after the handler, in the window's next
// repaint, well within a display frame, or before a box the handler opens.
class RepaintAfterClick {
public:
  explicit RepaintAfterClick(QWidget* button)
  {
    if (!button->isVisible() || !button->updatesEnabled() || s_current)
      return;
    m_button = button;
    s_current = this;
    button->setAttribute(Qt::WA_UpdatesDisabled, true);
  }
  ~RepaintAfterClick() { repaintNow(); }
  RepaintAfterClick(const RepaintAfterClick&) = delete;
  RepaintAfterClick& operator=(const RepaintAfterClick&) = delete;

  // Before a modal loop: the button must be able to paint while it runs.
  static void beforeModalLoop()
  {
    if (s_current)
      s_current->repaintNow();
  }

private:
  void repaintNow()
  {
    if (s_current == this)
      s_current = nullptr;
    if (!m_button)
      return;
    m_button->setAttribute(Qt::WA_UpdatesDisabled, false);
    m_button->update();
    m_button = nullptr;
  }

  static inline RepaintAfterClick* s_current = nullptr;
  QPointer<QWidget> m_button;
};

} // namespace

void Button::mouseReleaseEvent(QMouseEvent* event)
{
  const RepaintAfterClick later(this);
  KeepsFocus::mouseReleaseEvent(event);
}

void Button::keyReleaseEvent(QKeyEvent* event)
{
  const RepaintAfterClick later(this);
  KeepsFocus::keyReleaseEvent(event);
}

void Button::keyPressEvent(QKeyEvent* event)
{
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    KeepsFocus::keyPressEvent(event);
    return;
  }
  // A held key is one press, as with Space.
  if (!event->isAutoRepeat())
    click();
  event->accept();
}

// ---------------------------------------------------------------- ComboBox

// The line edit of a combo box. Qt selects a matching item and reports it as
// "activated" when editing finishes (focus lost, Enter); the classic control
// never selects on its own, so those activations are recognised here.
class ComboBox::Edit : public QLineEdit {
public:
  explicit Edit(QWidget* parent) : QLineEdit(parent) {}
  bool finishing = false;

protected:
  void changeEvent(QEvent* event) override
  {
    // Disabled with its list, it waits for the list's grey repaint.
    const GreyRepaintHold hold(this, event);
    QLineEdit::changeEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override
  {
    finishing = true;
    QLineEdit::focusOutEvent(event);
    finishing = false;
  }
  void keyPressEvent(QKeyEvent* event) override
  {
    finishing = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QLineEdit::keyPressEvent(event);
    finishing = false;
  }
};

ComboBox::ComboBox(QWidget* parent, const QString& name) : IgnoresWheelUnfocused(parent)
{
  setObjectName(name);
  setEditable(true);
  m_edit = new Edit(this);
  setLineEdit(m_edit);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
  setDuplicatesEnabled(true);
  // Qt's default, WheelFocus, lets a wheel turn over the list take the focus
  // and then pick an item.
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QComboBox::activated, this, &ComboBox::picked);
  connect(m_edit, &QLineEdit::textEdited, this, [this] {
    m_listIndex = -1;
    emit Change();
  });
}

void ComboBox::addListItem(const QString& text)
{
  const QString shown = currentText();
  addItem(text);
  if (m_listIndex < 0) {
    // Qt selects the first item added to an empty list; the classic list
    // keeps "no selection" and its text.
    setCurrentIndex(-1);
    setEditText(shown);
  }
}

void ComboBox::picked(int index)
{
  if (m_edit->finishing) {
    // Qt has matched the typed text to an item; the list keeps what it had.
    return;
  }
  m_listIndex = index;
  emit Click();
}

// ---------------------------------------------------------------- TextBox

TextBox::TextBox(QWidget* parent, const QString& name) : KeepsFocus(parent)
{
  setObjectName(name);
}

int TextBox::classicKeyCode(int qtKey)
{
  if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
    return qtKey;
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
    return 112 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
  case Qt::Key_Return:
  case Qt::Key_Enter: return 13;
  case Qt::Key_Backspace: return 8;
  case Qt::Key_Tab:
  case Qt::Key_Backtab: return 9;
  case Qt::Key_Escape: return 27;
  case Qt::Key_Space: return 32;
  case Qt::Key_PageUp: return 33;
  case Qt::Key_PageDown: return 34;
  case Qt::Key_End: return 35;
  case Qt::Key_Home: return 36;
  case Qt::Key_Left: return 37;
  case Qt::Key_Up: return 38;
  case Qt::Key_Right: return 39;
  case Qt::Key_Down: return 40;
  case Qt::Key_Insert: return 45;
  case Qt::Key_Delete: return 46;
  case Qt::Key_Shift: return 16;
  case Qt::Key_Control: return 17;
  case Qt::Key_Alt: return 18;
  case Qt::Key_Minus: return 189;
  case Qt::Key_Period: return 190;
  case Qt::Key_Plus: return 187;
  default: return 0;
  }
}

int TextBox::classicShift(Qt::KeyboardModifiers modifiers)
{
  int shift = 0;
  if (modifiers & Qt::ShiftModifier)
    shift |= 1;
  if (modifiers & Qt::ControlModifier)
    shift |= 2;
  if (modifiers & Qt::AltModifier)
    shift |= 4;
  return shift;
}

void TextBox::keyPressEvent(QKeyEvent* event)
{
  emit KeyDown(classicKeyCode(event->key()), classicShift(event->modifiers()));
  KeepsFocus::keyPressEvent(event);
}

// ---------------------------------------------------------------- Label

Label::Label(QWidget* parent, const QString& name) : QLabel(parent)
{
  setObjectName(name);
}

void Label::setBackColor(std::uint32_t classicColor)
{
  // A palette, not a style sheet: a style sheet re-polishes and repaints on
  // every write. The status label is written on every tick; an unchanged
  // colour is left alone.
  if (autoFillBackground() && classicColor == m_backColor)
    return;
  m_backColor = classicColor;
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, fromClassicColor(classicColor));
  setPalette(pal);
}

void Label::changeEvent(QEvent* event)
{
  const GreyRepaintHold hold(this, event);
  QLabel::changeEvent(event);
}

void Label::setSingleBorder()
{
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
}

// ---------------------------------------------------------------- Frame

Frame::Frame(QWidget* parent, const QString& name) : QGroupBox(parent)
{
  setObjectName(name);
}

void Frame::changeEvent(QEvent* event)
{
  const GreyRepaintHold hold(this, event);
  QGroupBox::changeEvent(event);
}

void Frame::paintEvent(QPaintEvent*)
{
  // As QGroupBox paints itself, with the border from its picture.
  QStylePainter painter(this);
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  painter.drawPixmap(0, 0, border(option));
  option.subControls &= ~QStyle::SC_GroupBoxFrame;
  painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

const QPixmap& Frame::border(const QStyleOptionGroupBox& option)
{
  const BorderLook look{option.state, option.rect.size(), devicePixelRatio(), option.text, font(), palette().cacheKey(),
                        style()};
  if (m_borders[0].look == look && !m_borders[0].picture.isNull())
    return m_borders[0].picture;
  std::swap(m_borders[0], m_borders[1]);
  if (m_borders[0].look == look && !m_borders[0].picture.isNull())
    return m_borders[0].picture;
  QPixmap picture(option.rect.size() * look.pixelRatio);
  picture.setDevicePixelRatio(look.pixelRatio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  QStyleOptionGroupBox frameOnly = option;
  frameOnly.subControls = QStyle::SC_GroupBoxFrame;
  style()->drawComplexControl(QStyle::CC_GroupBox, &frameOnly, &painter, this);
  painter.end();
  m_borders[0] = {look, std::move(picture)};
  return m_borders[0].picture;
}

// ---------------------------------------------------------------- OptionButton

OptionButton::OptionButton(QWidget* parent, const QString& name) : KeepsFocus(parent)
{
  setObjectName(name);
  updateTabStop();
  connect(this, &QRadioButton::clicked, this, &OptionButton::Click);
  connect(this, &QRadioButton::toggled, this, [this] { updateTabStop(); });
}

void OptionButton::setValue(bool checked)
{
  if (!checked) {
    setAutoExclusive(false);
    setChecked(false);
    setAutoExclusive(true);
    return;
  }
  setChecked(true);
  emit Click();
}

void OptionButton::updateTabStop()
{
  // The group is one Tab stop, on its checked member; the arrow keys move
  // within it (Qt does that for auto-exclusive buttons).
  setFocusPolicy(isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

// ---------------------------------------------------------------- ScrollBar

ScrollBar::ScrollBar(QWidget* parent, const QString& name) : IgnoresWheelUnfocused(Qt::Vertical, parent)
{
  setObjectName(name);
  setTracking(false);
  setFocusPolicy(Qt::StrongFocus);
  // The classic control's default range.
  setRange(0, 32767);
  connect(this, &QScrollBar::valueChanged, this, &ScrollBar::Change);
}

// ---------------------------------------------------------------- PictureBox

PictureBox::PictureBox(QWidget* parent, const QString& name) : QLabel(parent)
{
  setObjectName(name);
  setFocusPolicy(Qt::StrongFocus);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PictureBox::setPicture(const QImage& image)
{
  // setPixmap repaints even when nothing changed; an equal picture is left.
  if (image == m_image)
    return;
  m_image = image;
  setPixmap(QPixmap::fromImage(m_image));
}

namespace {

// Reads a whole file into `into`, whose storage is used again from one call
// to the next: an open, a read and a close for a small file, where QFile
// takes seven system calls (and allocates for every read).
bool readWholeFile(const QByteArray& nativePath, QByteArray& into)
{
  // Far above any picture a box shows; a device that never ends stops here.
  constexpr qsizetype kLimit = 16 * 1024 * 1024;
#ifdef Q_OS_UNIX
  const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  into.resize(std::max<qsizetype>(into.capacity(), 4096));
  qsizetype used = 0;
  bool whole = true;
  for (;;) {
    const ssize_t n = ::read(fd, into.data() + used, static_cast<std::size_t>(into.size() - used));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      whole = false;
      break;
    }
    used += n;
    // A file reads short only at its end.
    if (used < into.size())
      break;
    if (into.size() >= kLimit) {
      whole = false;
      break;
    }
    into.resize(into.size() * 2);
  }
  ::close(fd);
  into.resize(used);
  return whole;
#else
  QFile file(QFile::decodeName(nativePath));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kLimit)
    return false;
  into = file.readAll();
  return true;
#endif
}

} // namespace

bool PictureBox::loadPicture(const QString& path)
{
  // The file is read each time (QPixmap::load would answer from its cache
  // after the first read). A lamp refresh mostly reads the file that is shown
  // already, and a lamp that lights and goes dark reads two files in turn:
  // only contents that differ from those of the last two decoded are decoded.
  if (path != m_path) {
    m_path = path;
    m_nativePath = QFile::encodeName(path);
  }
  if (!readWholeFile(m_nativePath, m_readBuffer))
    return false;
  // The shown picture is mostly one of these, shared, and setPicture leaves
  // an equal picture alone.
  const auto known = std::find_if(m_decoded.cbegin(), m_decoded.cend(),
                                  [this](const Decoded& d) { return !d.file.isEmpty() && d.file == m_readBuffer; });
  if (known != m_decoded.cend()) {
    setPicture(known->image);
    return true;
  }
  const QImage image = QImage::fromData(m_readBuffer);
  if (image.isNull())
    return false;
  m_decoded[1] = std::move(m_decoded[0]);
  m_decoded[0] = {m_readBuffer, image};
  setPicture(image);
  return true;
}

// ---------------------------------------------------------------- Timer

namespace {

// The timers whose Timer event handler is running now, outermost first.
// Qt does not fire a timer again while its own slot is still running, as it
// is while the handler waits in a modal box; started afresh, the timer is a
// new registration, which Qt fires inside the box's event loop as well.
// Only these need that, and only once a box opens: restarting every timer
// before every handler costs each tick a timer registration. (Passing each
// expiry on through the event queue would wake the event loop twice a tick.)
std::vector<QTimer*> g_handling;

void keepHandlingTimersFiring()
{
  for (QTimer* timer : g_handling)
    if (timer->isActive())
      timer->start();
}

} // namespace

Timer::Timer(QObject* parent, const QString& name) : QObject(parent), m_timer(new QTimer(this))
{
  setObjectName(name);
  m_timer->setTimerType(Qt::PreciseTimer);
  connect(m_timer, &QTimer::timeout, this, [this] {
    QTimer* const timer = m_timer;
    g_handling.push_back(timer);
    fire();
    // The handler may have deleted this timer (which took it off the list).
    if (!g_handling.empty() && g_handling.back() == timer)
      g_handling.pop_back();
  });
}

Timer::~Timer()
{
  // Deleted by a handler: a box opened later in that handler must not
  // restart it.
  std::erase(g_handling, m_timer);
}

void Timer::setInterval(int milliseconds)
{
  m_timer->setInterval(milliseconds);
  if (m_enabled)
    setEnabled(true);
}

int Timer::interval() const
{
  return m_timer->interval();
}

void Timer::setEnabled(bool enabled)
{
  m_enabled = enabled;
  if (enabled)
    m_timer->start();
  else
    m_timer->stop();
}

void Timer::fire()
{
  emit Elapsed();
}

// ---------------------------------------------------------------- helpers

void showWarning(QWidget* parent, const QString& title, const QString& text)
{
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::Warning, title, shown, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("warningBox"));
  box.setTextFormat(Qt::PlainText);
  box.setProperty("classicText", text);
  keepHandlingTimersFiring();
  RepaintAfterClick::beforeModalLoop();
  box.exec();
}

QString programFolder()
{
  return QCoreApplication::applicationDirPath();
}

void endProgram()
{
  QCoreApplication::exit(0);
}

} // namespace telvaro::tk
