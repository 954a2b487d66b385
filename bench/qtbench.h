// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the Qt benchmark programs (the floor window and the harness around the
// real window) share: waiting for the first expose, running the event loop
// for a while, measuring the idle cost, and printing results.

#include "benchutil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdio>

namespace bench {

// Returns once the window has been exposed and its first expose has been
// handled, which paints it and flushes the backing store synchronously.
inline void waitExposed(QWidget& window)
{
  while (!window.windowHandle() || !window.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

inline void runFor(int milliseconds)
{
  if (milliseconds <= 0) {
    QCoreApplication::processEvents();
    return;
  }
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(milliseconds);
  loop.exec();
}

struct IdleFigures {
  double cpuShare = 0; // CPU time of the process over wall time
  double ticksPerSecond = 0;
};

// Runs the event loop for a second to settle, then for `seconds` more while
// the process's CPU time, the wall time and `ticks` are taken before and after.
inline IdleFigures measureIdle(const std::uint64_t& ticks, int seconds)
{
  runFor(1000);
  const std::uint64_t cpu0 = bench_cpu_ns();
  const std::uint64_t wall0 = bench_now_ns();
  const std::uint64_t ticks0 = ticks;
  runFor(seconds * 1000);
  const double wall = static_cast<double>(bench_now_ns() - wall0);
  IdleFigures f;
  f.cpuShare = static_cast<double>(bench_cpu_ns() - cpu0) / wall;
  f.ticksPerSecond = static_cast<double>(ticks - ticks0) / (wall / 1e9);
  return f;
}

inline void print(const char* key, double value)
{
  std::printf("%s %.6g\n", key, value);
}

// The time since the runner started this process: the runner puts its
// CLOCK_MONOTONIC reading just before the spawn in BENCH_SPAWN_NS.
inline double msSinceSpawn()
{
  const QByteArray spawn = qgetenv("BENCH_SPAWN_NS");
  if (spawn.isEmpty())
    return -1;
  return static_cast<double>(bench_now_ns() - spawn.toULongLong()) / 1e6;
}

} // namespace bench
