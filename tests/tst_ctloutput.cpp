// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What telvaroctl tells a script besides the bytes on the line: the text of
// its results, its notes on standard error, and that a result it could not
// write is a failure. The far end is this test on a pty.

#include "PortListing.h"
#include "support/CtlRun.h"
#include "support/Pty.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QtTest>

// Most tests play the television: they start telvaroctl on the slave side of a pty, read the frame
// it sends, write an answer and only then collect its exit status and output, since the program
// waits for that answer. Qt Test runs each _data slot before the test of the same name, which then
// runs once for each row. The statuses told apart are 0 for success, 1 for a refused or unwritten
// result, 2 for wrong usage, 3 for no reply and 4 for a port that does not open.
class tst_ctloutput : public QObject {
  Q_OBJECT

private slots:
  void rawShowsTheReply_data();
  void rawShowsTheReply();
  void clampedNumbersAreSaid_data();
  void clampedNumbersAreSaid();
  void unwrittenResultsFail_data();
  void unwrittenResultsFail();
  void oneTransmission();
  void listing();
  void ports();
  void stableNames();
  void relativeVolume_data();
  void relativeVolume();
  void skippedCommands_data();
  void skippedCommands();
};

void tst_ctloutput::rawShowsTheReply_data()
{
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("payload"); // the JSON reply
  QTest::addColumn<QString>("shown");   // the text result
  QTest::addColumn<int>("status");
  QTest::newRow("a number") << QByteArray("25") << QStringLiteral("25") << QStringLiteral("25") << 0;
  // A bare OK is kept as the reply, not stripped down to nothing; in the next row the same OK
  // follows a payload and is dropped, so xxOK gives xx.
  QTest::newRow("plain OK") << QByteArray("OK") << QStringLiteral("OK") << QStringLiteral("OK") << 0;
  QTest::newRow("payload before OK") << QByteArray("xxOK") << QStringLiteral("xx") << QStringLiteral("xx") << 0;
  // The one row where the two forms differ: JSON keeps the bare ERR, while the text result wraps
  // it as a refusal.
  QTest::newRow("refused") << QByteArray("ERR") << QStringLiteral("ERR") << QStringLiteral("refused (\"ERR\")") << 1;
}

void tst_ctloutput::rawShowsTheReply()
{
  QFETCH(QByteArray, reply);
  QFETCH(QString, payload);
  QFETCH(QString, shown);
  QFETCH(int, status);
  // Each form gets a pty and a process of its own, so no bytes left from the text run can reach
  // the JSON run.
  for (const bool json : {false, true}) {
    Pty pty;
    QVERIFY(pty.valid());
    QStringList args{QStringLiteral("--port"), pty.slavePath(), QStringLiteral("raw"), QStringLiteral("VOLM??")};
    if (json)
      args.prepend(QStringLiteral("--json"));
    CtlRun ctl(args);
    QCOMPARE(pty.read(9, 5000), QByteArray("VOLM??  \r"));
    QVERIFY(pty.write(reply + '\r'));
    const CtlResult r = ctl.finish();
    QVERIFY2(!r.crashed, qPrintable(r.err));
    QCOMPARE(r.status, status);
    if (json) {
      const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
      QCOMPARE(o.value(QLatin1String("reply")).toString(), payload);
    } else {
      // The brackets hold the frame without its fill blanks. Both values go into one arg() call,
      // so a percent sign in either would not be taken for a placeholder.
      QCOMPARE(r.out, QStringLiteral("%1: raw VOLM?? [VOLM??]: %2\n").arg(pty.slavePath(), shown));
    }
  }
}

void tst_ctloutput::clampedNumbersAreSaid_data()
{
  QTest::addColumn<QStringList>("command");
  QTest::addColumn<QByteArray>("frame");
  QTest::addColumn<QString>("note"); // empty: nothing on standard error
  // The command is split at blanks into separate arguments, so "channel analog 99" reaches the
  // program as three words.
  auto row = [](const char* tag, const char* command, const char* frame, const char* note) {
    QTest::newRow(tag) << QString::fromLatin1(command).split(QLatin1Char(' ')) << QByteArray(frame)
                       << QString::fromLatin1(note);
  };
  row("volume above the range", "volume 99", "VOLM60  ", "telvaroctl: volume 99 taken as 60\n");
  // A tie goes to the even neighbour: 20.5 lies midway between 20 and 21 and gives 20, where
  // rounding half up would send VOLM21.
  row("volume rounded, half to even", "volume 20.5", "VOLM20  ", "telvaroctl: volume 20.5 taken as 20\n");
  row("volume in range", "volume 30", "VOLM30  ", "");
  // The note depends on the value, not on the spelling: 30.0 equals 30, so nothing was changed and
  // nothing is said.
  row("volume written as a decimal", "volume 30.0", "VOLM30  ", "");
  row("channel beyond its band", "channel analog 99", "CAIR020 ", "telvaroctl: channel analog 99 taken as 20\n");
  row("channel in its band", "channel catv 13", "CATV013 ", "");
}

void tst_ctloutput::clampedNumbersAreSaid()
{
  QFETCH(QStringList, command);
  QFETCH(QByteArray, frame);
  QFETCH(QString, note);
  Pty pty;
  QVERIFY(pty.valid());
  CtlRun ctl(QStringList{QStringLiteral("--port"), pty.slavePath()} + command);
  QCOMPARE(pty.read(9, 5000), frame + '\r');
  QVERIFY(pty.write("OK\r"));
  const CtlResult r = ctl.finish();
  // A clamped number is still a success; the note on standard error is the only sign of it.
  QVERIFY2(!r.crashed && r.status == 0, qPrintable(r.err));
  // The whole of standard error is compared, so an empty note also proves that a number in range
  // causes no output there.
  QCOMPARE(r.err, note);
}

void tst_ctloutput::unwrittenResultsFail_data()
{
  QTest::addColumn<QStringList>("args"); // %P stands for a pty that answers OK
  QTest::addColumn<bool>("json");
  QTest::newRow("a result") << QStringList{QStringLiteral("--port"), QStringLiteral("%P"), QStringLiteral("power"),
                                           QStringLiteral("on")}
                            << false;
  QTest::newRow("a JSON result") << QStringList{QStringLiteral("--json"), QStringLiteral("--port"),
                                                QStringLiteral("%P"), QStringLiteral("power"), QStringLiteral("on")}
                                 << true;
  QTest::newRow("the listing") << QStringList{QStringLiteral("list")} << false;
  QTest::newRow("the help") << QStringList{QStringLiteral("--help")} << false;
}

void tst_ctloutput::unwrittenResultsFail()
{
  QFETCH(QStringList, args);
  Pty pty;
  QVERIFY(pty.valid());
  // Puts the real path in place of the mark, which the data slot cannot know because the pty is
  // made here. Rows without the mark stay as they are.
  args.replaceInStrings(QStringLiteral("%P"), pty.slavePath());
  // On Linux /dev/full opens normally but fails each write with "No space left on device", so the
  // error comes up only when the result is written or flushed, after the exchange with the set.
  CtlRun ctl(args, {.outputFile = QStringLiteral("/dev/full")});
  // The listing and the help send nothing, so waiting for a frame there would fail the test.
  if (args.contains(QStringLiteral("--port"))) {
    QCOMPARE(pty.read(9, 5000), QByteArray("POWR1   \r"));
    QVERIFY(pty.write("OK\r"));
  }
  const CtlResult r = ctl.finish();
  QVERIFY2(!r.crashed, qPrintable(r.err));
  // The set said OK, but nobody could read it.
  QCOMPARE(r.status, 1);
  QVERIFY2(r.err.contains(QStringLiteral("telvaroctl: write error: No space left on device\n")), qPrintable(r.err));
}

void tst_ctloutput::oneTransmission()
{
  Pty pty;
  QVERIFY(pty.valid());
  // The pty stays silent on purpose. Retries count the repeats after the first frame, so 0 leaves
  // one transmission, and the 50 ms timeout keeps the wait short.
  const CtlResult r =
      RunCtl({QStringLiteral("--retries"), QStringLiteral("0"), QStringLiteral("--timeout"), QStringLiteral("50"),
              QStringLiteral("--port"), pty.slavePath(), QStringLiteral("power"), QStringLiteral("on")});
  QCOMPARE(r.status, 3);
  // The count must also choose the word: one transmission, not "1 transmissions".
  QCOMPARE(r.out, QStringLiteral("%1: power on [POWR1]: no reply (1 transmission)\n").arg(pty.slavePath()));
  QVERIFY2(r.err.contains(QStringLiteral("no reply after 1 transmission, 50 ms apart")), qPrintable(r.err));
}

void tst_ctloutput::listing()
{
  const CtlResult text = RunCtl({QStringLiteral("list")});
  const CtlResult json = RunCtl({QStringLiteral("--json"), QStringLiteral("list")});
  QVERIFY(text.status == 0 && json.status == 0);
  const QStringList textLines = text.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QStringList jsonLines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Checked before the loop, which uses one index for both lists and would otherwise run past the
  // end of the shorter one.
  QCOMPARE(jsonLines.size(), textLines.size());
  for (qsizetype i = 0; i < jsonLines.size(); ++i) {
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(jsonLines[i].toUtf8(), &error).object();
    // A line that does not parse gives an empty object, so the error is checked first to show the
    // bad line itself, not a puzzling mismatch of empty fields.
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(jsonLines[i]));
    // The same command in both forms.
    QCOMPARE(QStringLiteral("\"%1\"  %2")
                 .arg(o.value(QLatin1String("frame")).toString(), o.value(QLatin1String("command")).toString()),
             textLines[i]);
  }

  const CtlResult extra = RunCtl({QStringLiteral("list"), QStringLiteral("extra")});
  QCOMPARE(extra.status, 2);
  QVERIFY2(extra.err.startsWith(QStringLiteral("telvaroctl: list stands alone")), qPrintable(extra.err));

  for (const char* option : {"-V", "--version"}) {
    const CtlResult v = RunCtl({QString::fromLatin1(option)});
    QCOMPARE(v.status, 0);
    QVERIFY2(v.out.startsWith(QStringLiteral("telvaroctl ")), qPrintable(v.out));
  }
}

void tst_ctloutput::ports()
{
  Pty pty;
  QVERIFY(pty.valid());
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // Longer than the device column: the columns must stay apart.
  const QString missing = dir.filePath(QStringLiteral("no-such-adapter-with-a-long-name"));
  // The option is given once for each port, as number=path: COM 1 is a device that opens and COM 2
  // one that does not exist.
  const QStringList map{QStringLiteral("--com"), QStringLiteral("1=") + pty.slavePath(), QStringLiteral("--com"),
                        QStringLiteral("2=") + missing};

  const CtlResult text = RunCtl(map + QStringList{QStringLiteral("ports")});
  // A port that does not open is a finding of the listing, not a failure of it, so the status is 0
  // in spite of COM 2.
  QVERIFY2(!text.crashed && text.status == 0, qPrintable(text.err));
  const QStringList lines = text.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The device column is 23 wide: a path of 10 characters gets 13 blanks and then the one that
  // separates the columns. value() gives an empty string for a missing line, so short output fails
  // the comparison instead of reading out of range.
  QCOMPARE(lines.value(0), QStringLiteral("COM 1  %1 opens").arg(pty.slavePath().leftJustified(23)));
  QCOMPARE(lines.value(1), QStringLiteral("COM 2  %1 does not open: absent: no such device").arg(missing));

  const CtlResult json = RunCtl(QStringList{QStringLiteral("--json")} + map + QStringList{QStringLiteral("ports")});
  QVERIFY2(!json.crashed && json.status == 0, qPrintable(json.err));
  const QStringList objects = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // One object for each of 16 ports, though only two were mapped. The check also guards the two
  // index accesses below.
  QCOMPARE(objects.size(), 16);
  const QJsonObject first = QJsonDocument::fromJson(objects[0].toUtf8()).object();
  QCOMPARE(first.value(QLatin1String("port")).toInt(), 1);
  QCOMPARE(first.value(QLatin1String("device")).toString(), pty.slavePath());
  QCOMPARE(first.value(QLatin1String("opens")).toBool(), true);
  const QJsonObject second = QJsonDocument::fromJson(objects[1].toUtf8()).object();
  QCOMPARE(second.value(QLatin1String("opens")).toBool(), false);
  QCOMPARE(second.value(QLatin1String("reason")).toString(), QStringLiteral("absent: no such device"));

  // It lists; it is not a command for a set.
  for (const QStringList& args : {QStringList{QStringLiteral("ports"), QStringLiteral("extra")},
                                  QStringList{QStringLiteral("--port"), pty.slavePath(), QStringLiteral("ports")}}) {
    const CtlResult bad = RunCtl(args);
    QCOMPARE(bad.status, 2);
    QVERIFY2(bad.err.startsWith(QStringLiteral("telvaroctl: ports stands alone")), qPrintable(bad.err));
  }
  // The listings had to open this device to say that it opens, yet they must not have sent a byte
  // to whatever is connected.
  QCOMPARE(pty.readAvailable(), QByteArray());
}

void tst_ctloutput::stableNames()
{
  // A folder laid out as udev lays out /dev/serial/by-id.
  Pty pty;
  // A second live device, so that a lookup returning every link in the folder, not just those to
  // the device asked for, would be caught.
  Pty other;
  QVERIFY(pty.valid() && other.valid());
  QTemporaryDir byId;
  QVERIFY(byId.isValid());
  const QString name = byId.filePath(QStringLiteral("usb-Maker_Adapter_A1-if00-port0"));
  QVERIFY(QFile::link(pty.slavePath(), name));
  QVERIFY(QFile::link(other.slavePath(), byId.filePath(QStringLiteral("usb-Maker_Adapter_B2-if00-port0"))));
  // A link whose target does not exist. It must not spoil the lookups, nor match the nonexistent
  // device asked for further down: Qt gives an empty canonical path for both, so comparing those
  // alone would make them equal.
  QVERIFY(QFile::link(byId.filePath(QStringLiteral("gone")), byId.filePath(QStringLiteral("usb-dangling"))));

  QCOMPARE(telvaro::serial::StableNames(pty.slavePath(), byId.path()), QStringList{name});
  // Through a link of its own as well.
  const QString alias = byId.filePath(QStringLiteral("../alias-of-pty"));
  // QFile::link fails if the name is taken, and the temporary folder does not clean up what lies
  // outside it, so a leftover from an earlier run is removed first.
  QFile::remove(alias);
  QVERIFY(QFile::link(pty.slavePath(), alias));
  QCOMPARE(telvaro::serial::StableNames(alias, byId.path()), QStringList{name});
  QFile::remove(alias);
  QCOMPARE(telvaro::serial::StableNames(QStringLiteral("/nonexistent/tty"), byId.path()), QStringList());
  // A folder that is not there means no names, not an error; /dev/serial/by-id is itself missing
  // when no such adapter is plugged in.
  QCOMPARE(telvaro::serial::StableNames(pty.slavePath(), byId.filePath(QStringLiteral("none"))), QStringList());
}

void tst_ctloutput::relativeVolume_data()
{
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("readBack"); // the set's answer to VOLM??
  QTest::addColumn<QByteArray>("set");      // the frame that follows; empty: none
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("note"); // on standard error
  QTest::addColumn<int>("status");
  QTest::newRow("up") << "+5" << QByteArray("25") << QByteArray("VOLM30  ") << "30"
                      << "" << 0;
  QTest::newRow("down") << "-5" << QByteArray("25") << QByteArray("VOLM20  ") << "20"
                        << "" << 0;
  // 3 - 5 = -2, held at 0. The note names the computed sum, not the argument, because -5 alone
  // would not explain the 0.
  QTest::newRow("below the range") << "-5" << QByteArray("3") << QByteArray("VOLM00  ") << "0"
                                   << "telvaroctl: %P: volume -5: -2 taken as 0\n"
                                   << 0;
  QTest::newRow("above the range") << "+10" << QByteArray("55") << QByteArray("VOLM60  ") << "60"
                                   << "telvaroctl: %P: volume +10: 65 taken as 60\n"
                                   << 0;
  // Nothing is set on a volume the set did not tell.
  QTest::newRow("no number read back") << "+5" << QByteArray("OK") << QByteArray() << "no volume in the reply (\"OK\")"
                                       << "" << 1;
  QTest::newRow("read-back refused") << "+5" << QByteArray("ERR") << QByteArray() << "refused (\"ERR\")"
                                     << "" << 1;
}

void tst_ctloutput::relativeVolume()
{
  QFETCH(QString, command);
  QFETCH(QByteArray, readBack);
  QFETCH(QByteArray, set);
  QFETCH(QString, shown);
  QFETCH(QString, note);
  QFETCH(int, status);
  Pty pty;
  QVERIFY(pty.valid());
  // The -5 rows also show that a step with a leading minus is taken as the volume's argument and
  // not as an option.
  CtlRun ctl({QStringLiteral("--port"), pty.slavePath(), QStringLiteral("volume"), command});
  QCOMPARE(pty.read(9, 5000), QByteArray("VOLM??  \r"));
  QVERIFY(pty.write(readBack + '\r'));
  // A relative step takes two exchanges: the read-back, then a frame with the sum, 25 + 5 giving
  // VOLM30. Without a usable number there is no second one.
  if (!set.isEmpty()) {
    QCOMPARE(pty.read(9, 5000), set + '\r');
    QVERIFY(pty.write("OK\r"));
  }
  const CtlResult r = ctl.finish();
  QVERIFY2(!r.crashed, qPrintable(r.err));
  QCOMPARE(r.status, status);
  // The result names the last frame sent: the set frame without its fill blanks, or the query when
  // the run ended there.
  const QByteArray frame = set.isEmpty() ? QByteArray("VOLM??") : set.trimmed();
  QCOMPARE(r.out,
           QStringLiteral("%1: volume %2 [%3]: %4\n").arg(pty.slavePath(), command, QString::fromLatin1(frame), shown));
  if (status == 0)
    QCOMPARE(r.err, QString(note).replace(QLatin1String("%P"), pty.slavePath()));
  // Nothing else went out. For the rows without a set frame this is the proof that the volume was
  // left alone.
  QCOMPARE(pty.readAvailable(), QByteArray());
}

void tst_ctloutput::skippedCommands_data()
{
  QTest::addColumn<bool>("opens");
  QTest::addColumn<bool>("json");
  QTest::newRow("refused, text") << true << false;
  QTest::newRow("refused, JSON") << true << true;
  QTest::newRow("port does not open, text") << false << false;
}

void tst_ctloutput::skippedCommands()
{
  QFETCH(bool, opens);
  QFETCH(bool, json);
  Pty pty;
  QVERIFY(pty.valid());
  QTemporaryDir dir;
  // The temporary folder is empty, so the second path names a device that surely does not exist.
  const QString port = opens ? pty.slavePath() : dir.filePath(QStringLiteral("absent"));
  // The three commands are one argument, parted by semicolons, and run in that order on one port.
  QStringList args{QStringLiteral("--port"), port, QStringLiteral("power on; input 2; mute on")};
  if (json)
    args.prepend(QStringLiteral("--json"));
  CtlRun ctl(args);
  if (opens) {
    QCOMPARE(pty.read(9, 5000), QByteArray("POWR1   \r"));
    QVERIFY(pty.write("ERR\r"));
  }
  const CtlResult r = ctl.finish();
  QVERIFY2(!r.crashed, qPrintable(r.err));
  // The first failure decides the exit status: 1 when the set refuses power on, 4 when the port
  // does not open.
  const int cause = opens ? 1 : 4;
  QCOMPARE(r.status, cause);
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Skipped commands still get a line each, so a script can match results to commands by position.
  QCOMPARE(lines.size(), 3);
  if (json) {
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    QCOMPARE(second.value(QLatin1String("command")).toString(), QStringLiteral("input 2"));
    QCOMPARE(second.value(QLatin1String("outcome")).toString(), QStringLiteral("skipped"));
    // A skipped command carries the status of the failure that stopped the run, while its count of
    // 0 transmissions tells it from one that was sent and failed.
    QCOMPARE(second.value(QLatin1String("status")).toInt(), cause);
    QCOMPARE(second.value(QLatin1String("transmissions")).toInt(), 0);
  } else {
    QCOMPARE(lines[1], QStringLiteral("%1: input 2 [INP21]: skipped").arg(port));
    QCOMPARE(lines[2], QStringLiteral("%1: mute on [MUTE1]: skipped").arg(port));
  }
  // After ERR neither the input nor the mute frame may follow on the line.
  QCOMPARE(pty.readAvailable(), QByteArray());
}

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ctloutput)

#include "tst_ctloutput.moc"
