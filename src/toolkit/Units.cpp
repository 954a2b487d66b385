// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Units.h"

#include <QWidget>

#include <cmath>

namespace telvaro::tk {

int px(int twips)
{
  // Dividing as double keeps the fraction for rounding: 22 twips give 1, 23 give 2.
  return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

void place(QWidget* w, int left, int top, int width, int height)
{
  w->setGeometry(px(left), px(top), px(width), px(height));
}

QColor fromClassicColor(std::uint32_t value)
{
  // Bits above the low 24 are ignored: 0xFF8000 gives red 0, green 128, blue 255.
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

} // namespace telvaro::tk
