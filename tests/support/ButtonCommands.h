// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The 24 buttons' commands as the television expects them, written out once
// for every test that checks them (by index, or by clicking the button).

#include <array>

struct ButtonCommand {
  const char* function;
  const char* text; // eight characters, padded with spaces
};

// Position k is button k and command index k. The input commands carry
// digits that do not follow the input number.
inline constexpr std::array<ButtonCommand, 24> kButtonCommands{{
    {"power on", "POWR1   "},        {"power off", "POWR0   "},    {"television input", "ITVD    "},
    {"i.LINK", "LINK    "},          {"channel up", "CHUP    "},   {"channel down", "CHDW    "},
    {"surround on", "ACSU1   "},     {"surround off", "ACSU2   "}, {"broadcast switching", "IDEG    "},
    {"audio switching", "ACHA    "}, {"mute", "MUTE1   "},         {"mute off", "MUTE2   "},
    {"input 1", "INP10   "},         {"input 2", "INP21   "},      {"input 3", "INP3    "},
    {"input 4", "INP43   "},         {"input 5", "INP54   "},      {"input 6", "INP65   "},
    {"sleep off", "OFTM0   "},       {"sleep 0:30", "OFTM1   "},   {"sleep 1:00", "OFTM2   "},
    {"sleep 1:30", "OFTM3   "},      {"sleep 2:00", "OFTM4   "},   {"sleep 2:30", "OFTM5   "},
}};
