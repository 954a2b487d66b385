// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The commands in words, as a shell line or a batch file gives them: one
// word list per command, each turned into the frame the window would send
// for the same action.

#include "commands/Protocol.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace telvaro::ctl {

// Compact, since a batch may hold a hundred thousand of them: the frame's
// eight characters as bytes (every frame is printable ASCII), not as eight
// strings.
struct Request {
  QString words; // as given, one blank between words
  std::array<char, 8> frame{};
  bool readsVolume = false; // the answer is the set's volume

  // The frame as it goes on the line, its CR included.
  [[nodiscard]] QString frameText() const;
};

// The command that `words` name, or none with `error` saying why.
[[nodiscard]] std::optional<Request> ParseRequest(const QStringList& words, QString* error);

// Every command with the eight characters it sends, one line each.
[[nodiscard]] QStringList CommandListing();

} // namespace telvaro::ctl
