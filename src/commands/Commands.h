// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The encoder that turns a command index into the eight cells of a frame.

#include "Protocol.h"

#include <QString>

#include <optional>

namespace telvaro {

enum CommandIndex : int {
  CmdPowerOn = 0,
  CmdChannel = 30,
  CmdVolume = 40,
  CmdVolumeQuery = 41,
  CmdAvModeBase = 50,
  CmdScreenSizeBase = 60,
  CmdResend = 999,
};

// Cell i - 1 receives the i-th character of text, or nothing when text is shorter.
void SplitChars(CommandCells& cells, const QString& text);

// The eight-character text of a fixed command, none for the composed ones,
// the resend and unknown indices.
[[nodiscard]] std::optional<QString> FixedCommandText(int index);
// The eight-character prefix text of a band's channel command (bands 1-6).
[[nodiscard]] QString BandPrefixText(int band);
// The cells of any index but the resend, from the values given.
[[nodiscard]] CommandCells ComposeCommand(int index, int band, std::int16_t channel, std::int16_t volume);

} // namespace telvaro
