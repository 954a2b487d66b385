// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvarod as a program and as systemd sees it: its help, its log on a
// terminal and in the journal (priorities), its verbose log and the
// STATUS= it tells. The real program with a private mosquitto on
// 127.0.0.1 and a simulated television on TCP; what it does on MQTT is
// tst_service's.

#include "support/DieWithParent.h"
#include "support/Mosquitto.h"
#include "support/NotifySocket.h"
#include "support/ScratchDir.h"
#include "support/TvSim.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

#include <csignal>

namespace {

constexpr int kWaitMs = 15000;

QString Daemon()
{
  return qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvarod");
}

struct Run {
  int status = -1;
  QString out, err;
};

Run RunDaemon(const QStringList& args)
{
  QProcess p;
  dieWithParent(p);
  p.start(Daemon(), args);
  Run r;
  if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit)
    return r;
  r.status = p.exitCode();
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// telvarod on one set (the simulator on TCP) and a private broker, its
// standard error going to a file of the test's, as a unit's goes to the
// journal's stream.
struct Rig {
  ScratchDir dir;
  Mosquitto broker;
  TvSim sim{QString()};
  QProcess daemon;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

  QString logPath() const { return dir.filePath(QStringLiteral("stderr")); }
  QString configPath() const { return dir.filePath(QStringLiteral("telvaro.conf")); }
  bool start(const QStringList& options)
  {
    if (!dir.isValid() || !broker.start() || !sim.start({QStringLiteral("--tcp"), QStringLiteral("0")}))
      return false;
    QFile conf(configPath());
    if (!conf.open(QIODevice::WriteOnly) ||
        conf.write(QStringLiteral("[mqtt]\nhost = 127.0.0.1\nport = %1\nnode = hostA\n[set tv]\nport = "
                                  "tcp://127.0.0.1:%2\npoll = 0\n")
                       .arg(broker.port())
                       .arg(sim.tcpPort())
                       .toUtf8()) < 0)
      return false;
    conf.close();
    daemon.setStandardErrorFile(logPath());
    dieWithParent(daemon);
    daemon.setProcessEnvironment(environment);
    daemon.start(Daemon(), QStringList{QStringLiteral("--config"), configPath()} + options);
    return daemon.waitForStarted(kWaitMs);
  }
  // The journal's name of the stream: the file's device and inode.
  [[nodiscard]] QString streamOf(const QString& path) const
  {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
      return {};
    return QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
  }
  QStringList log() const
  {
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  bool logHas(const QString& part) const
  {
    return QTest::qWaitFor([&] { return !log().filter(part).isEmpty(); }, kWaitMs);
  }
  bool stop()
  {
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    return daemon.waitForFinished(kWaitMs) && daemon.exitStatus() == QProcess::NormalExit && daemon.exitCode() == 0;
  }
  ~Rig()
  {
    if (daemon.state() != QProcess::NotRunning) {
      daemon.kill();
      daemon.waitForFinished(kWaitMs);
    }
  }
};

} // namespace

class TestDaemon : public QObject {
  Q_OBJECT

private slots:
  void initTestCase()
  {
    if (Mosquitto::executable().isEmpty())
      QFAIL("mosquitto is not installed: run scripts/deps");
  }

  // The help has telvaroctl's shape: usage lines, the options, the exit
  // statuses and the manual pages; bad usage is status 2 and says where to look.
  void help()
  {
    const Run help = RunDaemon({QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    QVERIFY2(help.out.startsWith(QLatin1String("Usage: telvarod ")), qPrintable(help.out));
    for (const char* part : {"--config", "--check-config", "-v, --verbose", "-V, --version", "--help", "Exit status: 0",
                             "2 bad usage", "telvarod(8)", "telvaro.conf(5)"})
      QVERIFY2(help.out.contains(QLatin1String(part)), part);
    // Qt's generic help is gone.
    QVERIFY(!help.out.contains(QLatin1String("--help-all")));
    QVERIFY(help.err.isEmpty());

    const Run version = RunDaemon({QStringLiteral("-V")});
    QCOMPARE(version.status, 0);
    QVERIFY(QRegularExpression(QStringLiteral("^telvarod \\d+\\.\\d+\\.\\d+\n$")).match(version.out).hasMatch());

    const Run bad = RunDaemon({QStringLiteral("--frobnicate")});
    QCOMPARE(bad.status, 2);
    QCOMPARE(bad.err, QStringLiteral("telvarod: unknown option 'frobnicate'\nTry 'telvarod --help'.\n"));
    const Run extra = RunDaemon({QStringLiteral("now")});
    QCOMPARE(extra.status, 2);
    QCOMPARE(extra.err, QStringLiteral("telvarod: no arguments are taken (now)\nTry 'telvarod --help'.\n"));
  }

  // In the journal each line starts with its priority: what went wrong is
  // found with journalctl -p warning. Elsewhere the lines are plain, also
  // when JOURNAL_STREAM names another stream (a wrapper's redirection).
  void priorities_data()
  {
    QTest::addColumn<bool>("journal");
    QTest::addColumn<bool>("otherStream");
    QTest::newRow("journal") << true << false;
    QTest::newRow("terminal") << false << false;
    QTest::newRow("another stream") << true << true;
  }
  void priorities()
  {
    QFETCH(bool, journal);
    QFETCH(bool, otherStream);
    Rig rig;
    QVERIFY(rig.dir.isValid());
    QFile log(rig.logPath());
    QVERIFY(log.open(QIODevice::WriteOnly)); // made first: its inode is the stream's name
    log.close();
    if (journal)
      rig.environment.insert(QStringLiteral("JOURNAL_STREAM"),
                             otherStream ? QStringLiteral("1:2") : rig.streamOf(rig.logPath()));
    QVERIFY2(rig.start({}), qPrintable(rig.broker.diagnostics() + rig.sim.diagnostics()));
    QVERIFY2(rig.logHas(QStringLiteral("tv: online")), qPrintable(rig.log().join(u'\n')));
    // The broker goes away: a warning.
    QVERIFY(rig.broker.stop());
    // The reason follows when the library has one beyond "lost" (a reset).
    QVERIFY2(rig.logHas(QStringLiteral("mqtt: lost the connection to 127.0.0.1:%1").arg(rig.broker.port())),
             qPrintable(rig.log().join(u'\n')));
    QVERIFY(rig.stop());
    const QStringList lines = rig.log();
    const QString all = lines.join(u'\n');
    const bool prefixed = journal && !otherStream;
    const auto has = [&](const char* priority, const QString& text) {
      return lines.contains(prefixed ? QLatin1String(priority) + text : text) ||
             !lines
                  .filter(QRegularExpression(QStringLiteral("^%1%2").arg(
                      prefixed ? QLatin1String(priority) : QLatin1String(""), QRegularExpression::escape(text))))
                  .isEmpty();
    };
    QVERIFY2(has("<5>", QStringLiteral("started: 1 set from ")), qPrintable(all));
    QVERIFY2(has("<6>", QStringLiteral("tv: opened tcp://127.0.0.1:")), qPrintable(all));
    QVERIFY2(has("<5>", QStringLiteral("tv: online")), qPrintable(all));
    QVERIFY2(has("<4>", QStringLiteral("mqtt: lost the connection")), qPrintable(all));
    QVERIFY2(has("<5>", QStringLiteral("stopping: every set offline")), qPrintable(all));
    if (prefixed)
      QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^<[3-6]>"))).size() == lines.size(), qPrintable(all));
    else
      QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^<"))).isEmpty(), qPrintable(all));
  }

  // A bad file at start: errors, and status 2 (which the unit does not restart).
  void badConfigIsAnError()
  {
    ScratchDir dir;
    const QString conf = dir.filePath(QStringLiteral("bad.conf"));
    QFile f(conf);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("[set tv]\nport = 0\n") > 0);
    f.close();
    const QString err = dir.filePath(QStringLiteral("stderr"));
    QVERIFY(QFile(err).open(QIODevice::WriteOnly));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(err).constData(), &st) == 0);
    QProcess p;
    dieWithParent(p);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(err);
    p.start(Daemon(), {QStringLiteral("--config"), conf});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 2);
    QFile e(err);
    QVERIFY(e.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(e.readAll()),
             QStringLiteral("<3>%1:2: 0: port numbers are 1 to 16\n"
                            "<3>%1: not used, nothing is started (telvarod --check-config lists the problems)\n")
                 .arg(conf));
  }

  // --verbose adds every frame and every MQTT message, at debug priority;
  // without it there are none.
  void verbose_data()
  {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")};
    QTest::newRow("--verbose") << QStringList{QStringLiteral("--verbose")};
    QTest::newRow("quiet") << QStringList{};
  }
  void verbose()
  {
    QFETCH(QStringList, options);
    Rig rig;
    QVERIFY2(rig.start(options), qPrintable(rig.broker.diagnostics() + rig.sim.diagnostics()));
    QVERIFY2(rig.logHas(QStringLiteral("tv: online")), qPrintable(rig.log().join(u'\n')));
    QVERIFY(rig.stop());
    const QStringList lines = rig.log();
    const QStringList frames = lines.filter(QRegularExpression(QStringLiteral("^tv: [<>] \"")));
    const QStringList messages = lines.filter(QRegularExpression(QStringLiteral("^mqtt: [<>] ")));
    if (options.isEmpty()) {
      QVERIFY2(frames.isEmpty() && messages.isEmpty(), qPrintable(lines.join(u'\n')));
      return;
    }
    // As telvaroctl --trace shows them; the set starts in standby, which refuses the volume query.
    QVERIFY2(frames.contains(QStringLiteral("tv: > \"VOLM??  \\r\"")), qPrintable(lines.join(u'\n')));
    QVERIFY2(frames.contains(QStringLiteral("tv: < \"ERR\\r\"")), qPrintable(lines.join(u'\n')));
    QVERIFY2(messages.contains(QStringLiteral("mqtt: > telvaro/tv/availability (retained): online")),
             qPrintable(lines.join(u'\n')));
    QVERIFY2(messages.contains(QStringLiteral("mqtt: > telvaro/bridge/hostA/status (retained): online")),
             qPrintable(lines.join(u'\n')));
  }

  // systemd's status line: the broker's connection and the sets online.
  void status()
  {
    Rig rig;
    QVERIFY(rig.dir.isValid());
    NotifySocket systemd(rig.dir.filePath(QStringLiteral("notify")));
    QVERIFY(systemd.valid());
    rig.environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.path);
    QVERIFY2(rig.start({}), qPrintable(rig.broker.diagnostics() + rig.sim.diagnostics()));
    const QString up = QStringLiteral("STATUS=broker 127.0.0.1:%1 connected; 1 of 1 set online").arg(rig.broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return systemd.messages.contains(up); }, kWaitMs),
             qPrintable(systemd.messages.join(u'\n')));
    QVERIFY(rig.broker.stop());
    const QString down =
        QStringLiteral("STATUS=broker 127.0.0.1:%1 not connected; 1 of 1 set online").arg(rig.broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return systemd.messages.contains(down); }, kWaitMs),
             qPrintable(systemd.messages.join(u'\n')));
    QVERIFY(rig.sim.stop());
    // The set's line goes: once its port has failed, it is offline.
    const QString gone =
        QStringLiteral("STATUS=broker 127.0.0.1:%1 not connected; 0 of 1 set online").arg(rig.broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return systemd.messages.contains(gone); }, kWaitMs),
             qPrintable(systemd.messages.join(u'\n')));
    QVERIFY(rig.stop());
    QTest::qWait(100);
    QCOMPARE(systemd.messages.filter(QStringLiteral("STATUS=")).last(),
             QStringLiteral("STATUS=stopping: every set offline, ports closed"));
    // Told when it changes, not again and again.
    QCOMPARE(systemd.messages.count(up), 1);
  }
};

QTEST_GUILESS_MAIN(TestDaemon)
#include "tst_daemon.moc"
