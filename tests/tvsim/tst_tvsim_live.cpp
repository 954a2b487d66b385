// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Faults brought onto a running simulator through the wrapper that the
// end-to-end tests use: the line stays up and the set keeps its state.

#include "support/TvSim.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Bounds for a test that has gone wrong; nothing here measures how fast anything is.
constexpr int kWaitMs = 10'000;

// The simulated set and one client on its line, a pty or a TCP connection
// as the test row says.
struct Rig {
  QTemporaryDir dir;
  TvSim sim{dir.filePath(QStringLiteral("tv"))};
  std::unique_ptr<QIODevice> line;

  bool open(QStringList options, bool tcp)
  {
    if (tcp)
      options += {QStringLiteral("--tcp"), QStringLiteral("0")};
    if (!dir.isValid() || !sim.start(options))
      return false;
    if (tcp) {
      auto socket = std::make_unique<QTcpSocket>();
      socket->connectToHost(QHostAddress(QHostAddress::LocalHost), sim.tcpPort());
      if (!socket->waitForConnected(kWaitMs))
        return false;
      line = std::move(socket);
      return true;
    }
    auto port = std::make_unique<QSerialPort>(sim.linkPath());
    port->setBaudRate(QSerialPort::Baud9600);
    if (!port->open(QIODevice::ReadWrite))
      return false;
    line = std::move(port);
    return true;
  }

  void send(const QByteArray& commands)
  {
    line->write(commands);
    line->waitForBytesWritten(kWaitMs);
  }

  // Sends commands and reads until `replies` CR-ended replies have come.
  QByteArray ask(const QByteArray& commands, qsizetype replies = 1)
  {
    send(commands);
    QByteArray received = line->readAll();
    while (received.count('\r') < replies && line->waitForReadyRead(kWaitMs))
      received += line->readAll();
    return received;
  }
};

} // namespace

class TvsimLiveTest : public QObject {
  Q_OBJECT

private slots:
  void faultsComeAndGoOnALiveLine_data() { wires(); }
  void faultsComeAndGoOnALiveLine();
  void eachSetupStartsItsOwnCount_data() { wires(); }
  void eachSetupStartsItsOwnCount();

private:
  static void wires()
  {
    QTest::addColumn<bool>("tcp");
    QTest::newRow("pty") << false;
    QTest::newRow("tcp") << true;
  }
};

void TvsimLiveTest::faultsComeAndGoOnALiveLine()
{
  QFETCH(bool, tcp);
  Rig rig;
  QVERIFY2(rig.open({QStringLiteral("--no-pacing")}, tcp), qPrintable(rig.sim.diagnostics()));
  QCOMPARE(rig.ask("POWR1   \rVOLM15  \r", 2), QByteArray("OK\rOK\r"));

  QVERIFY(rig.sim.reconfigure({QStringLiteral("--no-pacing"), QStringLiteral("--err"), QStringLiteral("1")}));
  QCOMPARE(rig.ask("MUTE1   \r"), QByteArray("ERR\r"));

  // A bad line changes nothing: not back to the defaults, not half of it.
  QVERIFY(!rig.sim.reconfigure({QStringLiteral("--silent"), QStringLiteral("--drop"), QStringLiteral("2")}));
  QVERIFY(rig.sim.diagnostics().contains(QStringLiteral("control refused: --silent --drop 2")));
  QCOMPARE(rig.ask("MUTE1   \r"), QByteArray("ERR\r"));

  QVERIFY(rig.sim.reconfigure({QStringLiteral("--silent")}));
  rig.send("MUTE2   \r");
  // Taken before the next setup comes, or the next setup would answer it.
  QVERIFY(rig.sim.waitForLog(5));

  // A reply's timing changes too (a lower bound only: it can be late, never
  // early). An answer to the silent command would be the "OK" before this
  // one's. Power and volume were kept.
  constexpr int kDelayMs = 300;
  QVERIFY(rig.sim.reconfigure({QStringLiteral("--delay"), QString::number(kDelayMs)}));
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(rig.ask("VOLM??  \r"), QByteArray("15\r"));
  QVERIFY2(clock.elapsed() >= kDelayMs, qPrintable(QString::number(clock.elapsed())));

  // Back to the defaults.
  QVERIFY(rig.sim.reconfigure({}));
  QCOMPARE(rig.ask("MUTE1   \r"), QByteArray("OK\r"));

  QVERIFY(rig.sim.waitForLog(7));
  QCOMPARE(rig.sim.log(), (QStringList{
                              QStringLiteral("POWR1    -> power on"),
                              QStringLiteral("VOLM15   -> volume 15"),
                              QStringLiteral("MUTE1    -> ERR (injected)"),
                              QStringLiteral("MUTE1    -> ERR (injected)"),
                              QStringLiteral("MUTE2    -> no answer (silent)"),
                              QStringLiteral("VOLM??   -> volume is 15"),
                              QStringLiteral("MUTE1    -> mute on"),
                          }));
  QVERIFY(rig.sim.running());
  QVERIFY(rig.sim.stop());
}

// The random draws start again from the seed with each setup, and
// --hangup-after counts the commands after the setup, not since the start.
void TvsimLiveTest::eachSetupStartsItsOwnCount()
{
  QFETCH(bool, tcp);
  Rig rig;
  QVERIFY2(rig.open({QStringLiteral("--no-pacing")}, tcp), qPrintable(rig.sim.diagnostics()));
  QCOMPARE(rig.ask("POWR1   \rMUTE1   \rMUTE2   \r", 3), QByteArray("OK\rOK\rOK\r"));

  constexpr int kDraws = 16;
  QByteArray commands;
  for (int i = 0; i < kDraws; ++i)
    commands += "MUTE1   \r";
  const QStringList faulty{QStringLiteral("--no-pacing"), QStringLiteral("--err"), QStringLiteral("0.5"),
                           QStringLiteral("--seed"), QStringLiteral("3")};
  QList<QByteArray> runs;
  for (int run = 0; run < 2; ++run) {
    QVERIFY(rig.sim.reconfigure(faulty));
    runs.append(rig.ask(commands, kDraws));
  }
  QCOMPARE(runs[1], runs[0]);
  QVERIFY2(runs[0].contains("OK\r") && runs[0].contains("ERR\r"), runs[0].constData());

  QVERIFY(rig.sim.reconfigure({QStringLiteral("--no-pacing"), QStringLiteral("--hangup-after"), QStringLiteral("2")}));
  QCOMPARE(rig.ask("VOLM??  \rVOLM??  \r", 2), QByteArray("20\r20\r"));
  QVERIFY(rig.sim.waitForExit(kWaitMs));
  QCOMPARE(rig.sim.exitCode(), 0);
  QCOMPARE(rig.sim.log().size(), 3 + 2 * kDraws + 2);
}

QTEST_GUILESS_MAIN(TvsimLiveTest)
#include "tst_tvsim_live.moc"
