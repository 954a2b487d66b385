// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CloseOnSignals.h"

#include <QSocketNotifier>
#include <QWidget>

namespace telvaro {

CloseOnSignals::CloseOnSignals(QWidget* window) : m_window(window)
{
  if (!m_bridge.valid())
    return;
  m_notifier = new QSocketNotifier(m_bridge.descriptor(), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &CloseOnSignals::received);
}

// The notifier goes before the bridge closes the descriptor it watches.
CloseOnSignals::~CloseOnSignals()
{
  delete m_notifier;
}

void CloseOnSignals::received()
{
  if (m_bridge.take() != 0)
    m_window->close();
}

} // namespace telvaro
