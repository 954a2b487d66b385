// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Timer.h"

#include "FormPolicies.h"

#include <QTimer>

namespace telvaro::tk {

Timer::Timer(QObject* parent, const QString& name, TimerRestartPolicy& restarts)
    : QObject(parent), m_timer(new QTimer(this))
{
  setObjectName(name);
  m_timer->setTimerType(Qt::PreciseTimer);
  connect(m_timer, &QTimer::timeout, this, [this, policy = &restarts] {
    // The handler may delete this timer; the policy then leaves it out.
    const TimerRestartPolicy::Handling handling(*policy, m_timer);
    fire();
  });
}

void Timer::setInterval(int milliseconds)
{
  m_timer->setInterval(milliseconds);
  if (m_enabled)
    setEnabled(true);
}

int Timer::interval() const
{
  return m_timer->interval();
}

void Timer::setEnabled(bool enabled)
{
  m_enabled = enabled;
  if (enabled)
    m_timer->start();
  else
    m_timer->stop();
}

void Timer::fire()
{
  emit Elapsed();
}

} // namespace telvaro::tk
