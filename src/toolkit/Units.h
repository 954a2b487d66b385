// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Classic units: twips for places and sizes, 24-bit colour numbers.

#include <QColor>

#include <cstdint>

class QWidget;

namespace telvaro::tk {

// 15 twips are one pixel at 96 dpi.
inline constexpr int kTwipsPerPixel = 15;
[[nodiscard]] int px(int twips);

// Places a control; all arguments are twips from the parent's top left corner.
void place(QWidget* w, int left, int top, int width, int height);

// A classic 24-bit colour: red in the low byte, green, then blue.
[[nodiscard]] QColor fromClassicColor(std::uint32_t value);

} // namespace telvaro::tk
