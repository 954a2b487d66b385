// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A reply timer the test runs out by hand: no event loop, no real time.

#include "ReplyTimer.h"

class HandTimer : public telvaro::ReplyTimer {
public:
  int restarts = 0;
  void restart() override
  {
    ++restarts;
    m_running = true;
  }
  void stop() override { m_running = false; }
  [[nodiscard]] bool running() const override { return m_running; }
  // Stops like the window's timer does when it goes off, then tells.
  void runOut()
  {
    m_running = false;
    emit expired();
  }

private:
  bool m_running = false;
};
