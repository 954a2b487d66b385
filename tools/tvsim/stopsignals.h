// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SignalBridge.h"

namespace tvsim {

// SIGINT, SIGTERM and SIGHUP through the programs' shared bridge: its
// descriptor joins every wait of the simulator, so a signal wakes the wait
// it comes in and can never slip in between checking for it and going to
// sleep. A signal the simulator was started with ignored stays ignored. One
// instance per process.
class StopSignals {
public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // A stop signal has come (also one that only woke the last wait).
  bool requested() const;
  // Readable once a stop signal has come; for the poll set of every wait.
  int descriptor() const { return bridge_.descriptor(); }

private:
  mutable telvaro::SignalBridge bridge_;
  mutable bool requested_ = false;
};

} // namespace tvsim
