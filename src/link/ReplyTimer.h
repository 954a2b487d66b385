// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The reply timer as the link engine sees it: started (again) and stopped,
// and saying when it has run out. The window adapts its toolkit timer to it;
// programs without a window use SteadyReplyTimer.

#include "Clock.h"

#include <QObject>

#include <chrono>
#include <memory>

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

// The reply time-out on a single-shot, precise timer of a clock: a real
// one, or the one a test steps.
class SteadyReplyTimer : public ReplyTimer {
  Q_OBJECT
public:
  explicit SteadyReplyTimer(std::chrono::milliseconds timeout, QObject* parent = nullptr);
  SteadyReplyTimer(std::chrono::milliseconds timeout, timing::Clock& clock, QObject* parent = nullptr);

  void restart() override { m_timer->start(m_timeout); }
  void stop() override { m_timer->stop(); }
  [[nodiscard]] bool running() const override { return m_timer->active(); }

private:
  SteadyReplyTimer(std::chrono::milliseconds timeout, timing::Clock&& clock, QObject* parent);

  std::chrono::milliseconds m_timeout;
  std::unique_ptr<timing::Timer> m_timer;
};

} // namespace telvaro
