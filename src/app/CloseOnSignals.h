// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SignalBridge.h"

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace telvaro {

// SIGTERM, SIGINT and SIGHUP (systemctl stop, Ctrl+C, logging out) close the
// window as the operator's close does, so the port is closed, its lock file
// removed and the status is 0; otherwise they would end the program at once
// and leave the lock behind. The signal handler only writes a byte to a
// socket; the event loop reads it, also the loop of an open warning box.
// A signal that the program was started with ignored (nohup) stays ignored.
// The signals come through the programs' shared bridge; one instance per
// process.
class CloseOnSignals : public QObject {
  Q_OBJECT
public:
  explicit CloseOnSignals(QWidget* window);
  ~CloseOnSignals() override;

private:
  void received();

  SignalBridge m_bridge;
  QWidget* m_window = nullptr;
  QSocketNotifier* m_notifier = nullptr;
};

} // namespace telvaro
