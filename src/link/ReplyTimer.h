// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The reply timer as the link engine sees it: started (again) and stopped,
// and saying when it has run out. The window adapts its toolkit timer to it;
// programs without a window use SteadyReplyTimer.

#include <QObject>
#include <QTimer>

#include <chrono>

namespace telvaro {

class ReplyTimer : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~ReplyTimer() override;

  // Runs the whole time-out from now, also when it was already running.
  virtual void restart() = 0;
  virtual void stop() = 0;
  [[nodiscard]] virtual bool running() const = 0;

signals:
  // Once per start that ran out; the timer is stopped then.
  void expired();
};

// A single-shot QTimer of the reply time-out.
class SteadyReplyTimer : public ReplyTimer {
  Q_OBJECT
public:
  explicit SteadyReplyTimer(std::chrono::milliseconds timeout, QObject* parent = nullptr);

  void restart() override { m_timer.start(); }
  void stop() override { m_timer.stop(); }
  [[nodiscard]] bool running() const override { return m_timer.isActive(); }

private:
  QTimer m_timer;
};

} // namespace telvaro
