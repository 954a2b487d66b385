// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Where the commands of a run come from: the program's arguments or a batch
// text, split into the words of each command, in order.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace telvaro::remote {

struct CommandWords {
  QStringList words;
  int line = 0; // its line in a batch text, from 1; 0 for the arguments
};

// Each argument is split into words at blanks and into commands at ';', so
// that `power on \; input 2`, `'power on; input 2'` and `on;` all work, except
// the argument after `raw`, which is its text exactly as given. None, with
// `error`, when a quote is left open.
[[nodiscard]] std::optional<std::vector<CommandWords>> CommandsFromArguments(const QStringList& arguments,
                                                                             QString* error);

// One command per line, or several separated by ';'. Blank lines and
// everything from a '#' that starts a word are skipped; '...' or "..."
// keeps blanks, ';' and '#' inside a word.
[[nodiscard]] std::optional<std::vector<CommandWords>> CommandsFromBatch(const QString& text, QString* error);
// The same for one line of a batch (its line end already taken off), line
// `number`, so that a batch can be read as a stream.
[[nodiscard]] std::optional<std::vector<CommandWords>> CommandsFromBatchLine(QStringView line, int number,
                                                                             QString* error);

} // namespace telvaro::remote
