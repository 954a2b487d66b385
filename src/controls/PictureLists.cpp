// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PictureLists.h"

#include "Catalogue.h"

namespace telvaro {

namespace {

// Copies the catalogue's fixed UTF-16 tables into Qt string lists in table order, so that a list
// position or button index still equals the table position from which the command numbers are
// counted.
template <std::size_t N> QStringList textsOf(const std::array<PictureItem, N>& items)
{
  QStringList list;
  for (const PictureItem& item : items)
    list << QString::fromUtf16(item.caption.data(), static_cast<qsizetype>(item.caption.size()));
  return list;
}

} // namespace

QStringList AvModeItems()
{
  return textsOf(kAvModes);
}

QStringList ScreenSizeItems()
{
  return textsOf(kScreenSizes);
}

QStringList ButtonCaptions()
{
  QStringList list;
  for (const ButtonEntry& button : kButtons)
    list << QString::fromUtf16(button.caption.data(), static_cast<qsizetype>(button.caption.size()));
  return list;
}

} // namespace telvaro
