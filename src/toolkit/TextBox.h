// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "KeepsFocus.h"

#include <QLineEdit>
#include <QString>

class QKeyEvent;

namespace telvaro::tk {

// Single-line text box. KeyDown comes before the box handles the key, with the
// classic key code (13 for both Enter keys) and shift state (1 Shift, 2 Ctrl,
// 4 Alt).
class TextBox : public KeepsFocus<QLineEdit> {
  Q_OBJECT
public:
  TextBox(QWidget* parent, const QString& name, RepaintPolicy& repaints);
  [[nodiscard]] static int classicKeyCode(int qtKey);
  [[nodiscard]] static int classicShift(Qt::KeyboardModifiers modifiers);

signals:
  void KeyDown(int keyCode, int shift);

protected:
  void keyPressEvent(QKeyEvent* event) override;
};

} // namespace telvaro::tk
