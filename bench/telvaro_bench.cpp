// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The real window, built from telvaro_core exactly as main() builds it, on
// the real serial control (QSerialPort) and pseudo-terminals.
//
//   telvaro-bench idle stopped|running SECONDS
//   telvaro-bench click spin|poll CLICKS
//   telvaro-bench cycle paced|unpaced CYCLES
//   telvaro-bench memory CYCLES
//   telvaro-bench startup --com 1=DEVICE ... --com 16=DEVICE
//
// COM 1 is the simulated television (or the far end of the click benchmark);
// the other fifteen numbers lead to paths that do not exist, so nothing here
// ever opens one of the machine's own serial devices. Prints "key value"
// lines; exits 1 when the link misbehaves (a dialog, a reply that never comes).

#include "CloseOnSignals.h"
#include "CommPorts.h"
#include "CommandLine.h"
#include "MainWindow.h"
#include "SerialPortControl.h"
#include "qtbench.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QSocketNotifier>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <vector>

extern char** environ;

namespace {

using telvaro::MainWindow;

QString binPath(const char* name)
{
  return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

telvaro::serial::PortMap portsWithCom1(const QString& com1)
{
  telvaro::serial::PortMap ports;
  for (int n = telvaro::serial::PortMap::kFirst; n <= telvaro::serial::PortMap::kLast; ++n)
    ports.assign(n, QStringLiteral("/nonexistent/telvaro-bench/com%1").arg(n));
  ports.assign(1, com1);
  return ports;
}

// A press or a release of the left button in the middle of a control, as
// the mouse gives it. (Not Qt Test's: the harness links what the program
// links, and so does its floor.)
void sendMouse(QWidget* control, QEvent::Type type)
{
  const QPointF pos = QRectF(control->rect()).center();
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent event(type, pos, control->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(control, &event);
}

// Runs the event loop until a moment given to the nanosecond. A QTimer would
// not do for the moment of a click: Qt rounds its waits up to whole
// milliseconds, so it fires in the same wake-up as the window's 1 ms tick,
// just after the tick, the worst phase for what the click starts. A timerfd
// wakes the loop at its own time, as the mouse does. Its notifier is on only
// while it waits, so the window's own wake-ups poll no descriptor more.
class PreciseWait {
public:
  PreciseWait()
      : m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), m_notifier(m_fd, QSocketNotifier::Read)
  {
    m_notifier.setEnabled(false);
    QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] {
      std::uint64_t expiries = 0;
      (void)!::read(m_fd, &expiries, sizeof expiries);
      if (m_loop)
        m_loop->quit();
    });
  }
  ~PreciseWait() { ::close(m_fd); }
  PreciseWait(const PreciseWait&) = delete;
  PreciseWait& operator=(const PreciseWait&) = delete;

  void run(std::uint64_t ns)
  {
    itimerspec at{};
    // A zero time would disarm the timer.
    ns = std::max<std::uint64_t>(ns, 1);
    at.it_value.tv_sec = static_cast<time_t>(ns / 1000000000u);
    at.it_value.tv_nsec = static_cast<long>(ns % 1000000000u);
    QEventLoop loop;
    m_loop = &loop;
    m_notifier.setEnabled(true);
    if (::timerfd_settime(m_fd, 0, &at, nullptr) == 0)
      loop.exec();
    m_notifier.setEnabled(false);
    m_loop = nullptr;
  }

private:
  int m_fd = -1;
  QSocketNotifier m_notifier;
  QEventLoop* m_loop = nullptr;
};

// Dialogs would stop the benchmark; any communication error fails the run.
class CountingReporter : public telvaro::errors::ErrorReporter {
public:
  void ShowCommError(telvaro::errors::MessageCode code) override
  {
    std::fprintf(stderr, "telvaro-bench: communication error %d\n", static_cast<int>(code));
    ++errors;
  }
  int errors = 0;
};

// The simulated television on a symbolic link of its own, for the lifetime
// of the object.
class Simulator {
public:
  explicit Simulator(bool paced) : m_link(QDir::tempPath() + QStringLiteral("/telvaro-bench-tv-%1").arg(::getpid()))
  {
    m_pid = bench_sim_start(binPath("telvaro-tvsim").toLocal8Bit().constData(), m_link.toLocal8Bit().constData(),
                            paced ? 1 : 0);
  }
  ~Simulator() { bench_sim_stop(m_pid); }
  [[nodiscard]] bool running() const { return m_pid > 0; }
  [[nodiscard]] const QString& link() const { return m_link; }

private:
  QString m_link;
  pid_t m_pid = -1;
};

// The window with COM 1 leading to `com1`, shown and exposed, every tick
// counted and passed to an optional observer after the window has handled it.
struct Rig {
  explicit Rig(const QString& com1) : comm(portsWithCom1(com1))
  {
    form = std::make_unique<MainWindow>(comm, telvaro::tk::programFolder(), &reporter);
    // After the window's own handler, which was connected first.
    QObject::connect(form->ui.timer1ms, &telvaro::tk::Timer::Elapsed, [this] {
      ++ticks;
      if (afterTick)
        afterTick();
    });
    form->showCentred();
    bench::waitExposed(*form);
  }

  // Commits COM 1 as the operator does and waits for the link to run.
  bool connect()
  {
    telvaro::tk::ComboBox* combo = form->ui.cmbCom;
    if (combo->listCount() < 1)
      return false;
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    sendMouse(form->ui.btnSetup, QEvent::MouseButtonPress);
    sendMouse(form->ui.btnSetup, QEvent::MouseButtonRelease);
    for (int waited = 0; waited < 5000; waited += 10) {
      bench::runFor(10);
      if (form->linkMachine().LinkState() == telvaro::StateRunning && form->ui.txt_ch->isEnabled())
        return true;
    }
    return false;
  }

  // One command from the click on btn(button) to the tick on which the panel
  // is enabled again; the panel is disabled on a tick in between, while the
  // reply is awaited. The click, and the time, is the button's release, which
  // is what sends. With operatorPace the window first stays alone for 3 to
  // 10 ms (no operator clicks faster; the repaint after the last cycle is
  // over), and the press comes 0 to 4 ms before the release, a time drawn to
  // the nanosecond, so that releases fall on every phase of the tick.
  // onClick gets the time just before the release. -1 when the cycle does
  // not finish within 3 s.
  double cycle(int button, const std::function<void(std::uint64_t)>& onClick = {}, bool operatorPace = true)
  {
    telvaro::tk::Button* target = form->ui.btn(button);
    if (operatorPace)
      bench::runFor(m_gap(m_rng));
    sendMouse(target, QEvent::MouseButtonPress);
    if (operatorPace)
      m_wait.run(m_pauseNs(m_rng));
    else
      bench::runFor(0);
    QEventLoop loop;
    bool disabledSeen = false;
    std::uint64_t done = 0;
    afterTick = [&] {
      const bool enabled = form->ui.txt_ch->isEnabled();
      if (!enabled) {
        disabledSeen = true;
      } else if (disabledSeen && done == 0) {
        done = bench_now_ns();
        loop.quit();
      }
    };
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    giveUp.start(3000);
    const std::uint64_t t0 = bench_now_ns();
    if (onClick)
      onClick(t0);
    sendMouse(target, QEvent::MouseButtonRelease);
    loop.exec();
    afterTick = nullptr;
    return done == 0 ? -1.0 : static_cast<double>(done - t0) / 1e6;
  }

  telvaro::serial::SerialPortControl comm;
  CountingReporter reporter;
  std::unique_ptr<MainWindow> form;
  std::uint64_t ticks = 0;
  std::function<void()> afterTick;

private:
  std::mt19937 m_rng{12345};
  std::uniform_int_distribution<int> m_gap{3, 10};
  std::uniform_int_distribution<std::uint64_t> m_pauseNs{0, 4000000};
  PreciseWait m_wait;
};

constexpr int kWarmupCycles = 50;
constexpr int kMuteOn = 10; // btn(10): "MUTE1   "

void printSpread(const char* prefix, std::vector<double> ms)
{
  const std::string median = std::string(prefix) + "median_ms";
  const std::string p99 = std::string(prefix) + "p99_ms";
  bench::print(median.c_str(), bench_quantile(ms.data(), ms.size(), 0.5));
  bench::print(p99.c_str(), bench_quantile(ms.data(), ms.size(), 0.99));
}

int finish(const Rig& rig)
{
  if (rig.reporter.errors > 0) {
    std::fprintf(stderr, "telvaro-bench: %d communication errors\n", rig.reporter.errors);
    return 1;
  }
  return 0;
}

int idle(bool running, int seconds)
{
  Simulator sim(false);
  if (!sim.running())
    return 1;
  Rig rig(sim.link());
  if (running && !rig.connect()) {
    std::fprintf(stderr, "telvaro-bench: the link did not start\n");
    return 1;
  }
  const bench::IdleFigures f = bench::measureIdle(rig.ticks, seconds);
  if (rig.form->linkMachine().LinkState() != (running ? telvaro::StateRunning : telvaro::StateStopped)) {
    std::fprintf(stderr, "telvaro-bench: the link state changed while idle\n");
    return 1;
  }
  bench::print("cpu_share", f.cpuShare);
  bench::print("ticks_per_s", f.ticksPerSecond);
  return finish(rig);
}

// The far end of the line for the click benchmark: bench-farend, in a
// process of its own like the simulator, noting when each frame's last byte
// is there. Spinning, it sees the byte as it reaches the line; polling, it
// sees it one wake-up later, as a sleeping simulator does.
class FarEnd {
public:
  explicit FarEnd(bool spin)
      : m_timesFile(QDir::tempPath() + QStringLiteral("/telvaro-bench-farend-%1").arg(::getpid()))
  {
    int out[2];
    if (::pipe(out) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const QByteArray exe = binPath("bench-farend").toLocal8Bit();
    const QByteArray file = m_timesFile.toLocal8Bit();
    char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>(spin ? "spin" : "poll"),
                    const_cast<char*>(file.constData()), nullptr};
    if (posix_spawn(&m_pid, exe.constData(), &actions, nullptr, argv, environ) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line is the pseudo-terminal's path.
    std::string line;
    char c = 0;
    while (m_pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    ::close(out[0]);
    m_path = QString::fromStdString(line);
  }
  ~FarEnd() { (void)stop(); }

  [[nodiscard]] const QString& path() const { return m_path; }

  // Stops the far end and returns the last-byte time of every frame.
  std::vector<std::uint64_t> stop()
  {
    std::vector<std::uint64_t> times;
    if (m_pid <= 0)
      return times;
    bench_sim_stop(m_pid);
    m_pid = -1;
    std::ifstream in(m_timesFile.toStdString());
    for (unsigned long long t = 0; in >> t;)
      times.push_back(t);
    std::remove(m_timesFile.toLocal8Bit().constData());
    return times;
  }

private:
  QString m_timesFile;
  QString m_path;
  pid_t m_pid = -1;
};

int click(bool spin, int clicks)
{
  FarEnd far(spin);
  if (far.path().isEmpty())
    return 1;
  std::vector<std::uint64_t> clickedAt;
  int status = 0;
  {
    Rig rig(far.path());
    if (!rig.connect()) {
      std::fprintf(stderr, "telvaro-bench: the link did not start\n");
      far.stop();
      return 1;
    }
    for (int i = 0; i < kWarmupCycles + clicks && status == 0; ++i) {
      if (rig.cycle(kMuteOn, [&](std::uint64_t t0) { clickedAt.push_back(t0); }) < 0)
        status = 1;
    }
    status = status != 0 ? status : finish(rig);
  }
  const std::vector<std::uint64_t> frames = far.stop();
  // The connect sequence sent two frames before the first click.
  const std::size_t first = frames.size() - clickedAt.size();
  if (status != 0 || frames.size() < clickedAt.size() + 2 || first != 2) {
    std::fprintf(stderr, "telvaro-bench: %zu frames for %zu clicks\n", frames.size(), clickedAt.size());
    return 1;
  }
  std::vector<double> ms;
  for (std::size_t i = kWarmupCycles; i < clickedAt.size(); ++i) {
    if (frames[first + i] < clickedAt[i])
      return 1;
    ms.push_back(static_cast<double>(frames[first + i] - clickedAt[i]) / 1e6);
  }
  bench::print("clicks", static_cast<double>(ms.size()));
  printSpread("", ms);
  return 0;
}

int cycle(bool paced, int cycles)
{
  Simulator sim(paced);
  if (!sim.running())
    return 1;
  Rig rig(sim.link());
  if (!rig.connect()) {
    std::fprintf(stderr, "telvaro-bench: the link did not start\n");
    return 1;
  }
  std::vector<double> ms;
  std::uint64_t ticks0 = 0;
  std::uint64_t wall0 = 0;
  for (int i = 0; i < kWarmupCycles + cycles; ++i) {
    if (i == kWarmupCycles) {
      ticks0 = rig.ticks;
      wall0 = bench_now_ns();
    }
    const double t = rig.cycle(kMuteOn);
    if (t < 0) {
      std::fprintf(stderr, "telvaro-bench: cycle %d did not finish\n", i);
      return 1;
    }
    if (i >= kWarmupCycles)
      ms.push_back(t);
  }
  const double wallMs = static_cast<double>(bench_now_ns() - wall0) / 1e6;
  bench::print("cycles", static_cast<double>(ms.size()));
  bench::print("tick_ms", wallMs / static_cast<double>(rig.ticks - ticks0));
  printSpread("", ms);
  return finish(rig);
}

struct MemoryFigures {
  long rssKb = 0;
  long hwmKb = 0;
  std::size_t heapBytes = 0;
};

MemoryFigures memoryNow()
{
  const struct mallinfo2 mi = ::mallinfo2();
  return {bench_status_kb("VmRSS:"), bench_status_kb("VmHWM:"), mi.uordblks + mi.hblkhd};
}

int memory(int cycles)
{
  Simulator sim(false);
  if (!sim.running())
    return 1;
  Rig rig(sim.link());
  bench::runFor(1000);
  bench::print("startup_hwm_kb", static_cast<double>(bench_status_kb("VmHWM:")));
  if (!rig.connect()) {
    std::fprintf(stderr, "telvaro-bench: the link did not start\n");
    return 1;
  }
  // A mix of commands the set answers with OK whatever its state.
  constexpr int kButtons[] = {10, 11, 6, 7, 4, 5};
  int next = 0;
  auto run = [&](int count) {
    for (int i = 0; i < count; ++i) {
      if (rig.cycle(kButtons[next++ % std::size(kButtons)], {}, false) < 0)
        return false;
    }
    return true;
  };
  if (!run(200))
    return 1;
  const MemoryFigures before = memoryNow();
  if (!run(cycles))
    return 1;
  const MemoryFigures after = memoryNow();
  bench::print("cycles", cycles);
  bench::print("rss_before_kb", static_cast<double>(before.rssKb));
  bench::print("rss_growth_kb", static_cast<double>(after.rssKb - before.rssKb));
  bench::print("hwm_growth_kb", static_cast<double>(after.hwmKb - before.hwmKb));
  bench::print("heap_growth_bytes", static_cast<double>(after.heapBytes) - static_cast<double>(before.heapBytes));
  return finish(rig);
}

// What main() does, step by step, up to the window's first expose.
int startup(int argc, char** argv, double mainEntered)
{
  QStringList arguments;
  for (int i = 2; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  // Without a device for every number the defaults would lead to the
  // machine's own serial devices, which a benchmark must not open.
  if (arguments.filter(QStringLiteral("=")).size() != telvaro::serial::PortMap::kLast) {
    std::fprintf(stderr, "telvaro-bench startup: give all sixteen ports, --com N=DEVICE\n");
    return 2;
  }
  const telvaro::CommandLine cl = telvaro::CommandLine::parse(arguments);
  if (cl.action != telvaro::CommandLine::Action::Run)
    return 2;
  telvaro::tk::installFontSubstitutes();
  (void)telvaro::tk::installQtTranslations();
  telvaro::serial::CommPorts comm(cl.ports);
  comm.probeNetworkPorts();
  MainWindow form(comm, telvaro::tk::programFolder());
  const telvaro::CloseOnSignals closeOnSignals(&form);
  form.showCentred();
  bench::waitExposed(form);
  bench::print("startup_ms", bench::msSinceSpawn());
  bench::print("in_main_ms", static_cast<double>(bench_now_ns()) / 1e6 - mainEntered);
  bench::runFor(1000);
  bench::print("hwm_kb", static_cast<double>(bench_status_kb("VmHWM:")));
  bench::print("rss_kb", static_cast<double>(bench_status_kb("VmRSS:")));
  bench::print("ports_listed", form.ui.cmbCom->listCount());
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const double mainEntered = static_cast<double>(bench_now_ns()) / 1e6;
  // The far end of a pty that goes away must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
  const char* mode = argc > 1 ? argv[1] : "";
  const char* variant = argc > 2 ? argv[2] : "";
  const int count = argc > 3 ? std::atoi(argv[3]) : 0;
  if (std::strcmp(mode, "startup") == 0)
    return startup(argc, argv, mainEntered);
  if (std::strcmp(mode, "idle") == 0 && count > 0)
    return idle(std::strcmp(variant, "running") == 0, count);
  if (std::strcmp(mode, "click") == 0 && count > 0)
    return click(std::strcmp(variant, "spin") == 0, count);
  if (std::strcmp(mode, "cycle") == 0 && count > 0)
    return cycle(std::strcmp(variant, "paced") == 0, count);
  if (std::strcmp(mode, "memory") == 0 && argc > 2)
    return memory(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: see the comment at the top of bench/telvaro_bench.cpp\n");
  return 2;
}
