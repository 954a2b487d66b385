// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Label.h"

#include "Units.h"

#include <QPalette>

namespace telvaro::tk {

Label::Label(QWidget* parent, const QString& name, RepaintPolicy& repaints) : QLabel(parent), m_repaints(repaints)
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
  const GreyRepaintHold hold(m_repaints, this, event);
  QLabel::changeEvent(event);
}

void Label::setSingleBorder()
{
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
}

} // namespace telvaro::tk
