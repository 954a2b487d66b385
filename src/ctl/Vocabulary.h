// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The commands in words, as a shell line or a batch file gives them: one
// word list per command, each turned into the frame the window would send
// for the same action.

#include "commands/Protocol.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace telvaro::ctl {

struct Request {
  QString words; // as given, one blank between words
  telvaro::CommandCells cells;
  bool readsVolume = false; // the answer is the set's volume
};

// The command that `words` name, or none with `error` saying why.
[[nodiscard]] std::optional<Request> ParseRequest(const QStringList& words, QString* error);

// Every command with the eight characters it sends, one line each.
[[nodiscard]] QStringList CommandListing();

} // namespace telvaro::ctl
