// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <deque>
#include <optional>

namespace tvsim {

using Clock = std::chrono::steady_clock;

// One byte of 8N1 is ten bits on the line; at 9600 baud that is about 1.04 ms.
inline constexpr std::chrono::nanoseconds kByteTimeAt9600{1'000'000'000LL * 10 / 9600};

struct Pacing {
  std::chrono::nanoseconds byteTime{0}; // how long each byte occupies the line
  std::chrono::nanoseconds delay{0};    // from receiving a command to starting its reply
  std::chrono::nanoseconds byteGap{0};  // least spacing between the bytes of a reply
};

// Reply bytes, each with the moment it is due on the line. Keeping the schedule here
// lets the I/O loop wait for exactly the next byte while still reading input, and
// lets tests check the timing against a clock of their own.
class OutputQueue {
public:
  explicit OutputQueue(Pacing pacing) : pacing_(pacing) {}

  // For replies queued from now on; those already waiting keep their times.
  void setPacing(Pacing pacing) { pacing_ = pacing; }
  void enqueue(QByteArrayView bytes, Clock::time_point now);
  bool hasDue(Clock::time_point now) const { return !bytes_.empty() && bytes_.front().due <= now; }
  QByteArray due(Clock::time_point now) const;
  void consume(qsizetype count);
  // Forgets every waiting byte; the next reply is scheduled as on an idle line.
  void clear();
  std::optional<Clock::time_point> nextDue() const;
  qsizetype size() const { return static_cast<qsizetype>(bytes_.size()); }
  bool isEmpty() const { return bytes_.empty(); }

private:
  struct PendingByte {
    char byte;
    Clock::time_point due;
  };

  Pacing pacing_;
  std::deque<PendingByte> bytes_;
  Clock::time_point lineFreeAt_{};
};

} // namespace tvsim
