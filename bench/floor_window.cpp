// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for the window benchmarks: the same 682 x 230 window with none of
// the program's logic.
//
//   telvaro-bench-floor idle empty SECONDS
//                                        an empty QWidget and a 1 ms precise
//                                        QTimer whose handler only counts
//   telvaro-bench-floor idle lamps SECONDS
//                                        the same, and every 20th tick reads
//                                        the two "off" lamp files from pic/
//                                        into a kept buffer (no decode), as
//                                        the window's lamp refresh must
//   telvaro-bench-floor idle port SECONDS
//                                        as lamps, with a pseudo-terminal held
//                                        open and its input watched by a
//                                        QSocketNotifier, as the open port of
//                                        the running state is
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
#include <QFile>
#include <QScreen>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 682;
constexpr int kHeight = 230;

enum class IdleWork { Empty, Lamps, Port };

// The window's lamp refresh shows each lamp's "off" picture again on every
// 20th tick, and the file must be read each time (see PictureBox): an open,
// one read into a buffer kept from call to call, and a close.
class LampFiles {
public:
  LampFiles()
  {
    const QByteArray folder = QFile::encodeName(QCoreApplication::applicationDirPath()) + "/pic/";
    m_paths = {folder + "lamp_blue_off.bmp", folder + "lamp_red_off.bmp"};
  }

  bool read()
  {
    for (const QByteArray& path : m_paths) {
      const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        return false;
      const ssize_t n = ::read(fd, m_buffer.data(), m_buffer.size());
      ::close(fd);
      if (n <= 0)
        return false;
    }
    return true;
  }

private:
  std::array<QByteArray, 2> m_paths;
  std::vector<char> m_buffer = std::vector<char>(4096);
};

// A pseudo-terminal whose slave end is open as the program opens its port
// (raw 9600 8N1) and watched for input for the whole run; nothing is ever
// written to it. The master is held here, so the line never hangs up.
class WatchedLine {
public:
  WatchedLine()
  {
    char path[128];
    m_master = bench_pty_open(path, sizeof path, &m_slave);
    if (m_master < 0)
      return;
    m_port = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_port < 0 || bench_tty_raw_9600(m_port) != 0)
      return;
    m_notifier = std::make_unique<QSocketNotifier>(m_port, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
      char buf[256];
      (void)!::read(m_port, buf, sizeof buf);
    });
  }
  ~WatchedLine()
  {
    m_notifier.reset();
    for (const int fd : {m_port, m_slave, m_master})
      if (fd >= 0)
        ::close(fd);
  }
  WatchedLine(const WatchedLine&) = delete;
  WatchedLine& operator=(const WatchedLine&) = delete;

  [[nodiscard]] bool ok() const { return m_notifier != nullptr; }

private:
  int m_master = -1;
  int m_slave = -1;
  int m_port = -1;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

int idle(IdleWork work, int seconds)
{
  QWidget window;
  window.setFixedSize(kWidth, kHeight);
  window.show();
  bench::waitExposed(window);
  std::unique_ptr<WatchedLine> line;
  if (work == IdleWork::Port) {
    line = std::make_unique<WatchedLine>();
    if (!line->ok()) {
      std::fprintf(stderr, "telvaro-bench-floor: cannot open a pseudo-terminal\n");
      return 1;
    }
  }
  LampFiles lamps;
  const bool readLamps = work != IdleWork::Empty;
  bool lampsOk = true;
  std::uint64_t ticks = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks % 20 == 0 && readLamps)
      lampsOk = lamps.read() && lampsOk;
  });
  timer.start();
  const bench::IdleFigures f = bench::measureIdle(ticks, seconds);
  if (!lampsOk) {
    std::fprintf(stderr, "telvaro-bench-floor: cannot read the lamp files in pic/\n");
    return 1;
  }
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
  if (argc == 4 && std::strcmp(argv[1], "idle") == 0) {
    const IdleWork work = std::strcmp(argv[2], "lamps") == 0  ? IdleWork::Lamps
                          : std::strcmp(argv[2], "port") == 0 ? IdleWork::Port
                                                              : IdleWork::Empty;
    return idle(work, std::atoi(argv[3]));
  }
  if (argc == 3 && std::strcmp(argv[1], "startup") == 0)
    return startup(std::strcmp(argv[2], "layout") == 0, mainEntered);
  std::fprintf(stderr, "usage: telvaro-bench-floor idle empty|lamps|port SECONDS | startup plain|layout\n");
  return 2;
}
