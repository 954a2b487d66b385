// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The wait before trying again what has just failed (a port's open, a
// broker's connection): 1 s, doubling with every failure up to 60 s, and 1 s
// again once it has worked. One rule for every program, so that a set and
// the broker behind it come back at the same pace.

#include <algorithm>
#include <chrono>

namespace telvaro::timing {

class Backoff {
public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLongest{60000};

  // The wait the next failure gets.
  [[nodiscard]] constexpr std::chrono::milliseconds next() const { return m_next; }
  // The wait for the failure at hand; the one after it is twice as long, up
  // to kLongest.
  constexpr std::chrono::milliseconds take()
  {
    const std::chrono::milliseconds wait = m_next;
    m_next = std::min(2 * m_next, kLongest);
    return wait;
  }
  // It worked: the next failure waits kFirst again.
  constexpr void reset() { m_next = kFirst; }

private:
  std::chrono::milliseconds m_next = kFirst;
};

} // namespace telvaro::timing
