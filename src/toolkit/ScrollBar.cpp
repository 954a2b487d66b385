// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ScrollBar.h"

namespace telvaro::tk {

ScrollBar::ScrollBar(QWidget* parent, const QString& name, RepaintPolicy& repaints)
    : IgnoresWheelUnfocused(repaints, Qt::Vertical, parent)
{
  setObjectName(name);
  setTracking(false);
  setFocusPolicy(Qt::StrongFocus);
  // The classic control's default range.
  setRange(0, 32767);
  connect(this, &QScrollBar::valueChanged, this, &ScrollBar::Change);
}

} // namespace telvaro::tk
