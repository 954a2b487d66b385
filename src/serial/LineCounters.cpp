// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineCounters.h"

#ifdef Q_OS_LINUX
#include "CommControl.h"

namespace telvaro::serial {

namespace {

// Which counter raises which notification; a snapshot follows this order.
struct Counter {
  // A pointer to member, so that one loop can read a different counter of the kernel's struct for
  // each row.
  int serial_icounter_struct::*field;
  int notification;
};

// The row count is tied to the snapshot's size. A row too many does not compile, but a missing one
// would leave a null member pointer for SnapshotOf() to follow.
constexpr std::array<Counter, std::tuple_size_v<LineCounterSnapshot>> kCounters{{
    {&serial_icounter_struct::brk, ErBreak},
    {&serial_icounter_struct::frame, ErFrame},
    {&serial_icounter_struct::overrun, ErOverrun},
    {&serial_icounter_struct::buf_overrun, ErRxOver},
    {&serial_icounter_struct::parity, ErParity},
    {&serial_icounter_struct::cts, NotifyCts},
    {&serial_icounter_struct::dsr, NotifyDsr},
    {&serial_icounter_struct::dcd, NotifyCd},
    {&serial_icounter_struct::rng, NotifyRing},
}};

} // namespace

LineCounterSnapshot SnapshotOf(const serial_icounter_struct& counters)
{
  LineCounterSnapshot snapshot{};
  for (std::size_t i = 0; i < kCounters.size(); ++i)
    snapshot[i] = counters.*kCounters[i].field;
  return snapshot;
}

std::vector<int> CounterNotifications(const LineCounterSnapshot& before, const LineCounterSnapshot& now)
{
  std::vector<int> notifications;
  // Any difference counts, not just an increase, so a counter that wrapped round is still noticed.
  // With frame going from 3 to 5 and cts from 7 to 8, the result is ErFrame, NotifyCts.
  for (std::size_t i = 0; i < kCounters.size(); ++i)
    if (now[i] != before[i])
      notifications.push_back(kCounters[i].notification);
  return notifications;
}

} // namespace telvaro::serial
#endif
