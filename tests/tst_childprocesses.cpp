// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A test that is killed (by the ctest time-out, or by hand) runs no
// destructor, so the simulator it started through TvSim must end by itself.
//
// The test that gets killed is this program again, run with
// --hold-simulator DIR: it starts the simulator with its link in DIR, prints
// the simulator's process id and waits to be killed.

#include "support/DieWithParent.h"
#include "support/TvSim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

// Bounds for a test that has gone wrong; nothing here measures how fast anything is.
constexpr int kWaitMs = 5000;

int holdSimulator(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  TvSim sim(QFile::decodeName(argv[2]) + QStringLiteral("/tv"));
  if (!sim.start())
    return 1;
  std::printf("%lld\n", static_cast<long long>(sim.processId()));
  std::fflush(stdout);
  return app.exec();
}

} // namespace

class tst_childprocesses : public QObject {
  Q_OBJECT

private slots:
  void simulatorEndsWithItsTest();
};

void tst_childprocesses::simulatorEndsWithItsTest()
{
  // Orphans of our children become ours, so that we can tell how the simulator ended.
  QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());

  QProcess test;
  dieWithParent(test);
  test.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  test.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-simulator"), dir.path()});
  QVERIFY(test.waitForStarted(kWaitMs));
  const QDeadlineTimer started(kWaitMs);
  while (!test.canReadLine() && test.waitForReadyRead(int(started.remainingTime()))) {
  }
  const pid_t sim = static_cast<pid_t>(test.readLine().trimmed().toLongLong());
  QVERIFY2(sim > 0, "the held test did not start the simulator");
  QCOMPARE(::kill(sim, 0), 0);
  // Whatever happens below, no simulator outlives this test either.
  auto reap = qScopeGuard([sim] {
    ::kill(sim, SIGKILL);
    ::waitpid(sim, nullptr, 0);
  });

  test.kill();
  QVERIFY(test.waitForFinished(kWaitMs));

  // Until the held test is gone the simulator is not our child (ECHILD); after
  // that, waitpid gives 0 while it runs.
  int status = 0;
  pid_t reaped = 0;
  const QDeadlineTimer deadline(kWaitMs);
  while ((reaped = ::waitpid(sim, &status, WNOHANG)) != sim && !deadline.hasExpired()) {
    QVERIFY2(reaped == 0 || errno == ECHILD, std::strerror(errno));
    QTest::qSleep(10);
  }
  QVERIFY2(reaped == sim, "the simulator still runs after its test was killed");
  reap.dismiss();
  QVERIFY(WIFSIGNALED(status));
  QCOMPARE(WTERMSIG(status), SIGKILL);
}

int main(int argc, char** argv)
{
  if (argc == 3 && std::strcmp(argv[1], "--hold-simulator") == 0)
    return holdSimulator(argc, argv);
  QCoreApplication app(argc, argv);
  tst_childprocesses test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_childprocesses.moc"
