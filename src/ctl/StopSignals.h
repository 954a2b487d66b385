// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// SIGINT, SIGTERM and SIGHUP (a systemd stop, Ctrl-C, a closed ssh session)
// end a run from the event loop instead of on the spot, so that its ports
// are closed: their locks go and the devices get their settings back. A
// signal ignored when the run started (nohup) stays ignored. The signals
// come through the programs' shared bridge.

#include "SignalBridge.h"

#include <QObject>

class QSocketNotifier;

namespace telvaro::ctl {

class StopSignals : public QObject {
  Q_OBJECT
public:
  StopSignals();
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Leaves the signals to the other threads, so that they reach the thread
  // that waits for them and interrupt no system call of this one.
  static void blockOnThisThread() { SignalBridge::blockOnThisThread(); }

signals:
  void stopped(int signalNumber);

private:
  SignalBridge m_bridge;
  QSocketNotifier* m_notifier = nullptr;
};

} // namespace telvaro::ctl
