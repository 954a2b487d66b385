// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvaroctl as a script meets it: the built program is run with a command
// line and judged by the bytes it puts on the line, what it prints and its
// exit status. The far end is this test on a pty or the simulated
// television. Every run has no display and no Qt platform, so a program that
// needed one would fail to start.

#include "Report.h"
#include "SerialPortControl.h"
#include "Session.h"
#include "support/CtlRun.h"
#include "support/DieWithParent.h"
#include "support/FakeCommControl.h"
#include "support/FileText.h"
#include "support/LockFiles.h"
#include "support/Mosquitto.h"
#include "support/Pty.h"
#include "support/TvSim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <vector>

namespace {

using Run = CtlResult;
using Ctl = CtlRun;

QStringList words(const char* line)
{
  return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// An exchange on the line: the frame the program must write (eight
// characters, its CR is added) and what the set answers (its CR too).
struct Exchange {
  QByteArray frame;
  QByteArray reply;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Exchange>)

class tst_ctl : public QObject {
  Q_OBJECT

private slots:
  void commands_data();
  void commands();
  void listAndHelp();
  void badUsage_data();
  void badUsage();
  void statuses_data();
  void statuses();
  void batchJsonKeepGoing_data();
  void batchJsonKeepGoing();
  void sixteenSetsOneSilent();
  void busyAndAbsentAmongMany();
  void stopSignalClosesThePort();
  void networkPorts();
  void silentServersTriedTogether();
  void manyPortsFewDescriptors_data();
  void manyPortsFewDescriptors();
  void serverClosesTheLine();
  void lineErrorsCountedPerCommand();
  void unwrittenFramesTraced();
  void oneServerManySpellings_data();
  void oneServerManySpellings();
  void batchLimits_data();
  void batchLimits();
  void endlessBatch();
  void outsideTexts_data();
  void outsideTexts();
  void setsFromTheConfiguration();
  void holderNamedFromTheLock();
  void throughTelvarod_data();
  void throughTelvarod();
  void telvarodDoesNotAnswer();
  void telvarodStopped_data();
  void telvarodStopped();
  void badSets_data();
  void badSets();
};

void tst_ctl::commands_data()
{
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<std::vector<Exchange>>("line");
  QTest::addColumn<QString>("out"); // %P stands for the port
  QTest::addColumn<int>("status");

  // A command the set answers with OK; the result line shows the frame
  // without its padding.
  auto ok = [](const char* command, const char* frame) {
    const QString f = QString::fromLatin1(frame);
    QTest::newRow(command) << words(command) << std::vector<Exchange>{{QByteArray(frame), "OK"}}
                           << QStringLiteral("%P: %1 [%2]: OK\n").arg(QString::fromUtf8(command), f.trimmed()) << 0;
  };
  // Every entry of the catalogue once, in the several ways to name it.
  ok("power on", "POWR1   ");
  ok("power off", "POWR0   ");
  ok("input tv", "ITVD    ");
  ok("input ilink", "LINK    ");
  ok("channel up", "CHUP    ");
  ok("channel down", "CHDW    ");
  ok("surround on", "ACSU1   ");
  ok("surround off", "ACSU2   ");
  ok("broadcast", "IDEG    ");
  ok("audio", "ACHA    ");
  ok("mute on", "MUTE1   ");
  ok("mute off", "MUTE2   ");
  ok("input 1", "INP10   ");
  ok("input 2", "INP21   ");
  ok("input 3", "INP3    ");
  ok("input 4", "INP43   ");
  ok("input 5", "INP54   ");
  ok("input 6", "INP65   ");
  ok("sleep off", "OFTM0   ");
  ok("sleep 0:30", "OFTM1   ");
  ok("sleep 60", "OFTM2   ");
  ok("sleep 90", "OFTM3   ");
  ok("sleep 2:00", "OFTM4   ");
  ok("sleep 150", "OFTM5   ");
  ok("avmode 0", "AVMD0   "); // what the window sends with no item chosen
  ok("avmode 1", "AVMD1   ");
  ok("avmode movie", "AVMD2   ");
  ok("avmode ゲーム", "AVMD3   ");
  ok("avmode AVメモリー", "AVMD4   "); // the list has full-width ＡＶ
  ok("avmode dynamic-fixed", "AVMD5   ");
  ok("avmode ﾀﾞｲﾅﾐｯｸ", "AVMD6   "); // half-width katakana
  ok("avmode pc", "AVMD7   ");      // the list has ＰＣ
  ok("screen 0", "WIDE0   ");
  ok("screen ノーマル", "WIDE1   ");
  ok("screen smart-zoom", "WIDE2   ");
  ok("screen 3", "WIDE3   ");
  ok("screen CINEMA", "WIDE4   ");
  ok("screen full", "WIDE5   ");
  ok("screen フル1", "WIDE6   ");
  ok("screen full2", "WIDE7   ");
  ok("screen アンダースキャン", "WIDE8   ");
  ok("screen Dot by Dot", "WIDE9   ");
  // A channel on each band, clamped to the band's range as the window
  // clamps it; halves go to the even number.
  ok("channel analog 25", "CAIR020 ");
  ok("channel catv 5", "CATV013 ");
  ok("channel bs 0", "CBSD000 ");
  ok("channel cs1 999", "CCSD999 ");
  ok("channel 5 7", "CCSD007 ");
  ok("channel 地上デジタル 12.5", "CTBD012 ");
  ok("channel 13.5", "CTBD014 "); // the band the window starts with
  ok("channel digital -5", "CTBD000 ");
  ok("volume 75", "VOLM60  ");
  ok("volume 7", "VOLM07  ");
  ok("raw MUTE1", "MUTE1   ");

  QTest::newRow("raw text as given") << QStringList{QStringLiteral("raw"), QStringLiteral("A  B;#")}
                                     << std::vector<Exchange>{{"A  B;#  ", "OK"}}
                                     << QStringLiteral("%P: raw A  B;# [A  B;#]: OK\n") << 0;
  QTest::newRow("volume read back") << words("volume") << std::vector<Exchange>{{"VOLM??  ", "25"}}
                                    << QStringLiteral("%P: volume [VOLM??]: 25\n") << 0;
  QTest::newRow("volume read back with OK") << words("volume") << std::vector<Exchange>{{"VOLM??  ", "25OK"}}
                                            << QStringLiteral("%P: volume [VOLM??]: 25\n") << 0;
  // The window shows a read-back beyond the range as the range's end.
  QTest::newRow("volume read back clamped") << words("volume") << std::vector<Exchange>{{"VOLM??  ", "75"}}
                                            << QStringLiteral("%P: volume [VOLM??]: 60\n") << 0;
  QTest::newRow("volume read back without a number")
      << words("volume") << std::vector<Exchange>{{"VOLM??  ", "OK"}}
      << QStringLiteral("%P: volume [VOLM??]: no volume in the reply (\"OK\")\n") << 1;

  // Several commands in one run, however the ';' is written.
  const std::vector<Exchange> two{{"POWR1   ", "OK"}, {"INP21   ", "OK"}};
  const QString twoOut = QStringLiteral("%P: power on [POWR1]: OK\n%P: input 2 [INP21]: OK\n");
  QTest::newRow("; as a word") << words("power on ; input 2") << two << twoOut << 0;
  QTest::newRow("one argument") << QStringList{QStringLiteral("power on; input 2")} << two << twoOut << 0;
  QTest::newRow("; ending a word") << words("power on; input 2") << two << twoOut << 0;
  // The first refusal ends the run: mute off is never sent.
  QTest::newRow("refused, then stop") << words("mute on ; mute off") << std::vector<Exchange>{{"MUTE1   ", "ERR"}}
                                      << QStringLiteral("%P: mute on [MUTE1]: refused (\"ERR\")\n"
                                                        "%P: mute off [MUTE2]: skipped\n")
                                      << 1;
  // A sign makes it a change: read back, then set.
  QTest::newRow("volume -3, a change") << words("volume -3")
                                       << std::vector<Exchange>{{"VOLM??  ", "7"}, {"VOLM04  ", "OK"}}
                                       << QStringLiteral("%P: volume -3 [VOLM04]: 4\n") << 0;
}

void tst_ctl::commands()
{
  QFETCH(QStringList, args);
  QFETCH(std::vector<Exchange>, line);
  QFETCH(QString, out);
  QFETCH(int, status);
  Pty pty;
  QVERIFY(pty.valid());
  Ctl ctl(QStringList{QStringLiteral("--port"), pty.slavePath()} + args);
  for (const Exchange& e : line) {
    const QByteArray frame = e.frame + '\r';
    QCOMPARE(pty.read(static_cast<int>(frame.size()), 5000), frame);
    QVERIFY(pty.write(e.reply + '\r'));
  }
  const Run r = ctl.finish();
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.out, QString(out).replace(QLatin1String("%P"), pty.slavePath()));
  QCOMPARE(r.status, status);
  QCOMPARE(pty.readAvailable(), QByteArray()); // nothing more went out
}

void tst_ctl::listAndHelp()
{
  const Run list = RunCtl({QStringLiteral("list")});
  QVERIFY2(!list.crashed && list.status == 0, qPrintable(list.err));
  // Every command of the catalogue, each with its eight characters, once.
  QStringList frames;
  for (const QString& line : list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\"(.{8})\"  \\S")).match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));
    frames << m.captured(1);
  }
  QStringList expected{
      QStringLiteral("POWR1   "), QStringLiteral("POWR0   "), QStringLiteral("ITVD    "), QStringLiteral("LINK    "),
      QStringLiteral("CHUP    "), QStringLiteral("CHDW    "), QStringLiteral("ACSU1   "), QStringLiteral("ACSU2   "),
      QStringLiteral("IDEG    "), QStringLiteral("ACHA    "), QStringLiteral("MUTE1   "), QStringLiteral("MUTE2   "),
      QStringLiteral("INP10   "), QStringLiteral("INP21   "), QStringLiteral("INP3    "), QStringLiteral("INP43   "),
      QStringLiteral("INP54   "), QStringLiteral("INP65   "), QStringLiteral("VOLM??  "), QStringLiteral("VOLMnn  "),
      QStringLiteral("CAIRnnn "), QStringLiteral("CATVnnn "), QStringLiteral("CBSDnnn "), QStringLiteral("CCSDnnn "),
      QStringLiteral("CCSDnnn "), QStringLiteral("CTBDnnn "), QStringLiteral("TEXT    ")};
  for (int n = 0; n <= 5; ++n)
    expected << QStringLiteral("OFTM%1   ").arg(n);
  for (int n = 0; n <= 7; ++n)
    expected << QStringLiteral("AVMD%1   ").arg(n);
  for (int n = 0; n <= 9; ++n)
    expected << QStringLiteral("WIDE%1   ").arg(n);
  frames.sort();
  expected.sort();
  QCOMPARE(frames, expected);
  QVERIFY(list.out.contains(QStringLiteral("\"WIDE9   \"  screen 9|dot-by-dot|Dot by Dot\n")));

  const Run help = RunCtl({QStringLiteral("--help")});
  QVERIFY2(!help.crashed && help.status == 0, qPrintable(help.err));
  QVERIFY(help.out.startsWith(QLatin1String("Usage: telvaroctl ")));
  for (const char* option : {"--port", "--com", "--set", "--config", "--broker", "--batch", "--keep-going", "--json",
                             "--timeout", "--retries", "--trace", "--version"})
    QVERIFY2(help.out.contains(QLatin1String(option)), option);
  const Run version = RunCtl({QStringLiteral("--version")});
  QVERIFY(QRegularExpression(QStringLiteral("^telvaroctl \\d+\\.\\d+\\.\\d+\n$")).match(version.out).hasMatch());
}

void tst_ctl::badUsage_data()
{
  QTest::addColumn<QStringList>("args"); // %P stands for a free pty
  QTest::addColumn<QString>("message");
  auto row = [](const char* tag, const QStringList& args, const char* message) {
    QTest::newRow(tag) << args << QString::fromUtf8(message);
  };
  const QStringList port{QStringLiteral("--port"), QStringLiteral("%P")};
  row("unknown command", port + words("frobnicate"), "unknown command 'frobnicate' ('telvaroctl list' shows them all)");
  row("a known command, other words", port + words("input 7"), "'input 7' does not fit input tv|ilink|1-6");
  row("no such band", port + words("channel nhk 3"),
      "channel: no band 'nhk' (analog, catv, bs, cs1, cs2, digital or 1-6)");
  row("channel not a number", port + words("channel bs three"), "channel: 'three' is not a number");
  row("raw too long", port + words("raw POWR1POWR"), "raw 'POWR1POWR': a command has 1 to 8 characters, this one 9");
  row("raw empty", port + QStringList{QStringLiteral("raw"), QString()},
      "raw '': a command has 1 to 8 characters, this one 0");
  row("raw with a tab", port + QStringList{QStringLiteral("raw"), QStringLiteral("MUTE\t1")},
      "raw: character 5 is U+0009, not printable ASCII (space to ~)");
  row("raw not ASCII", port + QStringList{QStringLiteral("raw"), QStringLiteral(u"電源")},
      "raw: character 1 is U+96FB, not printable ASCII (space to ~)");
  // A later bad command stops the run before the good one goes out.
  row("bad after good", port + words("power on ; louder"),
      "unknown command 'louder' ('telvaroctl list' shows them all)");
  row("no command", port, "no command given (see --help)");
  row("no port", words("power on"), "no port given: --port DEVICE, a port number 1-16 or a URL");
  row("list among others", port + words("list ; power on"),
      "list stands alone: it prints the commands and sends nothing");
  row("batch and arguments", port + words("--batch - power on"),
      "give the commands either after the options or with --batch, not both");
  row("unknown option", port + words("--loud power on"), "Unknown option 'loud'.");
  row("timeout zero", port + words("--timeout 0 power on"), "--timeout needs milliseconds from 1 to 3600000");
  row("retries negative", port + words("--retries -1 power on"), "--retries needs a count from 0 to 255");
  row("port 17", words("--port 17 power on"), "17: port numbers are 1 to 16");
  row("com twice", port + words("--com 3=/a --com 3=/b power on"), "--com 3=/b: port 3 is given twice");
  row("the same port twice", port + port + words("power on"), "%P and %P are the same port (%P)");
  row("tcp without a port", words("--port tcp://127.0.0.1 power on"), "tcp://127.0.0.1: no port given (HOST:PORT)");
  row("unknown scheme", words("--port udp://127.0.0.1:4001 power on"),
      "udp://127.0.0.1:4001: no such kind of port (a device, a port number 1-16, tcp:// or rfc2217://)");
}

void tst_ctl::badUsage()
{
  QFETCH(QStringList, args);
  QFETCH(QString, message);
  Pty pty;
  QVERIFY(pty.valid());
  args.replaceInStrings(QStringLiteral("%P"), pty.slavePath());
  const Run r = RunCtl(args);
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 2);
  QCOMPARE(r.err.section(QLatin1Char('\n'), 0, 0),
           QStringLiteral("telvaroctl: ") + QString(message).replace(QLatin1String("%P"), pty.slavePath()));
  QCOMPARE(r.out, QString());
  QCOMPARE(pty.read(1, 100), QByteArray()); // nothing was sent
}

void tst_ctl::statuses_data()
{
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QStringList>("simOptions");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("result"); // what the line for "power on" says after the port and command
  // A line of standard error: %L stands for the port as given, %T for the
  // simulator's pty behind it.
  QTest::addColumn<QString>("error");
  QTest::addColumn<int>("received"); // transmissions the simulator logged

  QTest::newRow("answered") << "sim" << QStringList{} << 0 << "OK" << QString() << 1;
  QTest::newRow("refused") << "sim" << QStringList{QStringLiteral("--err"), QStringLiteral("1")} << 1
                           << "refused (\"ERR\")"
                           << "telvaroctl: %L: power on: the set refused the command (\"ERR\"): a command it does "
                              "not take now, or a garbled line"
                           << 1;
  // The window's time-out and resends: four transmissions, 1667 ms apart.
  QTest::newRow("silent") << "sim" << QStringList{QStringLiteral("--silent")} << 3 << "no reply (4 transmissions)"
                          << "telvaroctl: %L: power on: no reply after 4 transmissions, 1667 ms apart: is the cable in "
                             "and whole, and is %T the set's port?"
                          << 4;
  QTest::newRow("absent") << "absent" << QStringList{} << 4 << "port does not open (absent: no such device)"
                          << "telvaroctl: %L does not open: absent: no such device" << 0;
  // Held as the window holds it: by the serial adapter, with its lock.
  QTest::newRow("busy") << "busy" << QStringList{} << 4 << "port does not open (busy: another program holds its lock)"
                        << "telvaroctl: %L (%T) does not open: busy: another program holds its lock" << 0;
}

void tst_ctl::statuses()
{
  QFETCH(QString, kind);
  QFETCH(QStringList, simOptions);
  QFETCH(int, status);
  QFETCH(QString, result);
  QFETCH(QString, error);
  QFETCH(int, received);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString device = dir.filePath(QStringLiteral("tv"));
  TvSim sim(device);
  std::unique_ptr<telvaro::serial::SerialPortControl> holder;
  if (kind != QLatin1String("absent"))
    QVERIFY(sim.start(simOptions));
  if (kind == QLatin1String("busy")) {
    telvaro::serial::PortMap map;
    map.assign(1, device);
    holder = std::make_unique<telvaro::serial::SerialPortControl>(map);
    QVERIFY(holder->setCommPort(1) && holder->setPortOpen(true));
  }
  const Run r = RunCtl({QStringLiteral("--port"), device, QStringLiteral("power"), QStringLiteral("on")});
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, status);
  QCOMPARE(r.out, QStringLiteral("%1: power on [POWR1]: %2\n").arg(device, result));
  error.replace(QLatin1String("%L"), device).replace(QLatin1String("%T"), sim.ptyPath());
  if (error.isEmpty())
    QCOMPARE(r.err, QString());
  else
    QVERIFY2(r.err.split(QLatin1Char('\n')).contains(error), qPrintable(r.err));
  if (kind == QLatin1String("busy"))
    QVERIFY2(r.err.contains(QStringLiteral("  held by tst_ctl, pid %1\n").arg(QCoreApplication::applicationPid())),
             qPrintable(r.err));
  if (sim.running()) {
    QVERIFY(sim.stop());
    QCOMPARE(sim.log().filter(QStringLiteral("POWR1")).size(), received);
  }
}

void tst_ctl::batchJsonKeepGoing_data()
{
  QTest::addColumn<bool>("keepGoing");
  QTest::newRow("stop at the first failure") << false;
  QTest::newRow("--keep-going") << true;
}

void tst_ctl::batchJsonKeepGoing()
{
  QFETCH(bool, keepGoing);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  TvSim sim(dir.filePath(QStringLiteral("tv")));
  QVERIFY(sim.start());
  // The set starts in standby, where it refuses everything but power.
  const QByteArray batch = "# morning\n"
                           "power on\r\n"
                           "\n"
                           "volume 30; volume   # two on a line\n"
                           "raw 'XYZ'\n"
                           "mute on\n";
  QStringList args{QStringLiteral("--json"), QStringLiteral("--trace"), QStringLiteral("--port"),
                   sim.linkPath(),           QStringLiteral("--batch"), QStringLiteral("-")};
  if (keepGoing)
    args.prepend(QStringLiteral("--keep-going"));
  const Run r = RunCtl(args, batch);
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 1);

  struct Line {
    const char* command;
    const char* frame;
    int status;
    const char* outcome;
    int transmissions = 1;
  };
  std::vector<Line> expected{{"power on", "POWR1   ", 0, "ok"},
                             {"volume 30", "VOLM30  ", 0, "ok"},
                             {"volume", "VOLM??  ", 0, "ok"},
                             {"raw XYZ", "XYZ     ", 1, "refused"}};
  if (keepGoing)
    expected.push_back({"mute on", "MUTE1   ", 0, "ok"});
  else
    expected.push_back({"mute on", "MUTE1   ", 1, "skipped", 0});
  const int sent = keepGoing ? 5 : 4;
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), qsizetype(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)].toUtf8(), &parseError);
    QVERIFY2(parseError.error == QJsonParseError::NoError && doc.isObject(), qPrintable(lines[i]));
    const QJsonObject o = doc.object();
    QCOMPARE(o.value(QLatin1String("port")).toString(), sim.linkPath());
    QCOMPARE(o.value(QLatin1String("device")).toString(), sim.ptyPath());
    QCOMPARE(o.value(QLatin1String("command")).toString(), QString::fromLatin1(expected[i].command));
    QCOMPARE(o.value(QLatin1String("frame")).toString(), QString::fromLatin1(expected[i].frame));
    QCOMPARE(o.value(QLatin1String("status")).toInt(-1), expected[i].status);
    QCOMPARE(o.value(QLatin1String("outcome")).toString(), QString::fromLatin1(expected[i].outcome));
    QCOMPARE(o.value(QLatin1String("transmissions")).toInt(), expected[i].transmissions);
  }
  QCOMPARE(QJsonDocument::fromJson(lines[2].toUtf8()).object().value(QLatin1String("volume")).toInt(-1), 30);

  // The trace: every frame sent and every reply, each with its time.
  const QStringList trace =
      r.err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3} ")));
  QCOMPARE(trace.size(), 2 * sent);
  QCOMPARE(trace[0].section(QLatin1Char(' '), 1), QStringLiteral("%1 > \"POWR1   \\r\"").arg(sim.linkPath()));
  QCOMPARE(trace[5].section(QLatin1Char(' '), 1), QStringLiteral("%1 < \"30\\r\"").arg(sim.linkPath()));
  QVERIFY(sim.stop());
  QCOMPARE(sim.log().size(), qsizetype(sent));
}

void tst_ctl::sixteenSetsOneSilent()
{
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  std::vector<std::unique_ptr<TvSim>> sims;
  QStringList args{QStringLiteral("--trace")};
  for (int i = 0; i < 16; ++i) {
    sims.push_back(std::make_unique<TvSim>(dir.filePath(QStringLiteral("tv%1").arg(i))));
    // The silent set comes first: one port after another would wait out all
    // its resends before the next set heard anything.
    QVERIFY(sims.back()->start(i == 0 ? QStringList{QStringLiteral("--silent")} : QStringList{}));
    args << QStringLiteral("--port") << sims.back()->linkPath();
  }
  const Run r = RunCtl(args + words("power on"));
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 3);
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 16);
  QVERIFY(lines.contains(QStringLiteral("%1: power on [POWR1]: no reply (4 transmissions)").arg(sims[0]->linkPath())));
  for (int i = 1; i < 16; ++i)
    QVERIFY2(lines.contains(QStringLiteral("%1: power on [POWR1]: OK").arg(sims[i]->linkPath())), qPrintable(r.out));

  // All sets were driven at once: every answer came before the silent set's
  // first resend.
  const QStringList trace = r.err.split(QLatin1Char('\n'));
  const qsizetype firstResend = trace.indexOf(QRegularExpression(
      QStringLiteral("^\\S+ %1 > .*\\(resend 1 of 3\\)$").arg(QRegularExpression::escape(sims[0]->linkPath()))));
  QVERIFY2(firstResend > 0, qPrintable(r.err));
  const QStringList answers = trace.mid(0, firstResend).filter(QStringLiteral(" < \"OK\\r\""));
  QCOMPARE(answers.size(), 15);
  for (const auto& sim : sims)
    QVERIFY(sim->stop());
  QCOMPARE(sims[0]->log().size(), 4);
}

void tst_ctl::busyAndAbsentAmongMany()
{
  // Ports opened side by side: one held as the window holds it (by the
  // serial adapter, with its lock) and a path with nothing there are told
  // apart from the sets that answer.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  std::vector<std::unique_ptr<TvSim>> sims;
  QStringList args{QStringLiteral("--json")};
  for (int i = 0; i < 8; ++i) {
    sims.push_back(std::make_unique<TvSim>(dir.filePath(QStringLiteral("tv%1").arg(i))));
    QVERIFY(sims.back()->start());
    args << QStringLiteral("--port") << sims.back()->linkPath();
  }
  const QString absent = dir.filePath(QStringLiteral("absent"));
  args << QStringLiteral("--port") << absent;
  telvaro::serial::PortMap map;
  map.assign(1, sims[3]->linkPath());
  telvaro::serial::SerialPortControl holder(map);
  QVERIFY(holder.setCommPort(1) && holder.setPortOpen(true));

  const Run r = RunCtl(args + words("power on"));
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 4);
  QHash<QString, QJsonObject> byPort;
  for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    byPort.insert(o.value(QLatin1String("port")).toString(), o);
  }
  QCOMPARE(byPort.size(), 9);
  for (int i = 0; i < 8; ++i) {
    const QJsonObject o = byPort.value(sims[i]->linkPath());
    if (i == 3) {
      QCOMPARE(o.value(QLatin1String("outcome")).toString(), QStringLiteral("not-open"));
      QCOMPARE(o.value(QLatin1String("reason")).toString(), QStringLiteral("busy: another program holds its lock"));
    } else {
      QCOMPARE(o.value(QLatin1String("outcome")).toString(), QStringLiteral("ok"));
    }
  }
  QCOMPARE(byPort.value(absent).value(QLatin1String("reason")).toString(), QStringLiteral("absent: no such device"));
  QVERIFY(sims[3]->stop());
  QCOMPARE(sims[3]->log(), QStringList()); // the held port heard nothing
}

void tst_ctl::stopSignalClosesThePort()
{
  // The port's settings before the run; closing the port gives them back.
  Pty pty;
  QVERIFY(pty.valid());
  termios before{};
  QCOMPARE(::tcgetattr(pty.masterFd(), &before), 0);
  ::cfsetospeed(&before, B1200);
  ::cfsetispeed(&before, B1200);
  QCOMPARE(::tcsetattr(pty.masterFd(), TCSANOW, &before), 0);

  Ctl ctl({QStringLiteral("--port"), pty.slavePath(), QStringLiteral("power"), QStringLiteral("on")});
  QCOMPARE(pty.read(9, 5000), QByteArray("POWR1   \r"));
  termios during{};
  QCOMPARE(::tcgetattr(pty.masterFd(), &during), 0);
  QCOMPARE(::cfgetospeed(&during), speed_t(B9600));
  ::kill(static_cast<pid_t>(ctl.process().processId()), SIGTERM);
  const Run r = ctl.finish();
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 128 + SIGTERM);
  QCOMPARE(r.err, QStringLiteral("telvaroctl: stopped by SIGTERM\n"));
  QCOMPARE(r.out, QString());
  termios after{};
  QCOMPARE(::tcgetattr(pty.masterFd(), &after), 0);
  QCOMPARE(::cfgetospeed(&after), speed_t(B1200));
}

void tst_ctl::networkPorts()
{
  // The simulator on a loopback TCP port: the same commands and results as
  // on a local line.
  QTemporaryDir dir;
  TvSim sim(dir.filePath(QStringLiteral("tv")));
  QVERIFY2(sim.start({QStringLiteral("--no-pacing"), QStringLiteral("--tcp"), QStringLiteral("0")}),
           qPrintable(sim.diagnostics()));
  const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(sim.tcpPort());
  Run r = RunCtl({QStringLiteral("--port"), url, QStringLiteral("power"), QStringLiteral("on"), QStringLiteral(";"),
                  QStringLiteral("volume")});
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 0);
  QCOMPARE(r.out, QStringLiteral("%1: power on [POWR1]: OK\n%1: volume [VOLM??]: 20\n").arg(url));
  QVERIFY(sim.waitForLog(2));

  // Nobody listens there any more: a port that does not open, with the reason.
  QVERIFY(sim.stop());
  r = RunCtl({QStringLiteral("--port"), url, QStringLiteral("power"), QStringLiteral("on")});
  QCOMPARE(r.status, 4);
  QVERIFY2(r.err.contains(QStringLiteral("connection refused")), qPrintable(r.err));
}

void tst_ctl::silentServersTriedTogether()
{
  // Two device servers that take the connection and never answer the Telnet
  // negotiation: each port is given up after the connect time-out. Both
  // servers are called before either is given up; trying one after another
  // would close the first connection before calling the second server, and
  // a run with many such servers would take a time-out for each.
  QTcpServer first;
  QTcpServer second;
  QVERIFY(first.listen(QHostAddress::LocalHost) && second.listen(QHostAddress::LocalHost));
  const QString firstUrl = QStringLiteral("rfc2217://127.0.0.1:%1").arg(first.serverPort());
  const QString secondUrl = QStringLiteral("rfc2217://127.0.0.1:%1").arg(second.serverPort());
  Ctl ctl({QStringLiteral("--port"), firstUrl, QStringLiteral("--port"), secondUrl, QStringLiteral("power"),
           QStringLiteral("on")});
  QVERIFY(first.waitForNewConnection(10000));
  QVERIFY(second.waitForNewConnection(10000));
  // No event loop runs here, so the sockets' data and end stay in the
  // kernel: drain what the client sent, then see whether it has closed.
  QTcpSocket* firstConnection = first.nextPendingConnection();
  const int fd = static_cast<int>(firstConnection->socketDescriptor());
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
  }
  QVERIFY2(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK), "the first connection was closed before the second");

  const Run r = ctl.finish();
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 4);
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 2);
  for (const QString& url : {firstUrl, secondUrl})
    QVERIFY2(
        lines.contains(QStringLiteral("%1: power on [POWR1]: port does not open (Telnet negotiation failed)").arg(url)),
        qPrintable(r.out));
}

void tst_ctl::manyPortsFewDescriptors_data()
{
  QTest::addColumn<int>("limit");    // the child's RLIMIT_NOFILE
  QTest::addColumn<bool>("network"); // servers that take the connection and never answer, or ptys
  QTest::addColumn<int>("ports");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("result");
  // More silent ports than descriptors: each gets its answer, none aborts
  // the run.
  QTest::newRow("300 ports, 256 descriptors") << 256 << false << 300 << 3 << "no reply (1 transmission)";
  QTest::newRow("100 servers, 64 descriptors") << 64 << true << 100 << 3 << "no reply (1 transmission)";
  // Not even one port fits beside what the process holds.
  QTest::newRow("3 ports, 6 descriptors") << 6 << false << 3 << 4 << "port does not open (too many open files)";
}

void tst_ctl::manyPortsFewDescriptors()
{
  QFETCH(int, limit);
  QFETCH(bool, network);
  QFETCH(int, ports);
  QFETCH(int, status);
  QFETCH(QString, result);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own memory checks take descriptors and, without any,
  // report sound objects as broken.
  if (limit < 16)
    QSKIP("a run out of descriptors is not checked under the sanitizers");
#endif
  std::vector<std::unique_ptr<Pty>> ptys;
  // The kernel completes a connection to a listening socket by itself: the
  // servers need no event loop to take them.
  std::vector<std::unique_ptr<QTcpServer>> servers;
  QStringList args{QStringLiteral("--timeout"), QStringLiteral("100"), QStringLiteral("--retries"),
                   QStringLiteral("0")};
  QStringList names;
  for (int i = 0; i < ports; ++i) {
    if (network) {
      auto& server = servers.emplace_back(std::make_unique<QTcpServer>());
      QVERIFY(server->listen(QHostAddress::LocalHost));
      names << QStringLiteral("tcp://127.0.0.1:%1").arg(server->serverPort());
    } else {
      auto& pty = ptys.emplace_back(std::make_unique<Pty>());
      QVERIFY(pty->valid());
      // The child holds only what it opens itself.
      QCOMPARE(::fcntl(pty->masterFd(), F_SETFD, FD_CLOEXEC), 0);
      names << pty->slavePath();
    }
    args << QStringLiteral("--port") << names.back();
  }
  Ctl ctl(args + words("power on"), {.inChild = [limit] {
            const rlimit lowered{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            ::setrlimit(RLIMIT_NOFILE, &lowered);
          }});
  const QString pid = QString::number(ctl.process().processId());
  const Run r = ctl.finish();
  QVERIFY2(!r.crashed, qPrintable(r.err.left(2000)));
  QCOMPARE(r.status, status);
  QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), ports);
  lines.sort();
  QStringList expected;
  for (const QString& name : names)
    expected << QStringLiteral("%1: power on [POWR1]: %2").arg(name, result);
  expected.sort();
  QCOMPARE(lines, expected);
  // Every port was closed, and with it its lock.
  for (const QFileInfo& lock : QDir(QStringLiteral("/var/lock")).entryInfoList({QStringLiteral("LCK..*")})) {
    QFile f(lock.filePath());
    if (f.open(QIODevice::ReadOnly))
      QVERIFY2(QString::fromLatin1(f.readLine()).trimmed() != pid, qPrintable(lock.filePath()));
  }
}

void tst_ctl::serverClosesTheLine()
{
  // A server that takes the frame and closes the connection: no resend can
  // reach the set, so the run says so at once instead of after the resends
  // (4 x 3 s here), and blames no cable.
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
  QElapsedTimer clock;
  clock.start();
  Ctl ctl({QStringLiteral("--trace"), QStringLiteral("--timeout"), QStringLiteral("3000"), QStringLiteral("--port"),
           url, QStringLiteral("power"), QStringLiteral("on")});
  QVERIFY(server.waitForNewConnection(10000));
  QTcpSocket* connection = server.nextPendingConnection();
  QByteArray frame;
  while (frame.size() < 9 && connection->waitForReadyRead(5000))
    frame += connection->readAll();
  QCOMPARE(frame, QByteArray("POWR1   \r"));
  connection->close();
  const Run r = ctl.finish();
  const qint64 ms = clock.elapsed();
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 4);
  QVERIFY2(r.out.startsWith(QStringLiteral("%1: power on [POWR1]: line lost (closed by the server").arg(url)),
           qPrintable(r.out));
  QCOMPARE(r.out.count(QLatin1Char('\n')), 1);
  QVERIFY2(
      r.err.contains(QStringLiteral("telvaroctl: %1: power on: the line went away: closed by the server").arg(url)),
      qPrintable(r.err));
  QVERIFY2(!r.err.contains(QLatin1String("resend")), qPrintable(r.err));
  QVERIFY2(ms < 6000, qPrintable(QString::number(ms)));
}

void tst_ctl::lineErrorsCountedPerCommand()
{
  // A line that reports an error storm: one line a kind when the command
  // ends, with the count, not one line a report.
  auto* fake = new FakeCommControl;
  fake->usablePorts = {1};
  fake->onWrite = [fake] {
    QTimer::singleShot(0, fake, [fake] {
      for (int i = 0; i < 200000; ++i)
        fake->raise(telvaro::serial::ErFrame);
      for (int i = 0; i < 3; ++i)
        fake->raise(telvaro::serial::ErParity);
      fake->raise(telvaro::serial::ErBreak);
      fake->receive(QStringLiteral("OK\r"));
    });
  };
  telvaro::remote::PortEndpoint port;
  port.address.name = QStringLiteral("COM3");
  port.address.device = QStringLiteral("/dev/null");
  port.control.reset(fake);
  QString error;
  std::vector<telvaro::remote::Request> requests;
  for (const char* command : {"power on", "mute on"})
    requests.push_back(*telvaro::remote::ParseRequest(words(command), &error));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  QVERIFY(out && err);
  {
    telvaro::ctl::Reporter reporter(out, err, false, false);
    telvaro::ctl::PortSession session(std::move(port), requests, {.timeoutMs = 5000, .resends = 0}, reporter);
    session.start();
    QTRY_VERIFY_WITH_TIMEOUT(session.done(), 20000);
    QCOMPARE(session.status(), telvaro::remote::Status::Ok);
  }
  QCOMPARE(TextOf(out), QStringLiteral("COM3: power on [POWR1]: OK\nCOM3: mute on [MUTE1]: OK\n"));
  const QString errors = QStringLiteral("telvaroctl: COM3: %1: line error: framing error (x 200000)\n"
                                        "telvaroctl: COM3: %1: line error: parity error (x 3)\n"
                                        "telvaroctl: COM3: %1: line error: a break signal was received\n");
  QCOMPARE(TextOf(err), errors.arg(QLatin1String("power on")) + errors.arg(QLatin1String("mute on")));
}

void tst_ctl::unwrittenFramesTraced()
{
  // The port takes the first copy and refuses the resends: the trace says
  // they did not leave, instead of showing them as sent.
  auto* fake = new FakeCommControl;
  fake->usablePorts = {1};
  fake->failWriteAfter = 9; // the first frame's eight cells and its CR
  telvaro::remote::PortEndpoint port;
  port.address.name = QStringLiteral("COM3");
  port.address.device = QStringLiteral("/dev/null");
  port.control.reset(fake);
  QString error;
  const std::vector<telvaro::remote::Request> requests{*telvaro::remote::ParseRequest(words("power on"), &error)};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  QVERIFY(out && err);
  {
    telvaro::ctl::Reporter reporter(out, err, false, true);
    telvaro::ctl::PortSession session(std::move(port), requests, {.timeoutMs = 20, .resends = 2}, reporter);
    session.start();
    QTRY_VERIFY_WITH_TIMEOUT(session.done(), 10000);
    QCOMPARE(session.status(), telvaro::remote::Status::NoReply);
    QCOMPARE(fake->written, QStringLiteral("POWR1   \r")); // the session owns the control
  }
  std::fclose(out);
  QStringList trace =
      TextOf(err).split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3} ")));
  for (QString& line : trace)
    line = line.section(QLatin1Char(' '), 1);
  QCOMPARE(trace, (QStringList{QStringLiteral("COM3 > \"POWR1   \\r\""),
                               QStringLiteral("COM3 > \"POWR1   \\r\" (resend 1 of 2; not written: the port did not "
                                              "take it)"),
                               QStringLiteral("COM3 > \"POWR1   \\r\" (resend 2 of 2; not written: the port did not "
                                              "take it)"),
                               QStringLiteral("COM3 no reply after 3 transmissions")}));
}

void tst_ctl::oneServerManySpellings_data()
{
  QTest::addColumn<QString>("second"); // %N stands for the server's port
  QTest::newRow("a name") << "tcp://localhost:%N";
  QTest::newRow("IPv4-mapped IPv6") << "tcp://[::ffff:127.0.0.1]:%N";
  QTest::newRow("another scheme") << "rfc2217://127.0.0.1:%N";
}

void tst_ctl::oneServerManySpellings()
{
  // One server, reached two ways: refused before anything is opened, as the
  // same device under two names is.
  QFETCH(QString, second);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  const QString port = QString::number(server.serverPort());
  const QString first = QStringLiteral("tcp://127.0.0.1:") + port;
  second.replace(QLatin1String("%N"), port);
  const Run r = RunCtl({QStringLiteral("--port"), first, QStringLiteral("--port"), second, QStringLiteral("power"),
                        QStringLiteral("on")});
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 2);
  QCOMPARE(r.out, QString());
  QCOMPARE(r.err, QStringLiteral("telvaroctl: %1 and %2 are the same port (127.0.0.1:%3)\n").arg(first, second, port));
  QVERIFY(!server.waitForNewConnection(100));
}

void tst_ctl::batchLimits_data()
{
  QTest::addColumn<QByteArray>("batch");
  QTest::addColumn<QString>("message");
  QByteArray many;
  for (int i = 0; i < 100'000; ++i)
    many += "mute on\n";
  QTest::newRow("one command too many") << many + "power on\n"
                                        << "--batch -, line 100001: more than 100000 commands (the most a batch "
                                           "holds)";
  QTest::newRow("100000 on one line and one more")
      << QByteArray("mute on;").repeated(500) + '\n' + many.left(99'500 * 8) + "power on\n"
      << "--batch -, line 99502: more than 100000 commands (the most a batch holds)";
  QTest::newRow("a line too long") << "power on\n# " + QByteArray(4095, 'x') + "\n"
                                   << "--batch -, line 2: longer than 4096 bytes";
  // A line of the most there may be, CR LF after it, is a line.
  QTest::newRow("the longest line, then a bad one")
      << "power on" + QByteArray(4088, ' ') + "\r\nlouder\n"
      << "--batch -, line 2: unknown command 'louder' ('telvaroctl list' shows them all)";
}

void tst_ctl::batchLimits()
{
  QFETCH(QByteArray, batch);
  QFETCH(QString, message);
  Pty pty;
  QVERIFY(pty.valid());
  const Run r =
      RunCtl({QStringLiteral("--port"), pty.slavePath(), QStringLiteral("--batch"), QStringLiteral("-")}, batch);
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 2);
  QCOMPARE(r.err.section(QLatin1Char('\n'), 0, 0), QStringLiteral("telvaroctl: ") + message);
  QCOMPARE(r.out, QString());
  QCOMPARE(pty.read(1, 100), QByteArray()); // nothing was sent
}

void tst_ctl::endlessBatch()
{
  // Commands that never end: read as a stream, the batch is refused at its
  // cap with little memory, instead of growing until the machine has none
  // (the address space is limited so that a run that grows ends too).
  Pty pty;
  QVERIFY(pty.valid());
  QProcess shell;
  dieWithParent(shell);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory alone is more than the address space
  // limit, and it keeps freed blocks aside (up to 256 MB) before reusing them.
  const QString addressSpace;
  constexpr long kMaxKb = 1024 * 1024;
#else
  const QString addressSpace = QStringLiteral("2000000");
  constexpr long kMaxKb = 200 * 1024;
#endif
  shell.start(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("${2:+ulimit -v $2}; yes volume | \"$0\" --batch - --port \"$1\""),
               qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvaroctl"), pty.slavePath(), addressSpace});
  QVERIFY(shell.waitForFinished(CtlRun::kRunMs));
  const QString err = QString::fromUtf8(shell.readAllStandardError());
  QCOMPARE(shell.exitCode(), 2);
  QCOMPARE(err.section(QLatin1Char('\n'), 0, 0),
           QStringLiteral("telvaroctl: --batch -, line 100001: more than 100000 commands (the most a batch holds)"));
  rusage children{};
  QCOMPARE(::getrusage(RUSAGE_CHILDREN, &children), 0);
  QVERIFY2(children.ru_maxrss < kMaxKb, qPrintable(QStringLiteral("%1 kB").arg(children.ru_maxrss)));
  QCOMPARE(pty.read(1, 100), QByteArray());
}

void tst_ctl::outsideTexts_data()
{
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<int>("status");
  QTest::addColumn<int>("results");   // lines on standard output
  QTest::addColumn<QString>("shown"); // in the first line of standard error
  const QStringList on = words("power on");
  QTest::newRow("a newline in --port") << QStringList{QStringLiteral("--port"), QStringLiteral("/a\nb")} + on
                                       << QByteArray() << 4 << 1 << "/a\\nb does not open";
  QTest::newRow("ESC in --port") << QStringList{QStringLiteral("--port"), QStringLiteral("/\x1b[31m")} + on
                                 << QByteArray() << 4 << 1 << "/\\x1b[31m does not open";
  QTest::newRow("C1 CSI and a line separator in --port")
      << QStringList{QStringLiteral("--port"), QStringLiteral(u"/\u009b31m\u2028x")} + on << QByteArray() << 4 << 1
      << "/\\x9b31m\\u2028x does not open";
  QTest::newRow("JSON keeps the text, escaped")
      << QStringList{QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral(u"/\x1b\u009b")} + on
      << QByteArray() << 4 << 1 << "/\\x1b\\x9b does not open";
  QTest::newRow("a NUL in a batch line") << QStringList{QStringLiteral("--port"), QStringLiteral("/absent"),
                                                        QStringLiteral("--batch"), QStringLiteral("-")}
                                         << QByteArray("power on\nfo") + '\0' + "bar\x1b\n"
                                         << 2 << 0 << "unknown command 'fo\\x00bar\\x1b'";
  QTest::newRow("a 70,000-character host")
      << QStringList{QStringLiteral("--port"), QStringLiteral("tcp://%1:4001").arg(QString(70'000, u'a'))} + on
      << QByteArray() << 2 << 0 << "tcp://aaaa";
  QTest::newRow("a 70,000-character device")
      << QStringList{QStringLiteral("--port"), QString(70'000, u'a')} + on << QByteArray() << 4 << 1 << "aaaa";
}

void tst_ctl::outsideTexts()
{
  // Whatever a port's name, a batch line or a word holds, each result and
  // each message is one line, with no control character that could drive
  // the terminal, and of a bounded length.
  QFETCH(QStringList, args);
  QFETCH(QByteArray, input);
  QFETCH(int, status);
  QFETCH(int, results);
  QFETCH(QString, shown);
  const Run r = RunCtl(args, input);
  QVERIFY2(!r.crashed, qPrintable(r.err.left(3000)));
  QCOMPARE(r.status, status);
  const QStringList out = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(out.size(), results);
  const QStringList err = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QVERIFY2(err.value(0).contains(shown), qPrintable(err.value(0).left(3000)));
  for (const QString& line : out + err) {
    QVERIFY2(line.size() < 2100, qPrintable(QString::number(line.size())));
    for (const QChar c : line)
      QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() >= 0xa0) && c.unicode() != 0x2028,
               qPrintable(line.left(200)));
  }
  if (args.contains(QLatin1String("--json"))) {
    const QJsonObject o = QJsonDocument::fromJson(out.value(0).toUtf8()).object();
    QCOMPARE(o.value(QLatin1String("port")).toString(), args[2]);
  }
}

void tst_ctl::setsFromTheConfiguration()
{
  // A set of the configuration file is its port, as if given with --port:
  // the same results, beside a port given directly.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  TvSim hall(dir.filePath(QStringLiteral("hall")));
  TvSim kitchen(dir.filePath(QStringLiteral("kitchen")));
  TvSim direct(dir.filePath(QStringLiteral("direct")));
  QVERIFY(hall.start() && kitchen.start() && direct.start());
  const QString conf = dir.filePath(QStringLiteral("telvaro.conf"));
  QFile f(conf);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral("[set hall]\nport = %1\n[set kitchen]\nport = %2\n[set attic]\nport = 16\n")
              .arg(hall.linkPath(), kitchen.linkPath())
              .toUtf8());
  f.close();
  const Run r = RunCtl({QStringLiteral("--config"), conf, QStringLiteral("-s"), QStringLiteral("hall"),
                        QStringLiteral("--set"), QStringLiteral("kitchen"), QStringLiteral("--port"), direct.linkPath(),
                        QStringLiteral("power"), QStringLiteral("on")});
  QVERIFY2(!r.crashed && r.status == 0, qPrintable(r.err));
  QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  lines.sort();
  QStringList expected;
  for (const TvSim* sim : {&hall, &kitchen, &direct})
    expected << QStringLiteral("%1: power on [POWR1]: OK").arg(sim->linkPath());
  expected.sort();
  QCOMPARE(lines, expected);
  for (TvSim* sim : {&hall, &kitchen, &direct}) {
    QVERIFY(sim->stop());
    QCOMPARE(sim->log().size(), 1);
  }
  // Without --set the file is not read: a missing one changes nothing.
  const Run plain =
      RunCtl({QStringLiteral("--config"), dir.filePath(QStringLiteral("absent.conf")), QStringLiteral("list")});
  QCOMPARE(plain.status, 0);
}

void tst_ctl::holderNamedFromTheLock()
{
  // Another process holds the port through the serial adapter, with its
  // lock: telvaroctl itself under the service's name, waiting for a reply
  // that never comes. The busy port's hint names it from the lock, and the
  // way around the service.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  Pty pty;
  QVERIFY(pty.valid());
  const QString telvarod = dir.filePath(QStringLiteral("telvarod"));
  QVERIFY(QFile::copy(qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvaroctl"), telvarod));
  QProcess holder;
  dieWithParent(holder);
  holder.start(telvarod,
               {QStringLiteral("--timeout"), QStringLiteral("60000"), QStringLiteral("--retries"), QStringLiteral("0"),
                QStringLiteral("--port"), pty.slavePath(), QStringLiteral("mute"), QStringLiteral("on")});
  QVERIFY(holder.waitForStarted());
  QCOMPARE(pty.read(9, 10000), QByteArray("MUTE1   \r")); // it has the port, and its lock

  const Run r = RunCtl({QStringLiteral("--port"), pty.slavePath(), QStringLiteral("power"), QStringLiteral("on")});
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 4);
  QCOMPARE(r.out, QStringLiteral("%1: power on [POWR1]: port does not open (busy: another program holds its lock)\n")
                      .arg(pty.slavePath()));
  QVERIFY2(r.err.contains(
               QStringLiteral("\ntelvaroctl:   held by telvarod, pid %1: use --broker\n").arg(holder.processId())),
           qPrintable(r.err));
  const Run json = RunCtl({QStringLiteral("--json"), QStringLiteral("--port"), pty.slavePath(), QStringLiteral("power"),
                           QStringLiteral("on")});
  QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8()).object().value(QLatin1String("hint")).toString(),
           QStringLiteral("held by telvarod, pid %1: use --broker").arg(holder.processId()));
  ::kill(static_cast<pid_t>(holder.processId()), SIGTERM);
  QVERIFY(holder.waitForFinished(10000));
  QCOMPARE(pty.readAvailable(), QByteArray()); // nothing of the refused runs went out
}

namespace {

// A private broker, telvarod on it with the set "hall" (raw commands
// allowed) and "locked" (not), and a configuration file of telvaroctl's
// that names one set more, which telvarod does not have.
struct ServiceRig {
  QTemporaryDir dir;
  Mosquitto broker;
  TvSim hall{dir.filePath(QStringLiteral("hall"))};
  TvSim locked{dir.filePath(QStringLiteral("locked"))};
  QProcess telvarod;
  QString conf = dir.filePath(QStringLiteral("ctl.conf"));
  QString last; // what the last try at the start said, for a failure message

  ~ServiceRig()
  {
    if (telvarod.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(telvarod.processId()), SIGTERM);
      if (!telvarod.waitForFinished(5000))
        killProcess(telvarod, 5000);
    }
  }

  bool write(const QString& path, const QString& text)
  {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
  }

  bool start()
  {
    if (!dir.isValid() || !broker.start() || !hall.start() || !locked.start())
      return false;
    const QString common = QStringLiteral("[mqtt]\nhost = 127.0.0.1\nport = %1\ndiscovery =\n"
                                          "[set hall]\nport = %2\nallow_raw = yes\npoll = 0\n"
                                          "[set locked]\nport = %3\npoll = 0\n")
                               .arg(broker.port())
                               .arg(hall.linkPath(), locked.linkPath());
    const QString service = dir.filePath(QStringLiteral("telvarod.conf"));
    if (!write(service, common) || !write(conf, common + QStringLiteral("[set attic]\nport = 16\n")))
      return false;
    dieWithParent(telvarod);
    telvarod.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvarod"),
                   {QStringLiteral("--config"), service});
    if (!telvarod.waitForStarted())
      return false;
    // Ready once it answers: connected, subscribed and the sets checked.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
      const CtlResult r =
          RunCtl({QStringLiteral("--config"), conf, QStringLiteral("--broker"), QStringLiteral("-s"),
                  QStringLiteral("hall"), QStringLiteral("-s"), QStringLiteral("locked"), QStringLiteral("--timeout"),
                  QStringLiteral("200"), QStringLiteral("--retries"), QStringLiteral("0"), QStringLiteral("volume")});
      if (r.status == 0 || r.status == 1) // the sets answered (in standby they refuse the volume)
        return true;
      last = r.out + r.err;
      QThread::msleep(200);
    }
    return false;
  }
};

// The JSON lines of a run without their times, which differ run by run.
QStringList withoutTimes(const QString& out)
{
  QStringList lines;
  for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    o.remove(QStringLiteral("ms"));
    lines << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  }
  return lines;
}

} // namespace

void tst_ctl::throughTelvarod_data()
{
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("commands");
  QTest::addColumn<int>("status");
  // A refusal stops the set's commands, as a direct run does; --keep-going
  // goes on; the set starts in standby, where it refuses all but power.
  QTest::newRow("answered") << QStringList{} << "power on ; volume 30 ; volume ; volume +2" << 0;
  QTest::newRow("refused, the rest skipped") << QStringList{} << "raw XYZ ; mute on ; power on" << 1;
  QTest::newRow("--keep-going") << QStringList{QStringLiteral("--keep-going")} << "raw XYZ ; power on ; mute on" << 1;
  QTest::newRow("JSON") << QStringList{QStringLiteral("--json")} << "power on ; raw 'A B' ; mute on" << 1;
  QTest::newRow("JSON, --keep-going") << QStringList{QStringLiteral("--json"), QStringLiteral("-k")}
                                      << "volume 12 ; raw \"it's\" ; volume" << 1;
}

void tst_ctl::throughTelvarod()
{
  // telvaroctl --broker prints what a direct run prints, with the same
  // status: the direct run on a second simulator of its own, since telvarod
  // holds the first one's port.
  QFETCH(QStringList, options);
  QFETCH(QString, commands);
  QFETCH(int, status);
  if (Mosquitto::executable().isEmpty())
    QFAIL("mosquitto is missing (scripts/deps installs it)");
  ServiceRig rig;
  QVERIFY2(rig.start(),
           qPrintable(rig.last + rig.broker.diagnostics() + QString::fromUtf8(rig.telvarod.readAllStandardError())));
  TvSim direct(rig.dir.filePath(QStringLiteral("direct")));
  QVERIFY(direct.start());
  const QStringList words{commands}; // one argument, split as telvaroctl splits it
  const Run viaBroker = RunCtl(QStringList{QStringLiteral("--config"), rig.conf, QStringLiteral("--broker"),
                                           QStringLiteral("--set"), QStringLiteral("hall")} +
                               options + words);
  const Run directly = RunCtl(QStringList{QStringLiteral("--port"), direct.linkPath()} + options + words);
  QVERIFY2(!viaBroker.crashed, qPrintable(viaBroker.err));
  QCOMPARE(directly.status, status);
  QCOMPARE(viaBroker.status, status);
  auto same = [&](QString text) {
    return text.replace(direct.linkPath(), rig.hall.linkPath()).replace(direct.ptyPath(), rig.hall.ptyPath());
  };
  if (options.contains(QLatin1String("--json")))
    QCOMPARE(withoutTimes(viaBroker.out), withoutTimes(same(directly.out)));
  else
    QCOMPARE(viaBroker.out, same(directly.out));
  QCOMPARE(viaBroker.err, same(directly.err));
  QVERIFY(!viaBroker.out.isEmpty());
}

void tst_ctl::telvarodDoesNotAnswer()
{
  if (Mosquitto::executable().isEmpty())
    QFAIL("mosquitto is missing (scripts/deps installs it)");
  ServiceRig rig;
  QVERIFY2(rig.start(),
           qPrintable(rig.last + rig.broker.diagnostics() + QString::fromUtf8(rig.telvarod.readAllStandardError())));
  const QStringList base{QStringLiteral("--config"), rig.conf,
                         QStringLiteral("--broker"), QStringLiteral("--timeout"),
                         QStringLiteral("200"),      QStringLiteral("--retries"),
                         QStringLiteral("0")};
  // A set no bridge carries, as their retained info says: given up at
  // once (not after its time and the hops), beside a set that answers.
  QElapsedTimer clock;
  clock.start();
  Run r = RunCtl(base + words("-s attic -s hall power on ; mute on"));
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 4);
  QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  lines.sort();
  QStringList expected{QStringLiteral("16: mute on [MUTE1]: port does not open (no bridge carries set attic)"),
                       QStringLiteral("16: power on [POWR1]: port does not open (no bridge carries set attic)"),
                       QStringLiteral("%1: mute on [MUTE1]: OK").arg(rig.hall.linkPath()),
                       QStringLiteral("%1: power on [POWR1]: OK").arg(rig.hall.linkPath())};
  expected.sort();
  QCOMPARE(lines, expected);
  QVERIFY2(r.err.contains(QStringLiteral("telvaroctl:   is the set in a telvarod configuration")), qPrintable(r.err));
  QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

  // A raw command where telvarod does not take them: refused as a whole,
  // nothing sent.
  r = RunCtl(base + words("-s locked power on ; raw XYZ"));
  QCOMPARE(r.status, 2);
  QCOMPARE(r.out, QString());
  QCOMPARE(r.err, QStringLiteral("telvaroctl: %1: telvarod did not take 'power on; raw XYZ': raw commands are not "
                                 "allowed for this set (allow_raw = false)\n")
                      .arg(rig.locked.linkPath()));

  // No broker there.
  r = RunCtl(QStringList{QStringLiteral("--config"), rig.conf, QStringLiteral("--broker=127.0.0.1:1"),
                         QStringLiteral("-s"), QStringLiteral("hall"), QStringLiteral("volume")});
  QCOMPARE(r.status, 4);
  QVERIFY2(r.out.startsWith(QStringLiteral("%1: volume [VOLM??]: port does not open (the broker 127.0.0.1:1 does not "
                                           "take the connection")
                                .arg(rig.hall.linkPath())),
           qPrintable(r.out));
  QVERIFY(rig.hall.stop() && rig.locked.stop());
  // Only the read-backs of the rig's start and the commands of the set that
  // answered reached a set: nothing of the refused line.
  QCOMPARE(rig.locked.log().filter(QStringLiteral("POWR1")), QStringList());
}

void tst_ctl::telvarodStopped_data()
{
  QTest::addColumn<int>("signal");
  QTest::addColumn<QString>("since"); // after "is offline since "
  const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  QTest::newRow("stopped: since it said so") << int(SIGTERM) << time;
  // Killed, it could not say when: the broker's will says offline.
  QTest::newRow("killed: since it lost the broker")
      << int(SIGKILL) << QStringLiteral("it lost the broker \\(online from %1\\)").arg(time);
}

void tst_ctl::telvarodStopped()
{
  // Its retained status says offline: every command fails at once with
  // since when, and nothing waits for an answer nobody will give.
  QFETCH(int, signal);
  QFETCH(QString, since);
  if (Mosquitto::executable().isEmpty())
    QFAIL("mosquitto is missing (scripts/deps installs it)");
  ServiceRig rig;
  QVERIFY2(rig.start(),
           qPrintable(rig.last + rig.broker.diagnostics() + QString::fromUtf8(rig.telvarod.readAllStandardError())));
  const qint64 pid = rig.telvarod.processId();
  ::kill(static_cast<pid_t>(pid), signal);
  QVERIFY(rig.telvarod.waitForFinished(10000));
  RemoveLocksOf(pid); // a killed telvarod leaves its instance lock behind
  QTest::qWait(200);  // the broker notices the connection is gone
  QElapsedTimer clock;
  clock.start();
  const Run r =
      RunCtl(QStringList{QStringLiteral("--config"), rig.conf, QStringLiteral("--broker"), QStringLiteral("-s"),
                         QStringLiteral("hall"), QStringLiteral("power"), QStringLiteral("on")});
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 4);
  const QRegularExpression offline(
      QStringLiteral("^%1: power on \\[POWR1\\]: port does not open \\(telvarod on \\S+ is offline since %2\\)\n$")
          .arg(QRegularExpression::escape(rig.hall.linkPath()), since));
  QVERIFY2(offline.match(r.out).hasMatch(), qPrintable(r.out));
  QVERIFY2(r.err.contains(QStringLiteral("start telvarod there")), qPrintable(r.err));
  QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
}

void tst_ctl::badSets_data()
{
  QTest::addColumn<QByteArray>("file"); // none: no file there
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QStringList>("errors"); // %F stands for the file
  QTest::newRow("unknown set") << QByteArray("[set hall]\nport = 3\n[set kitchen]\nport = 4\n")
                               << words("-s attic power on")
                               << QStringList{QStringLiteral("telvaroctl: %F: no set 'attic' (it has hall, kitchen)")};
  QTest::newRow("a file without sets") << QByteArray("") << words("--set hall power on")
                                       << QStringList{QStringLiteral("telvaroctl: %F: no set 'hall' (it has none)")};
  QTest::newRow("no file") << QByteArray() << words("--set hall power on")
                           << QStringList{QStringLiteral("telvaroctl: %F: cannot be read: No such file or directory")};
  // Each problem of the file, on a line of its own; none of the sets is used.
  QTest::newRow("a file with problems") << QByteArray("[set hall]\nport = 3\npoll = x\n[set kitchen]\n")
                                        << words("--set hall power on")
                                        << QStringList{
                                               QStringLiteral("telvaroctl: %F:3: poll 'x': whole seconds from 0 "
                                                              "(never) to 86400"),
                                               QStringLiteral("telvaroctl: %F:4: [set kitchen] has no port")};
  QTest::newRow("--broker with --port") << QByteArray("[set hall]\nport = 3\n")
                                        << words("--broker -p 4 -s hall mute on")
                                        << QStringList{QStringLiteral(
                                               "telvaroctl: with --broker the ports are sets of the configuration: "
                                               "--set NAME, not --port")};
  QTest::newRow("--broker without sets") << QByteArray("[set hall]\nport = 3\n") << words("--broker mute on")
                                         << QStringList{QStringLiteral(
                                                "telvaroctl: --broker needs the sets to send to: --set NAME")};
  QTest::newRow("--broker, a set twice") << QByteArray("[set hall]\nport = 3\n")
                                         << words("--broker -s hall -s hall mute on")
                                         << QStringList{QStringLiteral("telvaroctl: set 'hall' is given twice")};
  QTest::newRow("--broker port 0") << QByteArray("[set hall]\nport = 3\n") << words("--broker=hub:0 -s hall mute on")
                                   << QStringList{QStringLiteral(
                                          "telvaroctl: --broker=hub:0: expected HOST, HOST:PORT or [ADDRESS]:PORT "
                                          "with a port 1-65535")};
  // The broker's host under the rule of a device server's.
  QTest::newRow("--broker octal-looking host")
      << QByteArray("[set hall]\nport = 3\n") << words("--broker=0177.0.0.1:1883 -s hall mute on")
      << QStringList{QStringLiteral("telvaroctl: --broker=0177.0.0.1:1883: \"0177.0.0.1\" is not a host name, an IPv4 "
                                    "address or a bracketed IPv6 address")};
  QTest::newRow("--broker --trace")
      << QByteArray("[set hall]\nport = 3\n") << words("--broker --trace -s hall mute on")
      << QStringList{QStringLiteral("telvaroctl: --trace shows the line, which telvarod holds: not with --broker")};
  QTest::newRow("ports with a set") << QByteArray("[set hall]\nport = 3\n") << words("--set hall ports")
                                    << QStringList{QStringLiteral(
                                           "telvaroctl: ports stands alone: it lists the port numbers 1-16 and sends "
                                           "nothing")};
}

void tst_ctl::badSets()
{
  QFETCH(QByteArray, file);
  QFETCH(QStringList, args);
  QFETCH(QStringList, errors);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString conf = dir.filePath(QStringLiteral("telvaro.conf"));
  if (!file.isNull()) {
    QFile f(conf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
  }
  const Run r = RunCtl(QStringList{QStringLiteral("--config"), conf} + args);
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, 2);
  QCOMPARE(r.out, QString());
  errors.replaceInStrings(QStringLiteral("%F"), conf);
  errors << QStringLiteral("Try 'telvaroctl --help'.");
  QCOMPARE(r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts), errors);
}

QTEST_GUILESS_MAIN(tst_ctl)
#include "tst_ctl.moc"
