// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>

class QTimer;

namespace telvaro::tk {

class TimerRestartPolicy;

// Interval timer. Its Timer event keeps arriving while an earlier Timer
// event's handler waits in a modal box (a plain QTimer does not fire again
// until its own slot returns; see TimerRestartPolicy). Enabling starts a
// fresh period.
class Timer : public QObject {
  Q_OBJECT
public:
  Timer(QObject* parent, const QString& name, TimerRestartPolicy& restarts);
  void setInterval(int milliseconds);
  [[nodiscard]] int interval() const;
  void setEnabled(bool enabled);
  [[nodiscard]] bool enabled() const { return m_enabled; }
  // Raises the Timer event now, as an expiry would (tests drive time this way).
  void fire();

signals:
  // The Timer event.
  void Elapsed();

private:
  QTimer* m_timer = nullptr;
  bool m_enabled = false;
};

} // namespace telvaro::tk
