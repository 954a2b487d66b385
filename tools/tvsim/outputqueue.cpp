// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "outputqueue.h"

#include <algorithm>

namespace tvsim {

void OutputQueue::enqueue(QByteArrayView bytes, Clock::time_point now)
{
  if (bytes.isEmpty())
    return;
  const auto step = std::max(pacing_.byteTime, pacing_.byteGap);
  // A reply waits for the one before it to leave the line, as on a real wire.
  const Clock::time_point start = std::max(now + pacing_.delay, lineFreeAt_);
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto due = start + i * step + pacing_.byteTime;
    bytes_.push_back({bytes[i], std::chrono::time_point_cast<Clock::duration>(due)});
  }
  lineFreeAt_ = bytes_.back().due;
}

QByteArray OutputQueue::due(Clock::time_point now) const
{
  QByteArray out;
  for (const PendingByte& pending : bytes_) {
    if (pending.due > now)
      break;
    out.append(pending.byte);
  }
  return out;
}

void OutputQueue::consume(qsizetype count)
{
  const auto n = std::min(static_cast<std::size_t>(std::max<qsizetype>(count, 0)), bytes_.size());
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
}

void OutputQueue::clear()
{
  bytes_.clear();
  lineFreeAt_ = {};
}

std::optional<Clock::time_point> OutputQueue::nextDue() const
{
  if (bytes_.empty())
    return std::nullopt;
  return bytes_.front().due;
}

} // namespace tvsim
