// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The commands in words, as a shell line or a batch file gives them: one
// word list per command, each turned into the frame the window would send
// for the same action.

#include "Protocol.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace telvaro::remote {

// Compact, since a batch may hold a hundred thousand of them: the frame's
// eight characters as bytes (every frame is printable ASCII), not as eight
// strings.
struct Request {
  QString words; // as given, one blank between words
  std::array<char, 8> frame{};
  bool readsVolume = false; // the answer is the set's volume
  bool raw = false;         // raw TEXT: sent as given
  // volume +N / -N: the volume is read back (frame is the read-back) and
  // the sum, taken into the range, is set in the same session.
  bool relativeVolume = false;
  std::int16_t volumeStep = 0;

  // The frame as it goes on the line, its CR included.
  [[nodiscard]] QString frameText() const;
};

// The command that `words` name, or none with `error` saying why. A number
// taken into its range, or to the nearest whole number, is said in `note`
// ("volume 99 taken as 60"); the note is empty otherwise.
[[nodiscard]] std::optional<Request> ParseRequest(const QStringList& words, QString* error, QString* note = nullptr);

// What a set is known to be once it has acknowledged a frame of `request`
// (`frame`, without its CR: the request's own, or for volume +N the one that
// set the volume), each field in telvaroctl's words: power "on", input "2"
// or "tv", mute and surround "on"/"off", sleep "off" or minutes, avmode and
// screen by name, band by name with channel as a number, volume as a number.
// Nothing for a raw command (its text may mean anything) or a command whose
// effect the frame does not tell (channel up, broadcast, the volume query).
struct AcknowledgedField {
  QString field;
  QJsonValue value;
};
[[nodiscard]] std::vector<AcknowledgedField> AcknowledgedFields(const Request& request, const QString& frame);

// A command as `telvaroctl list` shows it: the eight characters it sends and
// the words that send them.
struct ListedCommand {
  QString frame;
  QString usage;
};

// Every command, in the order of the window's controls.
[[nodiscard]] std::vector<ListedCommand> CommandListing();

// The words a command takes as its one choice, in the window's order, as
// AcknowledgedFields names them: input tv, ilink, 1-6; sleep off and the
// minutes; avmode and screen their items' names. Empty for other commands.
[[nodiscard]] QStringList ChoiceWords(const QString& command);

} // namespace telvaro::remote
