// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormPolicies.h"

#include <QEvent>
#include <QFocusEvent>
#include <QWheelEvent>
#include <QWidget>

#include <utility>

namespace telvaro::tk {

// A control that keeps the keyboard focus while it is disabled, as the classic
// controls do: it takes no input then, and has it again when it is enabled.
// Qt would pass the focus on to the next control in the chain, so keys typed
// meanwhile would land there, and nothing would give the focus back. Its grey
// repaint follows its form's repaint policy.
template <class Control> class KeepsFocus : public Control {
public:
  template <class... Args>
  explicit KeepsFocus(RepaintPolicy& repaints, Args&&... args)
      : Control(std::forward<Args>(args)...), m_repaints(repaints)
  {
  }

protected:
  [[nodiscard]] RepaintPolicy& repaints() const { return m_repaints; }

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
      const GreyRepaintHold hold(m_repaints, this, event);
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
  RepaintPolicy& m_repaints;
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

} // namespace telvaro::tk
