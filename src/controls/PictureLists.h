// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The command buttons and the two picture-setting lists.

#include "Catalogue.h"

#include <QStringList>

namespace telvaro {

// Items of the AV mode list; position k sends command 51 + k.
[[nodiscard]] QStringList AvModeItems();
// Items of the screen size list; position k sends command 61 + k.
[[nodiscard]] QStringList ScreenSizeItems();

// The command of a list click. No item selected (-1) gives 50 or 60.
[[nodiscard]] constexpr int AvModeCommand(int listIndex)
{
  return listIndex + kAvModeFirst;
}
[[nodiscard]] constexpr int ScreenSizeCommand(int listIndex)
{
  return listIndex + kScreenSizeFirst;
}

// The button captions, by index; a button's index is its command index.
[[nodiscard]] QStringList ButtonCaptions();

} // namespace telvaro
