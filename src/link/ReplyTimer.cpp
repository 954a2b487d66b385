// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReplyTimer.h"

namespace telvaro {

ReplyTimer::~ReplyTimer() = default;

SteadyReplyTimer::SteadyReplyTimer(std::chrono::milliseconds timeout, QObject* parent)
    : SteadyReplyTimer(timeout, timing::SystemClock(), parent)
{
}

SteadyReplyTimer::SteadyReplyTimer(std::chrono::milliseconds timeout, timing::Clock&& clock, QObject* parent)
    : SteadyReplyTimer(timeout, clock, parent)
{
}

SteadyReplyTimer::SteadyReplyTimer(std::chrono::milliseconds timeout, timing::Clock& clock, QObject* parent)
    : ReplyTimer(parent), m_timeout(timeout),
      // The time-out is part of what the set is promised: no coarse rounding.
      m_timer(clock.makeTimer(timing::Repeat::Once, timing::Precision::Precise))
{
  connect(m_timer.get(), &timing::Timer::timeout, this, &ReplyTimer::expired);
}

} // namespace telvaro
