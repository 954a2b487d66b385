// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FormPolicies.h"

#include <QEvent>

#include <utility>

namespace telvaro::tk {

RepaintPolicy::RepaintPolicy()
{
  m_greyTimer.setSingleShot(true);
  m_greyTimer.setTimerType(Qt::PreciseTimer);
  m_greyTimer.setInterval(kGreyRepaintHoldMs);
  QObject::connect(&m_greyTimer, &QTimer::timeout, &m_greyTimer, [this] {
    for (const QPointer<QWidget>& control : std::exchange(m_heldGrey, {}))
      if (control && !control->isEnabled())
        control->update();
  });
}

void RepaintPolicy::holdGrey(QWidget* control)
{
  m_heldGrey.emplace_back(control);
  if (!m_greyTimer.isActive())
    m_greyTimer.start();
}

void RepaintPolicy::dropGrey(QWidget* control)
{
  std::erase_if(m_heldGrey, [control](const QPointer<QWidget>& held) { return held == control; });
  if (m_heldGrey.empty())
    m_greyTimer.stop();
}

void RepaintPolicy::beforeModalLoop()
{
  if (m_click)
    m_click->repaintNow();
}

GreyRepaintHold::GreyRepaintHold(RepaintPolicy& policy, QWidget* control, const QEvent* event)
{
  if (event->type() != QEvent::EnabledChange)
    return;
  if (control->isEnabled()) {
    // Qt repaints it enabled, as it would have been shown anyway.
    policy.dropGrey(control);
    return;
  }
  if (!control->isVisible() || !control->updatesEnabled())
    return;
  // Qt handles the change with an update() of the control; with updates
  // off, for this control only and only while Qt handles the event, that
  // update does nothing. (setUpdatesEnabled would switch the children too,
  // leave holes where they are should the window be repainted meanwhile,
  // and repaint when switched back.)
  m_control = control;
  control->setAttribute(Qt::WA_UpdatesDisabled, true);
  policy.holdGrey(control);
}

GreyRepaintHold::~GreyRepaintHold()
{
  if (m_control)
    m_control->setAttribute(Qt::WA_UpdatesDisabled, false);
}

RepaintAfterClick::RepaintAfterClick(RepaintPolicy& policy, QWidget* button) : m_policy(policy)
{
  if (!button->isVisible() || !button->updatesEnabled() || m_policy.m_click)
    return;
  m_button = button;
  m_policy.m_click = this;
  button->setAttribute(Qt::WA_UpdatesDisabled, true);
}

void RepaintAfterClick::repaintNow()
{
  if (m_policy.m_click == this)
    m_policy.m_click = nullptr;
  if (!m_button)
    return;
  m_button->setAttribute(Qt::WA_UpdatesDisabled, false);
  m_button->update();
  m_button = nullptr;
}

TimerRestartPolicy::Handling::Handling(TimerRestartPolicy& policy, QTimer* timer)
    : m_policy(policy), m_depth(policy.m_handling.size())
{
  m_policy.m_handling.emplace_back(timer);
}

void TimerRestartPolicy::beforeModalLoop()
{
  for (const QPointer<QTimer>& timer : m_handling)
    if (timer && timer->isActive())
      timer->start();
}

} // namespace telvaro::tk
