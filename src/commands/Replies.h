// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Replies from the television: when received text makes a complete reply,
// and what a reply says.

#include "Numbers.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace telvaro {

// A reply's classification and payload.
struct Reply {
  bool positive = false;
  QString payload;
  // The refusal alone ("ERR" and nothing before it), as a set answers what
  // it cannot do now (in standby, the volume query). Other negative replies
  // carry text before the refusal, or are text that is no reply at all.
  [[nodiscard]] bool bareRefusal() const;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Classifies a complete reply (carriage returns included) by its ending.
[[nodiscard]] Reply ClassifyReply(const QString& text);

// The volume that the payload of a positive answer to the volume query
// carries: its number to the nearest 16-bit integer, within the volume range.
// None when the payload is no number (a plain "OK" answers some other
// command).
[[nodiscard]] std::optional<std::int16_t> ReadBackVolume(const QString& payload);

// An unfinished reply keeps at most this many of its latest characters, so
// a peer that never sends a carriage return cannot grow it without limit.
inline constexpr qsizetype kReplyBufferLimit = 1024;

// Takes one read into `buffer`, the text received and not yet handed on. A
// reply is complete at the first read after which the text ends with a
// carriage return and nothing more is waiting: then it is returned, whole,
// and the buffer is empty. Otherwise the buffer keeps its latest characters.
[[nodiscard]] std::optional<QString> CollectReply(QString& buffer, const QString& read, bool moreWaiting);

} // namespace telvaro
