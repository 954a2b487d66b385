// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program's command line, as a user meets it: the built binary is
// run with each input and judged by its exit status and what it prints.
// It runs without a display and without a Qt platform chosen, so a program
// that opened a window where it should not would fail to start instead.
// Every port number is mapped to a pty or a path that does not exist: the
// machine's own serial devices are never touched.

#include "CommandLine.h"
#include "SerialPortControl.h"
#include "support/DieWithParent.h"
#include "support/Pty.h"
#include "support/ScratchDir.h"
#include "support/TvSim.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Run {
  int exitCode = -1;
  bool crashed = true;
  QString out;
  QString err;
};

QString binary()
{
  return qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvaro");
}

// `wrapper` runs in front of the program (e.g. to drop privileges); `display`
// is set as DISPLAY.
Run runTelvaro(const QStringList& args, const QStringList& wrapper = {}, const QString& display = {})
{
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QString::fromLatin1(name));
  if (!display.isEmpty())
    env.insert(QStringLiteral("DISPLAY"), display);
  QProcess p;
  p.setProcessEnvironment(env);
  dieWithParent(p);
  if (wrapper.isEmpty())
    p.start(binary(), args);
  else
    p.start(wrapper.first(), wrapper.mid(1) + QStringList{binary()} + args);
  Run r;
  if (!p.waitForFinished(30000)) {
    killProcess(p, 30000);
    return r;
  }
  r.crashed = p.exitStatus() != QProcess::NormalExit;
  r.exitCode = p.exitCode();
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// Port 1 is `device`; the fifteen others lead nowhere.
QStringList onlyPort1(const QString& device)
{
  QStringList args{QStringLiteral("--list-ports"), QStringLiteral("--com"), QStringLiteral("1=") + device};
  for (int n = 2; n <= 16; ++n)
    args << QStringLiteral("--com") << QStringLiteral("%1=/nonexistent/telvaro-test-%1").arg(n);
  return args;
}

// The start of a port's line in the listing: the number and the device in
// columns of 7 and 24, with at least one blank after a longer device.
QString listed(int n, const QString& device)
{
  const QString number = QStringLiteral("COM %1").arg(n).leftJustified(7);
  return number + (device.size() < 24 ? device.leftJustified(24) : device + QLatin1Char(' '));
}

// The line of COM 1 and the hint below it, if any.
QString port1Report(const QString& listing)
{
  const QStringList lines = listing.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].startsWith(QLatin1String("COM 1 ")))
      continue;
    QString report = lines[i];
    if (i + 1 < lines.size() && lines[i + 1].startsWith(QLatin1Char(' ')))
      report += QLatin1Char('\n') + lines[i + 1];
    return report;
  }
  return {};
}

} // namespace

class tst_cli : public QObject {
  Q_OBJECT

private slots:
  void portMapAndAction_data();
  void portMapAndAction();
  void badArguments_data();
  void badArguments();
  void helpAndVersion();
  void qtOptionsAreQts_data();
  void qtOptionsAreQts();
  void noDisplay_data();
  void noDisplay();
  void listNetworkPorts();
  void listPorts_data();
  void listPorts();
  void listPortsPermissionDenied();
};

void tst_cli::portMapAndAction_data()
{
  // What a good command line gives: the action and the devices of ports 1
  // and 16 (the bad ones are the table below, on the real program).
  using Action = telvaro::CommandLine::Action;
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("action");
  QTest::addColumn<QString>("device1");
  QTest::addColumn<QString>("device16");
  const QString s0 = QStringLiteral("/dev/ttyS0");
  const QString acm3 = QStringLiteral("/dev/ttyACM3");
  auto L = [](std::initializer_list<const char*> a) {
    QStringList l;
    for (const char* s : a)
      l << QString::fromLatin1(s);
    return l;
  };
  QTest::newRow("none") << QStringList{} << int(Action::Run) << s0 << acm3;
  QTest::newRow("--com 1=pty") << L({"--com", "1=/dev/pts/9"}) << int(Action::Run) << QStringLiteral("/dev/pts/9")
                               << acm3;
  QTest::newRow("--com=16=link") << L({"--com=16=/dev/serial/by-id/x"}) << int(Action::Run) << s0
                                 << QStringLiteral("/dev/serial/by-id/x");
  QTest::newRow("two numbers") << L({"--com", "1=/a", "--com", "16=/b"}) << int(Action::Run) << QStringLiteral("/a")
                               << QStringLiteral("/b");
  QTest::newRow("a network port") << L({"--com", "1=rfc2217://[::1]:4002"}) << int(Action::Run)
                                  << QStringLiteral("rfc2217://[::1]:4002") << acm3;
  QTest::newRow("--list-ports") << L({"--list-ports"}) << int(Action::ListPorts) << s0 << acm3;
  QTest::newRow("--help") << L({"--help"}) << int(Action::Help) << s0 << acm3;
  QTest::newRow("--version") << L({"--version"}) << int(Action::Version) << s0 << acm3;
}

void tst_cli::portMapAndAction()
{
  QFETCH(QStringList, args);
  QFETCH(int, action);
  QFETCH(QString, device1);
  QFETCH(QString, device16);
  const auto cl = telvaro::CommandLine::parse(args);
  QCOMPARE(int(cl.action), action);
  QCOMPARE(cl.ports.device(1), device1);
  QCOMPARE(cl.ports.device(16), device16);
}

void tst_cli::badArguments_data()
{
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("message");
  auto row = [](const char* tag, std::initializer_list<const char*> args, const char* message) {
    QStringList list;
    for (const char* a : args)
      list << QString::fromLatin1(a);
    QTest::newRow(tag) << list << QString::fromLatin1(message);
  };
  row("unknown option", {"--frobnicate"}, "telvaro: unknown option: --frobnicate (see --help)");
  row("stray argument", {"COM1"}, "telvaro: unknown option: COM1 (see --help)");
  row("--com without value", {"--com"}, "telvaro: --com needs N=DEVICE, e.g. --com 1=/dev/ttyUSB0");
  row("--com without =", {"--com", "/dev/ttyUSB0"},
      "telvaro: --com /dev/ttyUSB0: expected N=DEVICE, e.g. --com 1=/dev/ttyUSB0");
  row("port 0", {"--com", "0=/dev/pts/1"}, "telvaro: --com 0=/dev/pts/1: the port number must be 1 to 16");
  row("port 17", {"--com=17=/dev/pts/1"}, "telvaro: --com 17=/dev/pts/1: the port number must be 1 to 16");
  row("port not a number", {"--com", "one=/dev/pts/1"},
      "telvaro: --com one=/dev/pts/1: the port number must be 1 to 16");
  row("no device", {"--com", "1="}, "telvaro: --com 1=: no device given for port 1");
  row("port twice", {"--com", "3=/a", "--com", "3=/b"}, "telvaro: --com 3=/b: port 3 is given twice");
  row("network port without a port", {"--com", "1=tcp://tv"}, "telvaro: --com 1=tcp://tv: no port given (HOST:PORT)");
  row("unknown scheme", {"--com", "2=udp://tv:4001"},
      "telvaro: --com 2=udp://tv:4001: unknown scheme \"udp\" (expected tcp://HOST:PORT or rfc2217://HOST:PORT)");
  // A bad option after a good one still stops the program before anything runs.
  row("bad after --list-ports", {"--list-ports", "--com", "16=x", "-v"}, "telvaro: unknown option: -v (see --help)");
}

void tst_cli::badArguments()
{
  QFETCH(QStringList, args);
  QFETCH(QString, message);
  const Run r = runTelvaro(args);
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.exitCode, 2);
  QCOMPARE(r.err, message + QLatin1Char('\n'));
  QCOMPARE(r.out, QString());
}

void tst_cli::helpAndVersion()
{
  const Run help = runTelvaro({QStringLiteral("--help")});
  QVERIFY2(!help.crashed && help.exitCode == 0, qPrintable(help.err));
  QVERIFY(help.out.startsWith(QLatin1String("Usage: telvaro [--com N=DEVICE]... [--list-ports]\n")));
  QVERIFY(help.out.contains(QLatin1String("--version")));
  QCOMPARE(help.err, QString());

  const Run version = runTelvaro({QStringLiteral("--version")});
  QVERIFY2(!version.crashed && version.exitCode == 0, qPrintable(version.err));
  QVERIFY2(QRegularExpression(QStringLiteral("^telvaro \\d+\\.\\d+\\.\\d+\n$")).match(version.out).hasMatch(),
           qPrintable(version.out));
}

void tst_cli::qtOptionsAreQts_data()
{
  // Qt's own options, as every Qt program takes them, in front of and among
  // ours; the console actions still run without a display.
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("out"); // a pattern for the whole standard output
  const QString version = QStringLiteral("^telvaro \\d+\\.\\d+\\.\\d+\n$");
  auto L = [](std::initializer_list<const char*> a) {
    QStringList l;
    for (const char* s : a)
      l << QString::fromLatin1(s);
    return l;
  };
  QTest::newRow("-platform offscreen --version") << L({"-platform", "offscreen", "--version"}) << version;
  QTest::newRow("-style Fusion --help") << L({"-style", "Fusion", "--help"})
                                        << QStringLiteral("^Usage: telvaro .*--version.*");
  QTest::newRow("-session, -reverse, --list-ports")
      << (L({"-session", "1234abcd_5678", "-reverse", "--list-ports"}) +
          onlyPort1(QStringLiteral("/nonexistent/a")).mid(1))
      << QStringLiteral("^(COM +\\d+ +/nonexistent/\\S+ *does not open: absent: no such device\n){16}$");
  QTest::newRow("spelled with = and two dashes")
      << L({"--platform=offscreen", "-style=Fusion", "-qwindowtitle", "x", "--version", "-widgetcount"}) << version;
}

void tst_cli::qtOptionsAreQts()
{
  QFETCH(QStringList, args);
  QFETCH(QString, out);
  const Run r = runTelvaro(args);
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.exitCode, 0);
  QCOMPARE(r.err, QString());
  QVERIFY2(QRegularExpression(out, QRegularExpression::DotMatchesEverythingOption).match(r.out).hasMatch(),
           qPrintable(r.out));
}

void tst_cli::noDisplay_data()
{
  QTest::addColumn<QString>("display");
  QTest::newRow("DISPLAY unset") << QString();
  // A display number with no server behind it.
  QTest::newRow("no server on the display") << QStringLiteral(":64999");
}

void tst_cli::noDisplay()
{
  QFETCH(QString, display);
  QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X64999")));
  const Run r = runTelvaro(onlyPort1(QStringLiteral("/nonexistent/a")).mid(1), {}, display);
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.exitCode, 1);
  QCOMPARE(r.err, QStringLiteral("telvaro: no display: run it in a desktop session, or use xvfb-run\n"));
  QCOMPARE(r.out, QString());
}

void tst_cli::listPorts_data()
{
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("report");
  QTest::addColumn<QString>("hint"); // a part of the line below, if there is one
  QTest::newRow("free pty") << QStringLiteral("pty") << QStringLiteral("opens") << QString();
  QTest::newRow("link to a free pty") << QStringLiteral("link") << QStringLiteral("opens") << QString();
  // The link's name is in no encoding of UTF-8; the bytes reach open().
  QTest::newRow("link named in another encoding")
      << QStringLiteral("latin1-link") << QStringLiteral("opens") << QString();
  QTest::newRow("nothing there") << QStringLiteral("missing") << QStringLiteral("does not open: absent: no such device")
                                 << QString();
  QTest::newRow("link leading nowhere") << QStringLiteral("dangling")
                                        << QStringLiteral("does not open: absent: the link leads to nothing")
                                        << QString();
  QTest::newRow("links in a loop") << QStringLiteral("loop")
                                   << QStringLiteral("does not open: absent: the links lead round in a loop")
                                   << QString();
  QTest::newRow("not a terminal") << QStringLiteral("file") << QStringLiteral("does not open: not a serial device")
                                  << QString();
  QTest::newRow("a directory") << QStringLiteral("directory")
                               << QStringLiteral("does not open: a directory, not a serial device") << QString();
  // Opening the multiplexer makes a new pseudo-terminal nobody is on.
  for (const char* ptmx : {"/dev/ptmx", "/dev/pts/ptmx"})
    QTest::addRow("%s", ptmx) << QString::fromLatin1(ptmx)
                              << QStringLiteral("does not open: the pseudo-terminal multiplexer, not a port")
                              << QStringLiteral("the /dev/pts/N");
  // As root the kernel's exclusive flag does not bind and only the lock file
  // refuses the open; for other users the open itself is refused. Both are
  // reported as busy, with the holder its lock file names (this test).
  QTest::newRow("held by another process")
      << QStringLiteral("held") << QStringLiteral("does not open: busy: another program ")
      << QStringLiteral("held by tst_cli, pid %1").arg(QCoreApplication::applicationPid());
  // A terminal device node of the test's own making (root only), named so
  // that the serial adapter cannot take it.
  QTest::newRow("lock name too long") << QStringLiteral("long-node")
                                      << QStringLiteral("does not open: the name of its lock file would be too long")
                                      << QStringLiteral("a shorter path");
  QTest::newRow("real name not UTF-8") << QStringLiteral("latin1-node")
                                       << QStringLiteral("does not open: its real path is not UTF-8")
                                       << QStringLiteral("a UTF-8 name");
}

void tst_cli::listPorts()
{
  QFETCH(QString, kind);
  QFETCH(QString, report);
  QFETCH(QString, hint);
  Pty pty;
  QVERIFY(pty.valid());
  ScratchDir dir; // holds names that are not UTF-8
  QVERIFY(dir.isValid());
  const QByteArray base = QFile::encodeName(dir.path());
  QByteArray device = QFile::encodeName(pty.slavePath());
  std::unique_ptr<telvaro::serial::SerialPortControl> holder;
  if (kind == QLatin1String("link")) {
    device = base + "/tv";
    QCOMPARE(::symlink(QFile::encodeName(pty.slavePath()).constData(), device.constData()), 0);
  } else if (kind == QLatin1String("latin1-link")) {
    device = base + "/t\xe9l\xe9";
    QCOMPARE(::symlink(QFile::encodeName(pty.slavePath()).constData(), device.constData()), 0);
  } else if (kind == QLatin1String("missing")) {
    device = base + "/gone";
  } else if (kind == QLatin1String("dangling")) {
    device = base + "/tv";
    QCOMPARE(::symlink((base + "/gone").constData(), device.constData()), 0);
  } else if (kind == QLatin1String("loop")) {
    device = base + "/a";
    QCOMPARE(::symlink((base + "/b").constData(), device.constData()), 0);
    QCOMPARE(::symlink(device.constData(), (base + "/b").constData()), 0);
  } else if (kind == QLatin1String("file")) {
    device = base + "/plain";
    QFile f(QFile::decodeName(device));
    QVERIFY(f.open(QIODevice::WriteOnly));
  } else if (kind == QLatin1String("directory")) {
    device = base;
  } else if (kind.startsWith(QLatin1String("/dev/"))) {
    device = kind.toLatin1();
  } else if (kind == QLatin1String("held")) {
    // This test process is the other program: it has the port open through
    // the serial adapter, with its lock, as a second Telvaro would.
    telvaro::serial::PortMap map;
    map.assign(1, pty.slavePath());
    holder = std::make_unique<telvaro::serial::SerialPortControl>(map);
    QVERIFY(holder->setCommPort(1) && holder->setPortOpen(true));
  } else if (kind.endsWith(QLatin1String("-node"))) {
    // The test's pty bound onto a file of its own, in a mount namespace of
    // the program's own, so that the terminal's real path is that file.
    device = base + "/tty\xe9";
    if (kind == QLatin1String("long-node")) {
      // QSerialPort names the lock after the real path: LCK.._tmp_..._tty
      device = base + '/' + QByteArray(120, 'd') + '/' + QByteArray(120, 'e');
      QVERIFY(QDir().mkpath(QFile::decodeName(device)));
      device += "/tty";
    }
    const int fd = ::open(device.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
  }

  // The device goes through the shell, as bytes ($'\xNN'), where it may not
  // be UTF-8 (QProcess passes on text) or is bound in a namespace first.
  QStringList args = onlyPort1(QStringLiteral("/nonexistent/telvaro-test-1"));
  QStringList wrapper;
  if (QString::fromUtf8(device).toUtf8() == device && !kind.endsWith(QLatin1String("-node"))) {
    args[args.indexOf(QStringLiteral("--com")) + 1] = QStringLiteral("1=") + QFile::decodeName(device);
  } else {
    args.removeAt(args.indexOf(QStringLiteral("--com")) + 1);
    args.removeAt(args.indexOf(QStringLiteral("--com")));
    QString quoted = QStringLiteral("$'");
    for (const char c : device)
      quoted += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    quoted += QLatin1Char('\'');
    QString script = QStringLiteral("exec \"$0\" \"$@\" --com 1=%1").arg(quoted);
    if (kind.endsWith(QLatin1String("-node"))) {
      script = QStringLiteral("mount --bind %1 %2 && ").arg(pty.slavePath(), quoted) + script;
      wrapper =
          QStringList{QStringLiteral("unshare"), QStringLiteral("--user"),        QStringLiteral("--map-root-user"),
                      QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
    }
    wrapper << QStringLiteral("bash") << QStringLiteral("-c") << script;
  }
  const Run r = runTelvaro(args, wrapper);
  QVERIFY2(!r.crashed && r.exitCode == 0, qPrintable(r.err));
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QString line1 = port1Report(r.out);
  const QString shown = QString::fromLocal8Bit(device);
  QVERIFY2(line1.startsWith(listed(1, shown) + report), qPrintable(r.out));
  QCOMPARE(line1.contains(QLatin1Char('\n')), !hint.isEmpty());
  QVERIFY2(line1.section(QLatin1Char('\n'), 1)
               .contains(hint.contains(QLatin1String("%1")) ? hint.arg(pty.slavePath()) : hint),
           qPrintable(r.out));
  if (holder)
    QVERIFY(holder->portOpen()); // the listing left the holder's port alone
  // Every other number leads nowhere and says so, once each, in order.
  for (int n = 2; n <= 16; ++n) {
    const QString expected = listed(n, QStringLiteral("/nonexistent/telvaro-test-%1").arg(n)) +
                             QStringLiteral("does not open: absent: no such device");
    QVERIFY2(lines.contains(expected), qPrintable(r.out));
  }
  QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^COM \\d+ "))).size(), 16);

  // The port was closed again: the next user of the device gets it.
  if (report == QLatin1String("opens")) {
    telvaro::serial::PortMap map;
    map.assign(1, pty.slavePath());
    telvaro::serial::SerialPortControl after(map);
    QVERIFY(after.setCommPort(1) && after.setPortOpen(true));
  }
}

void tst_cli::listNetworkPorts()
{
  // A simulated set listening on loopback, and a loopback port where
  // nobody listens.
  QTemporaryDir dir;
  TvSim sim(dir.filePath(QStringLiteral("tv")));
  QVERIFY2(sim.start({QStringLiteral("--tcp"), QStringLiteral("0")}), qPrintable(sim.diagnostics()));
  quint16 closed = 0;
  {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    closed = server.serverPort();
  }
  QStringList args = onlyPort1(QStringLiteral("tcp://127.0.0.1:%1").arg(sim.tcpPort()));
  args[args.indexOf(QStringLiteral("2=/nonexistent/telvaro-test-2"))] =
      QStringLiteral("2=rfc2217://127.0.0.1:%1").arg(closed);
  const Run r = runTelvaro(args);
  QVERIFY2(!r.crashed && r.exitCode == 0, qPrintable(r.err));
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QVERIFY2(lines.contains(listed(1, QStringLiteral("tcp://127.0.0.1:%1").arg(sim.tcpPort())) + QStringLiteral("opens")),
           qPrintable(r.out));
  QVERIFY2(lines.contains(listed(2, QStringLiteral("rfc2217://127.0.0.1:%1").arg(closed)) +
                          QStringLiteral("does not open: connection refused")),
           qPrintable(r.out));
  QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^COM \\d+ "))).size(), 16);
}

void tst_cli::listPortsPermissionDenied()
{
  // Root opens every device whatever its mode, so as root the listing runs
  // as the unprivileged user nobody, against a pty given to the group
  // dialout the way serial ports are. Other users are refused a pty of their
  // own whose mode is 000.
  Pty pty;
  QVERIFY(pty.valid());
  const QByteArray path = QFile::encodeName(pty.slavePath());
  QStringList wrapper;
  QString hint;
  if (::geteuid() == 0) {
    const group* dialout = ::getgrnam("dialout");
    QVERIFY2(dialout, "Debian has the group dialout");
    QCOMPARE(::chown(path.constData(), 0, dialout->gr_gid), 0);
    QCOMPARE(::chmod(path.constData(), 0660), 0);
    wrapper = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"),
                          // the change of user clears the parent-death signal; set it again
                          QStringLiteral("--pdeathsig=KILL"), QStringLiteral("--")};
    hint = QStringLiteral("%1 is open to the group dialout: join it with 'sudo usermod -aG dialout $USER', "
                          "then log in again")
               .arg(pty.slavePath());
  } else {
    QCOMPARE(::chmod(path.constData(), 0), 0);
    hint = QStringLiteral("only the owner of %1 may open it").arg(pty.slavePath());
  }
  const Run r = runTelvaro(onlyPort1(pty.slavePath()), wrapper);
  QVERIFY2(!r.crashed && r.exitCode == 0, qPrintable(r.err + r.out));
  const QString report = port1Report(r.out);
  QVERIFY2(report.contains(QLatin1String("does not open: permission denied\n       ")), qPrintable(r.out));
  QVERIFY2(report.contains(hint), qPrintable(r.out));
}

QTEST_GUILESS_MAIN(tst_cli)
#include "tst_cli.moc"
