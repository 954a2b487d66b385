// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <signal.h>

namespace tvsim {

// Turns SIGINT, SIGTERM and SIGHUP into a flag. The signals stay blocked except
// inside waits that use waitMask(), so one can never arrive between checking the
// flag and going to sleep. One instance per process.
class StopSignals {
public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool requested() const;
  const sigset_t* waitMask() const { return &waitMask_; }

private:
  sigset_t waitMask_;
};

} // namespace tvsim
