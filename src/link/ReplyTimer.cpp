// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReplyTimer.h"

namespace telvaro {

ReplyTimer::~ReplyTimer() = default;

SteadyReplyTimer::SteadyReplyTimer(std::chrono::milliseconds timeout, QObject* parent) : ReplyTimer(parent)
{
  m_timer.setSingleShot(true);
  // The time-out is part of what the set is promised: no coarse rounding.
  m_timer.setTimerType(Qt::PreciseTimer);
  m_timer.setInterval(timeout);
  connect(&m_timer, &QTimer::timeout, this, &ReplyTimer::expired);
}

} // namespace telvaro
