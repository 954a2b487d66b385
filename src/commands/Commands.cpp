// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Commands.h"

#include "Catalogue.h"

#include <array>

namespace telvaro {

namespace {

// Turns a command index into the eight cells of a frame. ComposeCommand writes channel and volume
// digits over a padded prefix and takes other indices from FixedCommandText, while SplitChars puts
// one character in each cell. No state is kept between calls, and no value is clamped here, so
// callers pass numbers that fit the digits.
QString zeroFilled(int value, int width)
{
  return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

void SplitChars(CommandCells& cells, const QString& text)
{
  // Runs over the cells, not the text, so a short text clears the cells left from before.
  for (qsizetype i = 0; i < static_cast<qsizetype>(cells.size()); ++i)
    cells[static_cast<std::size_t>(i)] = i < text.size() ? QString(text[i]) : QString();
}

std::optional<QString> FixedCommandText(int index)
{
  if (index >= 0 && index < static_cast<int>(kButtons.size())) {
    const std::string_view command = kButtons[static_cast<std::size_t>(index)].command;
    return QString::fromLatin1(command.data(), static_cast<qsizetype>(command.size()));
  }
  if (index == CmdVolumeQuery)
    return QStringLiteral("VOLM??  ");
  // Offset 0 belongs to the range: 50 gives AVMD0 (no item chosen) and 57 gives AVMD7, the last
  // item.
  if (index >= CmdAvModeBase && index <= CmdAvModeBase + static_cast<int>(kAvModes.size()))
    return QStringLiteral("AVMD%1   ").arg(index - CmdAvModeBase);
  if (index >= CmdScreenSizeBase && index <= CmdScreenSizeBase + static_cast<int>(kScreenSizes.size()))
    return QStringLiteral("WIDE%1   ").arg(index - CmdScreenSizeBase);
  return std::nullopt;
}

QString BandPrefixText(int band)
{
  if (band < kFirstBand || band > kLastBand)
    return QString();
  const std::string_view prefix = kBands[static_cast<std::size_t>(band - 1)].prefix;
  return QString::fromLatin1(prefix.data(), static_cast<qsizetype>(prefix.size())).leftJustified(8);
}

CommandCells ComposeCommand(int index, int band, std::int16_t channel, std::int16_t volume)
{
  CommandCells cells;
  if (index == CmdChannel) {
    SplitChars(cells, BandPrefixText(band));
    const QString digits = zeroFilled(channel, 3);
    // Overwrites the padding after the four-letter prefix: band 1 with channel 5 becomes "CAIR005
    // ".
    for (std::size_t i = 0; i < 3; ++i)
      cells[4 + i] = QString(digits[static_cast<qsizetype>(i)]);
  } else if (index == CmdVolume) {
    SplitChars(cells, QStringLiteral("VOLM    "));
    const QString digits = zeroFilled(volume, 2);
    for (std::size_t i = 0; i < 2; ++i)
      cells[4 + i] = QString(digits[static_cast<qsizetype>(i)]);
  } else if (const auto text = FixedCommandText(index)) {
    SplitChars(cells, *text);
  }
  // An index outside the catalogue leaves the cells empty: a lone carriage
  // return goes out, as it always has.
  return cells;
}

} // namespace telvaro
