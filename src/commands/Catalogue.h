// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the television understands, one table per concept: the buttons with
// their captions and commands, the two picture lists, the bands with their
// captions, prefixes and channel ranges.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace telvaro {

// A command button; its position in kButtons is its command index.
struct ButtonEntry {
  std::u16string_view caption;
  std::string_view command; // eight characters, padded with spaces
};

inline constexpr std::array<ButtonEntry, 24> kButtons{{
    {u"電源ON", "POWR1   "},       {u"電源OFF", "POWR0   "},    {u"テレビ", "ITVD    "},
    {u"i.LINK", "LINK    "},       {u"選局 ＋", "CHUP    "},    {u"選局 －", "CHDW    "},
    {u"ｻﾗｳﾝﾄﾞ ON", "ACSU1   "},    {u"ｻﾗｳﾝﾄﾞ OFF", "ACSU2   "}, {u"放送切り替え", "IDEG    "},
    {u"音声切り替え", "ACHA    "}, {u"消音", "MUTE1   "},       {u"消音解除", "MUTE2   "},
    {u"入力１", "INP10   "},       {u"入力２", "INP21   "},     {u"入力３", "INP3    "},
    {u"入力４", "INP43   "},       {u"入力５", "INP54   "},     {u"入力６", "INP65   "},
    {u"ｵﾌﾀｲﾏ 解除", "OFTM0   "},   {u"ｵﾌﾀｲﾏ 0:30", "OFTM1   "}, {u"ｵﾌﾀｲﾏ 1:00", "OFTM2   "},
    {u"ｵﾌﾀｲﾏ 1:30", "OFTM3   "},   {u"ｵﾌﾀｲﾏ 2:00", "OFTM4   "}, {u"ｵﾌﾀｲﾏ 2:30", "OFTM5   "},
}};

// The AV mode list: the item at position k sends command kAvModeFirst + k,
// "AVMD" and the digit k + 1. Index kAvModeFirst - 1 ("AVMD0") is what a
// click with no item selected sends.
inline constexpr int kAvModeFirst = 51;
inline constexpr std::array<std::u16string_view, 7> kAvModes{
    u"標準", u"映画", u"ゲーム", u"ＡＶメモリー", u"ダイナミック固定", u"ダイナミック", u"ＰＣ"};

// The screen size list: position k sends command kScreenSizeFirst + k, "WIDE"
// and the digit k + 1; kScreenSizeFirst - 1 ("WIDE0") with no item selected.
inline constexpr int kScreenSizeFirst = 61;
inline constexpr std::array<std::u16string_view, 9> kScreenSizes{
    u"ノーマル", u"スマートズーム", u"ワイド",           u"シネマ",    u"フル",
    u"フル１",   u"フル２",         u"アンダースキャン", u"Dot by Dot"};

// A broadcast band; band n is kBands[n - 1], chosen by option n - 1.
struct BandEntry {
  std::u16string_view caption;
  std::string_view prefix; // the first four characters of its channel command
  std::int16_t low;        // the channel range, inclusive
  std::int16_t high;
};

inline constexpr std::array<BandEntry, 6> kBands{{
    {u"地上アナログ", "CAIR", 1, 20},
    {u"CATV", "CATV", 13, 63},
    {u"BSデジタル", "CBSD", 0, 999},
    {u"CS1デジタル", "CCSD", 0, 999},
    {u"CS2デジタル", "CCSD", 0, 999},
    {u"地上デジタル", "CTBD", 0, 999},
}};

inline constexpr int kFirstBand = 1;
inline constexpr int kLastBand = static_cast<int>(kBands.size());
// The band the program starts with.
inline constexpr int kDefaultBand = 6;

inline constexpr std::int16_t kVolumeMin = 0;
inline constexpr std::int16_t kVolumeMax = 60;

struct ChannelRange {
  std::int16_t low;
  std::int16_t high;
};

// The channel range of a band (1-6); anything else gets the widest range.
[[nodiscard]] constexpr ChannelRange BandRange(int band)
{
  if (band < kFirstBand || band > kLastBand)
    return {0, 999};
  const BandEntry& entry = kBands[static_cast<std::size_t>(band - 1)];
  return {entry.low, entry.high};
}

// Operator input is never refused: a channel or volume beyond its range is
// taken as the nearest bound.
[[nodiscard]] constexpr std::int16_t ClampChannel(int band, std::int16_t channel)
{
  const ChannelRange range = BandRange(band);
  if (channel < range.low)
    return range.low;
  if (channel > range.high)
    return range.high;
  return channel;
}

[[nodiscard]] constexpr std::int16_t ClampVolume(std::int16_t volume)
{
  if (volume < kVolumeMin)
    return kVolumeMin;
  if (volume > kVolumeMax)
    return kVolumeMax;
  return volume;
}

} // namespace telvaro
