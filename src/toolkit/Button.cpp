// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Button.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace telvaro::tk {

Button::Button(QWidget* parent, const QString& name, RepaintPolicy& repaints) : KeepsFocus(repaints, parent)
{
  setObjectName(name);
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, &Button::Click);
}

// Qt clicks a button on the release of the mouse or of Space.
void Button::mouseReleaseEvent(QMouseEvent* event)
{
  const RepaintAfterClick later(repaints(), this);
  KeepsFocus::mouseReleaseEvent(event);
}

void Button::keyReleaseEvent(QKeyEvent* event)
{
  const RepaintAfterClick later(repaints(), this);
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

} // namespace telvaro::tk
