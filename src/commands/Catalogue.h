// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the television understands, one table per concept: the commands
// in words with what follows each word and what an answer tells of the set,
// the buttons with their captions, commands and words, the two picture
// lists, the bands with their captions, prefixes, names and channel ranges.
// Everything the programs say about a command (the words they take, usage
// and help lines, completion, the state fields, the MQTT fields, the hub's
// entities) is derived from these tables; a new command is a row here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace telvaro {

// What follows a command's first word.
enum class Takes : std::uint8_t {
  Nothing, // the word alone is one button's command (broadcast)
  Choice,  // one word of its buttons' (power on|off)
  Channel, // a button's word (up|down), or [BAND] N: the band's prefix and the channel
  Volume,  // N (taken into its range), +N|-N (read back, then set), or nothing: the query
  Picture, // a list item by number, name or the list's own text; 0 as with no item chosen
  Text,    // the frame itself, as given: nothing is known of its effect
};

// How a home-automation hub shows a command: a switch (its buttons say on
// and off), a select of its choices, a number in the command's range,
// buttons (each of its buttons that tells nothing of the set), or nothing.
enum class HubControl : std::uint8_t { None, Switch, Select, Number, Buttons };

// A command in words. Every command but Takes::Nothing and Takes::Text sets
// the state field of its own name when the set acknowledges it.
struct CommandEntry {
  std::string_view word;  // the first word, lower case
  std::string_view title; // its name for people ("Sleep timer")
  Takes takes;
  HubControl hub = HubControl::None;
  std::string_view help = {}; // what --help says of it beyond its forms
  // Choice: a choice that is a number is acknowledged as a number (sleep 30).
  bool numericChoices = false;
  // The hub's icon where its default for the control would mislead (a
  // switch drawn as a plug), and whether the control is a setting people
  // seldom change (the hub's "config" category).
  std::string_view hubIcon = {};
  bool hubConfig = false;
};

inline constexpr CommandEntry kPower{"power", "Power", Takes::Choice, HubControl::Switch, {}, false, "mdi:power"};
inline constexpr CommandEntry kInput{"input", "Input", Takes::Choice,         HubControl::Select,
                                     {},      false,   "mdi:video-input-hdmi"};
inline constexpr CommandEntry kChannel{"channel", "Channel", Takes::Channel, HubControl::Buttons};
inline constexpr CommandEntry kSurround{"surround", "Surround", Takes::Choice,       HubControl::Switch,
                                        {},         false,      "mdi:surround-sound"};
inline constexpr CommandEntry kBroadcast{"broadcast", "Broadcast", Takes::Nothing, HubControl::Buttons,
                                         "switches the broadcast"};
inline constexpr CommandEntry kAudio{"audio", "Audio", Takes::Nothing, HubControl::Buttons, "switches the audio"};
inline constexpr CommandEntry kMute{"mute", "Mute", Takes::Choice, HubControl::Switch, {}, false, "mdi:volume-off"};
inline constexpr CommandEntry kSleep{
    "sleep", "Sleep timer",       Takes::Choice, HubControl::Select, "minutes of the sleep timer",
    true,    "mdi:timer-outline", true};
inline constexpr CommandEntry kVolume{"volume", "Volume", Takes::Volume,    HubControl::Number,
                                      {},       false,    "mdi:volume-high"};
inline constexpr CommandEntry kAvMode{"avmode", "AV mode", Takes::Picture,           HubControl::Select,
                                      {},       false,     "mdi:television-classic", true};
inline constexpr CommandEntry kScreen{"screen", "Screen size", Takes::Picture,     HubControl::Select,
                                      {},       false,         "mdi:aspect-ratio", true};
inline constexpr CommandEntry kRaw{"raw", "Raw", Takes::Text, HubControl::None,
                                   "up to 8 printable ASCII characters, padded with spaces"};

// Every command, in the order the programs list them.
inline constexpr std::array<const CommandEntry*, 12> kCommands{&kPower,     &kInput,  &kChannel, &kSurround,
                                                               &kBroadcast, &kAudio,  &kMute,    &kSleep,
                                                               &kVolume,    &kAvMode, &kScreen,  &kRaw};

// A command button; its position in kButtons is its command index. `words`
// and `choice` are how the other programs say it ("input", "1"), `alias` a
// second way to say the choice.
struct ButtonEntry {
  std::u16string_view caption;
  std::string_view command; // eight characters, padded with spaces
  const CommandEntry* words = nullptr;
  std::string_view choice = {}; // empty for Takes::Nothing
  std::string_view alias = {};
  // Whether an acknowledgement tells where the set is now (not for channel up).
  bool tells = true;
};

inline constexpr std::array<ButtonEntry, 24> kButtons{{
    {u"電源ON", "POWR1   ", &kPower, "on"},
    {u"電源OFF", "POWR0   ", &kPower, "off"},
    {u"テレビ", "ITVD    ", &kInput, "tv"},
    {u"i.LINK", "LINK    ", &kInput, "ilink", "i.link"},
    {u"選局 ＋", "CHUP    ", &kChannel, "up", {}, false},
    {u"選局 －", "CHDW    ", &kChannel, "down", {}, false},
    {u"ｻﾗｳﾝﾄﾞ ON", "ACSU1   ", &kSurround, "on"},
    {u"ｻﾗｳﾝﾄﾞ OFF", "ACSU2   ", &kSurround, "off"},
    {u"放送切り替え", "IDEG    ", &kBroadcast, {}, {}, false},
    {u"音声切り替え", "ACHA    ", &kAudio, {}, {}, false},
    {u"消音", "MUTE1   ", &kMute, "on"},
    {u"消音解除", "MUTE2   ", &kMute, "off"},
    {u"入力１", "INP10   ", &kInput, "1"},
    {u"入力２", "INP21   ", &kInput, "2"},
    {u"入力３", "INP3    ", &kInput, "3"},
    {u"入力４", "INP43   ", &kInput, "4"},
    {u"入力５", "INP54   ", &kInput, "5"},
    {u"入力６", "INP65   ", &kInput, "6"},
    {u"ｵﾌﾀｲﾏ 解除", "OFTM0   ", &kSleep, "off"},
    {u"ｵﾌﾀｲﾏ 0:30", "OFTM1   ", &kSleep, "30", "0:30"},
    {u"ｵﾌﾀｲﾏ 1:00", "OFTM2   ", &kSleep, "60", "1:00"},
    {u"ｵﾌﾀｲﾏ 1:30", "OFTM3   ", &kSleep, "90", "1:30"},
    {u"ｵﾌﾀｲﾏ 2:00", "OFTM4   ", &kSleep, "120", "2:00"},
    {u"ｵﾌﾀｲﾏ 2:30", "OFTM5   ", &kSleep, "150", "2:30"},
}};

// Every button is said by a command of kCommands that takes buttons' words.
[[nodiscard]] constexpr bool ButtonsAreSaid()
{
  for (const ButtonEntry& b : kButtons) {
    bool listed = false;
    // By word, not by address: comparing the addresses of two objects is no
    // constant expression for GCC once the sanitizers instrument it.
    for (const CommandEntry* c : kCommands)
      listed = listed || c->word == b.words->word;
    if (!listed ||
        (b.words->takes != Takes::Choice && b.words->takes != Takes::Channel && b.words->takes != Takes::Nothing))
      return false;
    // A command word alone has no choice, and tells nothing of the set.
    if ((b.words->takes == Takes::Nothing) != b.choice.empty() || (b.words->takes == Takes::Nothing && b.tells))
      return false;
  }
  return true;
}
static_assert(ButtonsAreSaid());

// An item of a picture list: the list's own text and its name in words.
struct PictureItem {
  std::u16string_view caption;
  std::string_view name;
};

// The AV mode list: the item at position k sends command kAvModeFirst + k,
// "AVMD" and the digit k + 1. Index kAvModeFirst - 1 ("AVMD0") is what a
// click with no item selected sends.
inline constexpr int kAvModeFirst = 51;
inline constexpr std::array<PictureItem, 7> kAvModes{{
    {u"標準", "standard"},
    {u"映画", "movie"},
    {u"ゲーム", "game"},
    {u"ＡＶメモリー", "av-memory"},
    {u"ダイナミック固定", "dynamic-fixed"},
    {u"ダイナミック", "dynamic"},
    {u"ＰＣ", "pc"},
}};

// The screen size list: position k sends command kScreenSizeFirst + k, "WIDE"
// and the digit k + 1; kScreenSizeFirst - 1 ("WIDE0") with no item selected.
inline constexpr int kScreenSizeFirst = 61;
inline constexpr std::array<PictureItem, 9> kScreenSizes{{
    {u"ノーマル", "normal"},
    {u"スマートズーム", "smart-zoom"},
    {u"ワイド", "wide"},
    {u"シネマ", "cinema"},
    {u"フル", "full"},
    {u"フル１", "full1"},
    {u"フル２", "full2"},
    {u"アンダースキャン", "underscan"},
    {u"Dot by Dot", "dot-by-dot"},
}};

// A picture command and its list: item k (from 0) sends first + k.
struct PictureList {
  const CommandEntry* words;
  int first;
  std::span<const PictureItem> items;
};

inline constexpr std::array<PictureList, 2> kPictureLists{{
    {&kAvMode, kAvModeFirst, kAvModes},
    {&kScreen, kScreenSizeFirst, kScreenSizes},
}};

// A broadcast band; band n is kBands[n - 1], chosen by option n - 1.
struct BandEntry {
  std::u16string_view caption;
  std::string_view prefix; // the first four characters of its channel command
  std::int16_t low;        // the channel range, inclusive
  std::int16_t high;
  std::string_view name; // in words
};

inline constexpr std::array<BandEntry, 6> kBands{{
    {u"地上アナログ", "CAIR", 1, 20, "analog"},
    {u"CATV", "CATV", 13, 63, "catv"},
    {u"BSデジタル", "CBSD", 0, 999, "bs"},
    {u"CS1デジタル", "CCSD", 0, 999, "cs1"},
    {u"CS2デジタル", "CCSD", 0, 999, "cs2"},
    {u"地上デジタル", "CTBD", 0, 999, "digital"},
}};

inline constexpr int kFirstBand = 1;
inline constexpr int kLastBand = static_cast<int>(kBands.size());
// The band the program starts with.
inline constexpr int kDefaultBand = 6;
// The state field that names the band a channel was chosen on, beside the
// channel's own field.
inline constexpr std::string_view kBandField = "band";

inline constexpr std::int16_t kVolumeMin = 0;
inline constexpr std::int16_t kVolumeMax = 60;

struct ChannelRange {
  std::int16_t low;
  std::int16_t high;
};

// What any band's channel may be: the channel bar's range.
inline constexpr ChannelRange kWidestChannels{0, 999};

// The channel range of a band (1-6); anything else gets the widest range.
[[nodiscard]] constexpr ChannelRange BandRange(int band)
{
  if (band < kFirstBand || band > kLastBand)
    return kWidestChannels;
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
