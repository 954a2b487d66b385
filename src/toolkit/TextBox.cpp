// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TextBox.h"

#include <QKeyEvent>

namespace telvaro::tk {

// Each key press is translated to a classic key code and shift mask and emitted as KeyDown, and
// only then does the line edit act on it. Both translators are static and keep no state.
TextBox::TextBox(QWidget* parent, const QString& name, RepaintPolicy& repaints) : KeepsFocus(repaints, parent)
{
  setObjectName(name);
}

int TextBox::classicKeyCode(int qtKey)
{
  // Qt's codes here equal ASCII capitals and digits, so A is 65 with or without Shift.
  if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
    return qtKey;
  // Qt numbers these consecutively too: F5 gives 112 + 4 = 116.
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
  // An unlisted key still raises KeyDown, with code 0.
  default: return 0;
  }
}

int TextBox::classicShift(Qt::KeyboardModifiers modifiers)
{
  // The bits combine, so Ctrl+Shift gives 3; other modifiers, such as the keypad's, are dropped.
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
  // Directly connected handlers run here and see the text before this key changes it.
  emit KeyDown(classicKeyCode(event->key()), classicShift(event->modifiers()));
  KeepsFocus::keyPressEvent(event);
}

} // namespace telvaro::tk
