// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program ended by a signal, as logout (SIGHUP), systemctl stop
// (SIGTERM) and Ctrl+C (SIGINT) end it: it closes its window as the operator
// does, so the port is closed and its lock file removed, and it ends with
// status 0, also while a warning box is open. The program runs on an X
// server of the test's own (Xvfb), where the box can be seen. Port 16 is a
// pty the test holds, which the startup scan leaves open; the other numbers
// lead nowhere.

#include "support/DieWithParent.h"
#include "support/Pty.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kWaitMs = 10000;

// Runs a helper program to its end; its standard output, or nothing.
QString runTool(const QString& program, const QStringList& args, const QString& display)
{
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(kWaitMs) || p.exitCode() != 0)
    return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The first line of a QSerialPort lock file is the holder's pid.
QString lockHolder(const QString& lockPath)
{
  QFile f(lockPath);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return QString::fromLatin1(f.readLine()).trimmed();
}

bool waitFor(const std::function<bool()>& done)
{
  const QDeadlineTimer deadline(kWaitMs);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QThread::msleep(20);
  }
  return true;
}

} // namespace

class tst_signals : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase();
  void closesTheWindow_data();
  void closesTheWindow();
  void ignoredSignalStaysIgnored_data();
  void ignoredSignalStaysIgnored();

private:
  // A window with this title is visible on the test's display.
  [[nodiscard]] bool shown(const QString& title) const;

  QProcess m_xvfb;
  QString m_display;
};

bool tst_signals::shown(const QString& title) const
{
  return !runTool(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title},
                  m_display)
              .isEmpty();
}

void tst_signals::initTestCase()
{
  for (const char* tool : {"Xvfb", "xdotool"})
    QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
             qPrintable(QStringLiteral("%1 is missing (scripts/deps installs it)").arg(QString::fromLatin1(tool))));
  // A server of its own on a display number it picks itself and prints.
  m_xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
  QVERIFY(m_xvfb.waitForStarted(kWaitMs));
  QVERIFY(waitFor([this] {
    m_xvfb.waitForReadyRead(50);
    return m_xvfb.canReadLine();
  }));
  m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine()).trimmed();
}

void tst_signals::cleanupTestCase()
{
  m_xvfb.terminate();
  m_xvfb.waitForFinished(kWaitMs);
}

void tst_signals::closesTheWindow_data()
{
  QTest::addColumn<int>("signal");
  QTest::addColumn<bool>("box");
  for (auto [name, number] :
       {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT}, std::pair{"SIGHUP", SIGHUP}}) {
    QTest::addRow("%s", name) << number << false;
    QTest::addRow("%s, warning box open", name) << number << true;
  }
}

void tst_signals::closesTheWindow()
{
  QFETCH(int, signal);
  QFETCH(bool, box);
  Pty pty;
  QVERIFY(pty.valid());
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // A link the test owns: the pty's number may be handed on once it is closed.
  const QString tv = dir.filePath(QStringLiteral("tv"));
  QVERIFY(QFile::link(pty.slavePath(), tv));
  const QString lock =
      QStringLiteral("/var/lock/LCK..") + pty.slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));

  // Qt's own options are Qt's: -platform here overrides the offscreen
  // platform the tests run on.
  QStringList args{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-style"),
                   QStringLiteral("Fusion")};
  for (int n = 1; n <= 15; ++n)
    args << QStringLiteral("--com") << QStringLiteral("%1=%2").arg(n).arg(dir.filePath(QStringLiteral("none")));
  args << QStringLiteral("--com") << QStringLiteral("16=") + tv;
  QProcess telvaro;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), m_display);
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  telvaro.setProcessEnvironment(env);
  // As from a desktop or a terminal, whatever this test inherited.
  telvaro.setChildProcessModifier([] {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
      std::signal(s, SIG_DFL);
  });
  telvaro.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  telvaro.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvaro"), args);
  QVERIFY(telvaro.waitForStarted(kWaitMs));
  const QString pid = QString::number(telvaro.processId());

  // Port 16 is open once the startup scan is over, and the window shows next.
  QVERIFY2(waitFor([&] { return lockHolder(lock) == pid; }), qPrintable(lock));
  QVERIFY(waitFor([&] { return shown(QStringLiteral("^Telvaro$")); }));
  if (box) {
    // A refusal before any port is committed opens a warning box.
    QVERIFY(pty.write("ERR\r"));
    QVERIFY(waitFor([&] { return shown(QStringLiteral(u"^通信エラー$")); }));
  }

  QCOMPARE(::kill(static_cast<pid_t>(telvaro.processId()), signal), 0);
  QVERIFY(telvaro.waitForFinished(kWaitMs));
  QCOMPARE(telvaro.exitStatus(), QProcess::NormalExit);
  QCOMPARE(telvaro.exitCode(), 0);
  QVERIFY2(!QFile::exists(lock), qPrintable(lock));
}

void tst_signals::ignoredSignalStaysIgnored_data()
{
  QTest::addColumn<QString>("program");
  QTest::addColumn<int>("stoppedStatus"); // the exit status after SIGTERM
  QTest::newRow("telvaro") << "telvaro" << 0;
  QTest::newRow("telvaroctl") << "telvaroctl" << 128 + SIGTERM;
  QTest::newRow("telvaro-tvsim") << "telvaro-tvsim" << 0;
}

void tst_signals::ignoredSignalStaysIgnored()
{
  // Started as nohup starts a program: SIGHUP ignored. Each program keeps it
  // ignored and still stops on the signals it was not told to ignore.
  QFETCH(QString, program);
  QFETCH(int, stoppedStatus);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  Pty pty;
  QVERIFY(pty.valid());
  QStringList args;
  if (program == QLatin1String("telvaro")) {
    args << QStringLiteral("-platform") << QStringLiteral("xcb");
    for (int n = 1; n <= 16; ++n)
      args << QStringLiteral("--com") << QStringLiteral("%1=%2").arg(n).arg(dir.filePath(QStringLiteral("none")));
  } else if (program == QLatin1String("telvaroctl")) {
    // A set that never answers, waited for far longer than the test takes.
    args << QStringLiteral("--timeout") << QStringLiteral("600000") << QStringLiteral("--port") << pty.slavePath()
         << QStringLiteral("power") << QStringLiteral("on");
  } else {
    args << QStringLiteral("--link") << dir.filePath(QStringLiteral("tv"));
  }
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), m_display);
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  process.setProcessEnvironment(env);
  dieWithParent(process, [] {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_IGN);
  });
  process.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QLatin1Char('/') + program, args);
  QVERIFY(process.waitForStarted(kWaitMs));

  // Running, with its signal handling in place.
  if (program == QLatin1String("telvaro"))
    QVERIFY(waitFor([&] { return shown(QStringLiteral("^Telvaro$")); }));
  else if (program == QLatin1String("telvaroctl"))
    QCOMPARE(pty.read(9, kWaitMs), QByteArray("POWR1   \r"));
  else
    QVERIFY(waitFor([&] {
      process.waitForReadyRead(50);
      return process.canReadLine();
    }));

  QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGHUP), 0);
  QVERIFY2(!process.waitForFinished(1000), qPrintable(QString::fromUtf8(process.readAllStandardError())));
  QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
  QVERIFY(process.waitForFinished(kWaitMs));
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process.exitCode(), stoppedStatus);
}

QTEST_GUILESS_MAIN(tst_signals)
#include "tst_signals.moc"
