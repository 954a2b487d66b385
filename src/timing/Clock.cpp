// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Clock.h"

#include <QTimer>

namespace telvaro::timing {

namespace {

// Puts a QTimer behind the Timer interface: SystemClock::makeTimer passes on the repeat and
// precision choices, which are fixed at construction, and start, stop and active go straight to
// the QTimer.
class QtTimer final : public Timer {
public:
  QtTimer(Repeat repeat, Precision precision)
  {
    m_timer.setSingleShot(repeat == Repeat::Once);
    m_timer.setTimerType(precision == Precision::Precise ? Qt::PreciseTimer : Qt::CoarseTimer);
    // Signal to signal: listeners connect to Timer::timeout, as the QTimer itself is private.
    connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
  }
  void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
  void stop() override { m_timer.stop(); }
  [[nodiscard]] bool active() const override { return m_timer.isActive(); }

private:
  QTimer m_timer;
};

} // namespace

Timer::~Timer() = default;

Clock::~Clock() = default;

std::unique_ptr<Timer> SystemClock::makeTimer(Repeat repeat, Precision precision)
{
  return std::make_unique<QtTimer>(repeat, precision);
}

} // namespace telvaro::timing
