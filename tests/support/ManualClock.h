// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A clock the test steps: its timers run out only inside advance(), in the
// order they are due, each at its own moment, so that a back-off of 1, 2
// and 4 s is three steps and no sleep.

#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

class ManualClock : public telvaro::timing::Clock {
public:
  using ms = std::chrono::milliseconds;

  [[nodiscard]] std::unique_ptr<telvaro::timing::Timer> makeTimer(telvaro::timing::Repeat repeat,
                                                                  telvaro::timing::Precision) override
  {
    return std::make_unique<SteppedTimer>(*this, repeat);
  }

  [[nodiscard]] ms now() const { return m_now; }
  // Timers running now.
  [[nodiscard]] int running() const
  {
    return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(), [](auto* t) { return t->active(); }));
  }

  // Moves time on by `step`, running out every timer due meanwhile (and
  // those that they start and that fall due within the step).
  void advance(ms step)
  {
    const ms end = m_now + step;
    for (;;) {
      SteppedTimer* first = nullptr;
      for (SteppedTimer* t : m_timers)
        if (t->active() && t->due <= end && (!first || t->due < first->due))
          first = t;
      if (!first)
        break;
      m_now = first->due;
      first->runOut();
    }
    m_now = end;
  }

private:
  class SteppedTimer : public telvaro::timing::Timer {
  public:
    SteppedTimer(ManualClock& clock, telvaro::timing::Repeat repeat) : m_clock(clock), m_repeat(repeat)
    {
      m_clock.m_timers.push_back(this);
    }
    ~SteppedTimer() override { std::erase(m_clock.m_timers, this); }
    void start(ms interval) override
    {
      m_interval = interval;
      due = m_clock.m_now + interval;
      m_active = true;
    }
    void stop() override { m_active = false; }
    [[nodiscard]] bool active() const override { return m_active; }
    void runOut()
    {
      if (m_repeat == telvaro::timing::Repeat::Once)
        m_active = false;
      else
        due += std::max(m_interval, ms(1));
      emit timeout();
    }
    ms due{0};

  private:
    ManualClock& m_clock;
    telvaro::timing::Repeat m_repeat;
    ms m_interval{0};
    bool m_active = false;
  };

  ms m_now{0};
  std::vector<SteppedTimer*> m_timers;
};
