// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StopSignals.h"

#include <QSocketNotifier>

namespace telvaro::ctl {

StopSignals::StopSignals()
{
  if (!m_bridge.valid())
    return;
  m_notifier = new QSocketNotifier(m_bridge.descriptor(), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    if (const int signalNumber = m_bridge.take(); signalNumber != 0)
      emit stopped(signalNumber);
  });
}

// The notifier goes before the bridge closes the descriptor it watches.
StopSignals::~StopSignals()
{
  delete m_notifier;
}

} // namespace telvaro::ctl
