// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The commands in words, as a shell line, a batch file or an MQTT payload
// gives them: one word list per command, each turned into the frame the
// window would send for the same action, with what the set's positive
// answer tells of it. Every word, usage, help and completion line here is
// derived from the tables of Catalogue.h.

#include "Catalogue.h"
#include "Protocol.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace telvaro::remote {

// What a positive answer to a request tells of the set, as its words were
// parsed: the command whose state field it sets and the value, compact (see
// AcknowledgedFields for the field names and values in words).
struct Acknowledges {
  const telvaro::CommandEntry* command = nullptr; // none: the answer tells nothing (raw, channel up, the query)
  std::int16_t value = 0; // Choice: the button's index; Picture: the item's position; Channel, Volume: the number
  std::int8_t band = 0;   // Channel: the band
};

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
  Acknowledges acknowledges;

  // The frame as it goes on the line, its CR included.
  [[nodiscard]] QString frameText() const;
};

// The command that `words` name, or none with `error` saying why. A number
// taken into its range, or to the nearest whole number, is said in `note`
// ("volume 99 taken as 60"); the note is empty otherwise.
[[nodiscard]] std::optional<Request> ParseRequest(const QStringList& words, QString* error, QString* note = nullptr);

// The volume query, as the service polls with it.
[[nodiscard]] Request VolumeQuery();

// What a set is known to be once it has acknowledged `request`, each field
// in telvaroctl's words: power "on", input "2" or "tv", mute and surround
// "on"/"off", sleep "off" or minutes, avmode and screen by name, band by
// name with channel as a number, volume as a number. For volume +N the
// volume is only known once set: `volumeSet`, the volume the exchange set.
// Nothing for a raw command (its text may mean anything) or a command whose
// effect the frame does not tell (channel up, broadcast, the volume query).
struct AcknowledgedField {
  QString field;
  QJsonValue value;
};
[[nodiscard]] std::vector<AcknowledgedField> AcknowledgedFields(const Request& request,
                                                                std::optional<std::int16_t> volumeSet = {});

// The word of a command, as its state field and its MQTT field are named.
[[nodiscard]] QString WordOf(const telvaro::CommandEntry& command);
// Whether a command sets its state field when acknowledged (it has a field
// that set/FIELD takes).
[[nodiscard]] bool HasField(const telvaro::CommandEntry& command);
// Whether `word` starts a command whose rest is one text, taken as it is.
[[nodiscard]] bool TakesText(const QString& word);

// A command as `telvaroctl list` shows it: the eight characters it sends and
// the words that send them.
struct ListedCommand {
  QString frame;
  QString usage;
};

// Every command, in the order of the table.
[[nodiscard]] std::vector<ListedCommand> CommandListing();

// What a command takes, as the message says when its words do not fit
// ("input tv|ilink|1-6"); empty for a word that is no command.
[[nodiscard]] QString UsageOf(const QString& command);

// The commands as --help describes them: each usage, and what else is to
// know of it, wrapped for a terminal of 80 columns.
[[nodiscard]] QString CommandHelp();

// The words that may follow each command, for the shell's completion: its
// choices and their aliases, a channel's bands, a list's numbers and names.
// The same ranges as UsageOf.
[[nodiscard]] std::vector<std::pair<QString, QStringList>> CompletionWords();

// The words a command takes as its one choice, in the window's order, as
// AcknowledgedFields names them: power on, off; input tv, ilink, 1-6; sleep
// off and the minutes; avmode and screen their items' names. Empty for a
// command that takes no choice (channel, volume, raw). "band" gives the
// names channel takes before its number.
[[nodiscard]] QStringList ChoiceWords(const QString& command);

} // namespace telvaro::remote
