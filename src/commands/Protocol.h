// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What every part of the program shares about the line to the television:
// the line settings, command frames, the reply time-out and resends, the
// link's events and states.

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>

namespace telvaro {

// 9600 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr char16_t kLineSettings[] = u"9600,N,8,1";
// An unanswered frame is resent after this long: 5000 ms / 3, to the
// nearest millisecond.
inline constexpr int kReplyTimeoutMs = 1667;
// Resends of an unanswered frame before the link gives up on it.
inline constexpr std::uint8_t kMaxResends = 3;
// How an unanswered frame is tried again, for every program: the whole
// reply time-out from each transmission, and the frame sent once more while
// fewer than `resends` resends have gone out. The window keeps the
// defaults; telvaroctl's --timeout and --retries and a set's options change
// the figures, never the rule.
struct ResendRule {
  std::chrono::milliseconds timeout{kReplyTimeoutMs};
  int resends = kMaxResends;

  // Whether a frame resent `resent` times so far is sent again when its
  // time-out runs out.
  [[nodiscard]] constexpr bool resendAfter(int resent) const { return resent < resends; }
  // Transmissions of a frame that is never answered.
  [[nodiscard]] constexpr int transmissions() const { return resends + 1; }
  // The longest a frame waits for its answer: a time-out after each
  // transmission.
  [[nodiscard]] constexpr std::chrono::milliseconds longestWait() const { return timeout * transmissions(); }
};

// What ends a frame, and a reply: a carriage return.
inline constexpr char16_t kFrameEnd = u'\r';

// Pending events, in the order of their bit values. The link step handles
// them in its own priority order.
enum EventBit : std::uint32_t {
  EvSendDone = 2,
  EvReplyOk = 4,
  EvReplyNg = 8,
  EvReplyTimeout = 16,
  EvPortReady = 32,
  EvPortFailed = 64,
  EvQueryVolume = 128,
};

// A set of event bits: adding a bit that is already set changes nothing.
class EventBitSet {
public:
  void set(EventBit bit) { m_bits |= bit; }
  void clear(EventBit bit) { m_bits &= ~static_cast<std::uint32_t>(bit); }
  [[nodiscard]] bool has(EventBit bit) const { return (m_bits & bit) != 0; }
  [[nodiscard]] bool none() const { return m_bits == 0; }
  [[nodiscard]] std::uint32_t value() const { return m_bits; }
  void reset() { m_bits = 0; }

private:
  std::uint32_t m_bits = 0;
};

enum LinkStateValue : std::int32_t {
  StateStopped = 1,
  StateRunning = 2,
  StateAwaiting = 3,
  StateFault = 4,
};

// Eight one-character cells of a command frame.
using CommandCells = std::array<QString, 8>;

// The frame as it goes on the line: the cells in order, then the carriage
// return, one byte per character.
[[nodiscard]] inline QString FrameText(const CommandCells& cells)
{
  QString text;
  for (const QString& cell : cells)
    text += cell;
  return text + kFrameEnd;
}

} // namespace telvaro
