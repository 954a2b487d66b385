// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Timers as the service, the MQTT client and the link engine's reply
// time-out take them: made by a Clock handed in, so that a test can step
// time instead of sleeping through it. SystemClock gives real timers on the
// event loop of the thread that makes them.

#include <QObject>

#include <chrono>
#include <memory>

namespace telvaro::timing {

class Timer : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~Timer() override;

  // Runs the whole interval from now, also when it was already running.
  virtual void start(std::chrono::milliseconds interval) = 0;
  virtual void stop() = 0;
  [[nodiscard]] virtual bool active() const = 0;

signals:
  // A single-shot timer is stopped when this comes; a repeating one goes on.
  void timeout();
};

enum class Repeat { Once, Every };
// Precise for what a peer is promised (the reply time-out); coarse (within
// 5 %) for the rest, which lets the system bunch wake-ups.
enum class Precision { Coarse, Precise };

class Clock {
public:
  virtual ~Clock();
  [[nodiscard]] virtual std::unique_ptr<Timer> makeTimer(Repeat repeat, Precision precision = Precision::Coarse) = 0;
};

// QTimers. Holds nothing: its timers do not need it to live on.
class SystemClock final : public Clock {
public:
  [[nodiscard]] std::unique_ptr<Timer> makeTimer(Repeat repeat, Precision precision = Precision::Coarse) override;
};

} // namespace telvaro::timing
