// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for the window benchmarks: the same 682 x 230 window with none of
// the program's logic.
//
//   telvaro-bench-floor idle SECONDS     an empty QWidget and a 1 ms precise
//                                        QTimer whose handler only counts
//   telvaro-bench-floor startup plain    an empty QWidget, shown
//   telvaro-bench-floor startup layout   the program's own controls (the same
//                                        layout code), shown; no port scan, no
//                                        startup sequence, no timers, no serial
//
// Prints "key value" lines.

#include "MainLayout.h"
#include "Toolkit.h"
#include "qtbench.h"

#include <QApplication>
#include <QScreen>

#include <cstring>
#include <memory>

namespace {

constexpr int kWidth = 682;
constexpr int kHeight = 230;

int idle(int seconds)
{
  QWidget window;
  window.setFixedSize(kWidth, kHeight);
  window.show();
  bench::waitExposed(window);
  std::uint64_t ticks = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();
  const bench::IdleFigures f = bench::measureIdle(ticks, seconds);
  bench::print("cpu_share", f.cpuShare);
  bench::print("ticks_per_s", f.ticksPerSecond);
  return 0;
}

int startup(bool layout, double mainEntered)
{
  std::unique_ptr<QWidget> window;
  if (layout) {
    telvaro::tk::installFontSubstitutes();
    auto form = std::make_unique<telvaro::tk::Form>();
    (void)telvaro::MainControls::Build(form.get());
    form->setWindowTitle(QStringLiteral("Telvaro"));
    form->setFixedSize(kWidth, kHeight);
    form->showCentred();
    window = std::move(form);
  } else {
    window = std::make_unique<QWidget>();
    window->setFixedSize(kWidth, kHeight);
    window->show();
  }
  bench::waitExposed(*window);
  bench::print("startup_ms", bench::msSinceSpawn());
  bench::print("in_main_ms", static_cast<double>(bench_now_ns()) / 1e6 - mainEntered);
  // A second of running, so the figure covers what the first ticks of the
  // real window would add.
  bench::runFor(1000);
  bench::print("hwm_kb", static_cast<double>(bench_status_kb("VmHWM:")));
  bench::print("rss_kb", static_cast<double>(bench_status_kb("VmRSS:")));
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const double mainEntered = static_cast<double>(bench_now_ns()) / 1e6;
  QApplication app(argc, argv);
  std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
  if (argc == 3 && std::strcmp(argv[1], "idle") == 0)
    return idle(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "startup") == 0)
    return startup(std::strcmp(argv[2], "layout") == 0, mainEntered);
  std::fprintf(stderr, "usage: telvaro-bench-floor idle SECONDS | startup plain|layout\n");
  return 2;
}
