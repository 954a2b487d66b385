// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "KeepsFocus.h"

#include <QPushButton>
#include <QString>

class QKeyEvent;
class QMouseEvent;

namespace telvaro::tk {

// Push button: Enter and keypad Enter click it while it has the focus, as
// Space does (Qt clicks on Enter only in dialogs). A click runs its handler
// first and repaints the released button with the repaints the handler
// causes (Qt repaints it at once, before the handler; see RepaintPolicy).
class Button : public KeepsFocus<QPushButton> {
  Q_OBJECT
public:
  Button(QWidget* parent, const QString& name, RepaintPolicy& repaints);

signals:
  void Click();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace telvaro::tk
