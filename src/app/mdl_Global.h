// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The variables that the window's parts share for the whole run.

#include "commands/Protocol.h"

#include <QString>

#include <cstdint>

namespace telvaro {

struct Globals {
  std::int16_t Channel = 1;
  LinkStateValue LinkState = StateStopped;
  std::int16_t Volume = 0;
  bool StepBusy = false;
  std::int32_t QueryMode = 0;
  EventBitSet EventBits;
  std::int32_t Band = 0;
  std::uint8_t RetryCount = 0;
  bool TxActive = false;
  bool RxActive = false;
  QString LastReply;
  QString RxBuffer;
  CommandCells LastCommand;

  // The starting values, in the order the startup gives them.
  void SetStartingValues()
  {
    Channel = 1;
    LinkState = StateStopped;
    Volume = 0;
    StepBusy = false;
    QueryMode = 0;
    EventBits.reset();
    Band = 0;
    RetryCount = 0;
    TxActive = false;
    RxActive = false;
    LastReply.clear();
    RxBuffer.clear();
  }
};

} // namespace telvaro
