// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The kernel's counters of a serial line (TIOCGICOUNT): line errors and
// modem-line changes. Two readings compared give the notifications the
// classic control raises for what happened in between.

#include <QtGlobal>

#include <array>
#include <vector>

#ifdef Q_OS_LINUX
#include <linux/serial.h>

namespace telvaro::serial {

// One reading, one entry per counter, in a fixed order.
using LineCounterSnapshot = std::array<int, 9>;

[[nodiscard]] LineCounterSnapshot SnapshotOf(const serial_icounter_struct& counters);

// The notification number of every counter that moved between the two
// readings, once each however far it moved, in the order of the snapshot.
[[nodiscard]] std::vector<int> CounterNotifications(const LineCounterSnapshot& before, const LineCounterSnapshot& now);

} // namespace telvaro::serial
#endif
