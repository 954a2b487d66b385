// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ToolkitReplyTimer.h"

#include "Toolkit.h"

namespace telvaro {

// Presents a borrowed toolkit timer as a reply timer without keeping state of its own, so
// running() also reflects changes made to that timer elsewhere.
ToolkitReplyTimer::ToolkitReplyTimer(tk::Timer& timer, QObject* parent) : ReplyTimer(parent), m_timer(timer)
{
  connect(&m_timer, &tk::Timer::Elapsed, this, [this] {
    // Off before the signal goes out: a directly connected slot may call restart(), and disabling
    // afterwards would cancel it.
    m_timer.setEnabled(false);
    emit expired();
  });
}

void ToolkitReplyTimer::restart()
{
  m_timer.setEnabled(false);
  m_timer.setEnabled(true);
}

void ToolkitReplyTimer::stop()
{
  m_timer.setEnabled(false);
}

bool ToolkitReplyTimer::running() const
{
  return m_timer.enabled();
}

} // namespace telvaro
