// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tvmodel.h"

#include <QSet>
#include <QTest>

using tvsim::AudioChannel;
using tvsim::Band;
using tvsim::Input;
using tvsim::Power;
using tvsim::ReplyKind;
using tvsim::TvModel;
using tvsim::TvState;

namespace {

// Checks the simulated TV set by giving eight-byte command frames to TvModel::handle and comparing
// the reply, its kind, the change text, the log line and the state left behind. A default TvModel
// starts in standby, where the commands tried here are refused, so tests about other behaviour
// first send the power-on frame through this helper. It returns a separate model by value, so no
// state is shared between tests. The last test bypasses the model and compares parseCommand with a
// frame list built here by hand.
TvModel poweredOn()
{
  TvModel model;
  model.handle("POWR1   ");
  return model;
}

// leftJustified only adds spaces and never cuts, so "MUTE1" becomes "MUTE1   " while text that is
// already too long would stay too long.
QByteArray padded(const QByteArray& text)
{
  return text.leftJustified(tvsim::kFrameLength, ' ');
}

// Every frame the set accepts, written out from the command list rather than from
// the parser, so that the parser can be checked against it.
QSet<QByteArray> acceptedFrames()
{
  // The set ends up with 5104 frames: 19 fixed ones, 6 sleep timer, 8 AV mode, 10 screen size, 61
  // volume and 5 times 1000 channel frames.
  QSet<QByteArray> frames;
  // The second digit of an input frame is one less than the input number, as in INP43 for input 4.
  // INP3 is the exception and carries no second digit.
  for (const char* text : {"POWR1", "POWR0", "ITVD", "LINK", "CHUP", "CHDW", "ACSU1", "ACSU2", "IDEG", "ACHA", "MUTE1",
                           "MUTE2", "INP10", "INP21", "INP3", "INP43", "INP54", "INP65", "VOLM??"})
    frames.insert(padded(text));
  for (int i = 0; i <= 5; ++i)
    frames.insert(padded("OFTM" + QByteArray::number(i)));
  for (int i = 0; i <= 7; ++i)
    frames.insert(padded("AVMD" + QByteArray::number(i)));
  for (int i = 0; i <= 9; ++i)
    frames.insert(padded("WIDE" + QByteArray::number(i)));
  // Volumes take exactly two digits, so 7 is listed as VOLM07 and never as VOLM7.
  for (int i = 0; i <= 60; ++i)
    frames.insert(padded("VOLM" + QByteArray::number(i).rightJustified(2, '0')));
  for (const char* prefix : {"CAIR", "CATV", "CBSD", "CCSD", "CTBD"}) {
    // Four prefix letters, three digits and one space already make eight bytes, so padded() is not
    // needed: 5 gives "CTBD005 ".
    for (int i = 0; i <= 999; ++i)
      frames.insert(prefix + QByteArray::number(i).rightJustified(3, '0') + ' ');
  }
  return frames;
}

// One frame of every kind that needs the set to be on.
const QList<QByteArray> kPoweredCommands = {
    "ITVD    ", "LINK    ", "CHUP    ", "CHDW    ", "ACSU1   ", "ACSU2   ", "IDEG    ", "ACHA    ", "MUTE1   ",
    "MUTE2   ", "INP10   ", "INP21   ", "INP3    ", "INP43   ", "INP54   ", "INP65   ", "OFTM3   ", "VOLM??  ",
    "VOLM07  ", "AVMD0   ", "WIDE9   ", "CAIR001 ", "CATV012 ", "CBSD101 ", "CCSD055 ", "CTBD005 ",
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without that ending then runs once for each row.
class TvModelTest : public QObject {
  Q_OBJECT

private slots:
  void commands_data();
  void commands();
  void volumeIsKeptAndReported();
  void channelStepsWrapAround();
  void broadcastSwitchingCyclesBandsAndRemembersChannels();
  void channelCommandsBringTheTuner_data();
  void channelCommandsBringTheTuner();
  void audioSwitchingCycles();
  void standbyRefusesAllButPower_data();
  void standbyRefusesAllButPower();
  void powerCycleKeepsSettings();
  void refusesBadFrames_data();
  void refusesBadFrames();
  void acceptsExactlyTheCommandSet();
};

void TvModelTest::commands_data()
{
  QTest::addColumn<QByteArray>("frame");
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("change");

  // The frame doubles as the row name, so a failure shows which command went wrong. Frames must
  // therefore stay distinct in this table.
  auto row = [](const char* frame, const char* reply, const char* change) {
    QTest::newRow(frame) << QByteArray(frame) << QByteArray(reply) << QString::fromLatin1(change);
  };
  // Each row starts from a set that was just switched on.
  row("POWR1   ", "OK", "power on (unchanged)");
  row("POWR0   ", "OK", "standby");
  row("ITVD    ", "OK", "input TV (unchanged)");
  row("LINK    ", "OK", "input i.LINK");
  row("INP10   ", "OK", "input 1");
  row("INP21   ", "OK", "input 2");
  row("INP3    ", "OK", "input 3");
  row("INP43   ", "OK", "input 4");
  row("INP54   ", "OK", "input 5");
  row("INP65   ", "OK", "input 6");
  // A fresh set is on terrestrial digital channel 1, so a step up gives 002 and a step down gives
  // 000, which is a valid channel.
  row("CHUP    ", "OK", "channel terrestrial digital 002");
  row("CHDW    ", "OK", "channel terrestrial digital 000");
  row("IDEG    ", "OK", "channel terrestrial analogue 001");
  row("ACSU1   ", "OK", "surround on");
  row("ACSU2   ", "OK", "surround off (unchanged)");
  row("ACHA    ", "OK", "audio sub");
  row("MUTE1   ", "OK", "mute on");
  row("MUTE2   ", "OK", "mute off (unchanged)");
  row("OFTM0   ", "OK", "sleep timer off (unchanged)");
  row("OFTM1   ", "OK", "sleep timer 0:30");
  row("OFTM2   ", "OK", "sleep timer 1:00");
  row("OFTM3   ", "OK", "sleep timer 1:30");
  row("OFTM4   ", "OK", "sleep timer 2:00");
  row("OFTM5   ", "OK", "sleep timer 2:30");
  // This is the one row whose reply is a value. It also pins the starting volume of 20, which the
  // unchanged VOLM20 row relies on.
  row("VOLM??  ", "20", "volume is 20");
  row("VOLM00  ", "OK", "volume 0");
  row("VOLM07  ", "OK", "volume 7");
  row("VOLM20  ", "OK", "volume 20 (unchanged)");
  row("VOLM60  ", "OK", "volume 60");
  row("AVMD0   ", "OK", "AV mode 0");
  row("AVMD7   ", "OK", "AV mode 7");
  row("WIDE0   ", "OK", "screen size 0");
  row("WIDE9   ", "OK", "screen size 9");
  row("CAIR000 ", "OK", "channel terrestrial analogue 000");
  row("CATV012 ", "OK", "channel cable 012");
  row("CBSD101 ", "OK", "channel BS digital 101");
  row("CCSD055 ", "OK", "channel CS digital 055");
  row("CTBD005 ", "OK", "channel terrestrial digital 005");
  row("CTBD999 ", "OK", "channel terrestrial digital 999");
}

void TvModelTest::commands()
{
  QFETCH(QByteArray, frame);
  QFETCH(QByteArray, reply);
  QFETCH(QString, change);

  TvModel model = poweredOn();
  const tvsim::Response response = model.handle(frame);
  QCOMPARE(response.reply, reply);
  // The table holds no refused frames, so a reply other than OK has to be a value. A row expecting
  // ERR would need its own column for the kind.
  QCOMPARE(response.kind, reply == "OK" ? ReplyKind::Ok : ReplyKind::Value);
  QCOMPARE(response.change, change);
  // The log keeps the frame's padding: four spaces of "LINK    " come before the separator's own
  // space.
  QCOMPARE(response.logLine, QString::fromLatin1(frame) + QStringLiteral(" -> ") + change);
}

void TvModelTest::volumeIsKeptAndReported()
{
  TvModel model = poweredOn();
  QCOMPARE(model.handle("VOLM07  ").reply, QByteArray("OK"));
  // The volume is set with two digits but reported without a leading zero, so VOLM07 reads back as
  // 7.
  QCOMPARE(model.handle("VOLM??  ").reply, QByteArray("7"));
  QCOMPARE(model.handle("VOLM61  ").reply, QByteArray("ERR"));
  // The refused 61 must be neither stored nor cut down to 60.
  QCOMPARE(model.handle("VOLM??  ").reply, QByteArray("7"));
  model.handle("VOLM60  ");
  // Muting is kept apart from the volume, so the query still reports 60 while the sound is off.
  model.handle("MUTE1   ");
  QCOMPARE(model.handle("VOLM??  ").reply, QByteArray("60"));
  model.handle("VOLM00  ");
  QCOMPARE(model.handle("VOLM??  ").reply, QByteArray("0"));
}

void TvModelTest::channelStepsWrapAround()
{
  TvModel model = poweredOn();
  // Channels run from 0 to 999 as a ring: one step up from 999 gives 0, and one step down returns
  // to 999. Wrapping must not spill into the next band.
  model.handle("CTBD999 ");
  model.handle("CHUP    ");
  QCOMPARE(model.state().channel(), 0);
  model.handle("CHDW    ");
  QCOMPARE(model.state().channel(), 999);
  QCOMPARE(model.state().band, Band::TerrestrialDigital);
}

void TvModelTest::broadcastSwitchingCyclesBandsAndRemembersChannels()
{
  TvModel model = poweredOn();
  model.handle("CBSD101 ");
  // This command comes last because it decides where the cycle starts. The BS digital channel set
  // before it has to survive the change of band.
  model.handle("CTBD005 ");
  // Each band holds its own channel. The two set above return as 101 and 5, the others show their
  // initial 1, and the fifth step is back at the starting band.
  const QList<QPair<Band, int>> expected = {
      {Band::TerrestrialAnalogue, 1}, {Band::Cable, 1}, {Band::BsDigital, 101}, {Band::CsDigital, 1},
      {Band::TerrestrialDigital, 5},
  };
  for (const auto& [band, channel] : expected) {
    QCOMPARE(model.handle("IDEG    ").reply, QByteArray("OK"));
    QCOMPARE(model.state().band, band);
    QCOMPARE(model.state().channel(), channel);
  }
}

void TvModelTest::channelCommandsBringTheTuner_data()
{
  QTest::addColumn<QByteArray>("frame");
  QTest::newRow("channel up") << QByteArray("CHUP    ");
  QTest::newRow("channel down") << QByteArray("CHDW    ");
  QTest::newRow("broadcast switching") << QByteArray("IDEG    ");
  QTest::newRow("direct channel") << QByteArray("CATV012 ");
}

void TvModelTest::channelCommandsBringTheTuner()
{
  QFETCH(QByteArray, frame);
  TvModel model = poweredOn();
  // The set has to leave the tuner first. On the TV input the command would have no input change
  // to report.
  model.handle("INP21   ");
  const tvsim::Response response = model.handle(frame);
  QCOMPARE(model.state().input, Input::Tv);
  QVERIFY2(response.change.endsWith(QStringLiteral(", input TV")), qPrintable(response.change));
}

void TvModelTest::audioSwitchingCycles()
{
  TvModel model = poweredOn();
  // The cycle starts from Main, so the third step shows that it closes.
  for (const AudioChannel expected : {AudioChannel::Sub, AudioChannel::MainAndSub, AudioChannel::Main}) {
    model.handle("ACHA    ");
    QCOMPARE(model.state().audio, expected);
  }
}

void TvModelTest::standbyRefusesAllButPower_data()
{
  QTest::addColumn<QByteArray>("frame");
  for (const QByteArray& frame : kPoweredCommands)
    QTest::newRow(frame.constData()) << frame;
}

void TvModelTest::standbyRefusesAllButPower()
{
  QFETCH(QByteArray, frame);
  // Deliberately not poweredOn(): the set must still be in standby here.
  TvModel model;
  const tvsim::Response response = model.handle(frame);
  QCOMPARE(response.reply, QByteArray("ERR"));
  QCOMPARE(response.kind, ReplyKind::Error);
  // The text tells a well-formed command refused in standby from a malformed one, which gives the
  // same ERR reply.
  QCOMPARE(response.change, QStringLiteral("ERR: in standby"));
  QCOMPARE(model.state(), TvState{});
}

void TvModelTest::powerCycleKeepsSettings()
{
  TvModel model;
  QCOMPARE(model.handle("POWR0   ").change, QStringLiteral("standby (unchanged)"));
  model.handle("POWR1   ");
  model.handle("VOLM33  ");
  model.handle("MUTE1   ");
  model.handle("INP43   ");

  QCOMPARE(model.handle("POWR0   ").reply, QByteArray("OK"));
  QCOMPARE(model.state().power, Power::Standby);
  QCOMPARE(model.handle("VOLM??  ").reply, QByteArray("ERR"));
  // If this were carried out in standby, the muted check after power-on would fail.
  QCOMPARE(model.handle("MUTE2   ").reply, QByteArray("ERR"));

  QCOMPARE(model.handle("POWR1   ").reply, QByteArray("OK"));
  QCOMPARE(model.handle("VOLM??  ").reply, QByteArray("33"));
  QVERIFY(model.state().muted);
  QCOMPARE(model.state().input, Input::External4);
}

void TvModelTest::refusesBadFrames_data()
{
  QTest::addColumn<QByteArray>("frame");
  QTest::addColumn<QString>("logLine"); // empty: not checked

  // Rows without a log line check only the refusal and the unchanged state.
  auto row = [](const char* name, const QByteArray& frame, const char* logLine = "") {
    QTest::newRow(name) << frame << QString::fromLatin1(logLine);
  };
  row("empty", "", "(empty) -> ERR: not 8 characters (0)");
  row("too short", "MUTE1", "MUTE1 -> ERR: not 8 characters (5)");
  row("one trailing space missing", "MUTE1  ");
  row("one space too many", "MUTE1    ", "MUTE1     -> ERR: not 8 characters (9)");
  row("lowercase", "mute1   ", "mute1    -> ERR: unknown command");
  row("volume above 60", "VOLM61  ");
  row("volume 99", "VOLM99  ");
  row("volume with one digit", "VOLM6   ");
  row("volume with three digits", "VOLM060 ");
  row("volume padded with space", "VOLM 6  ");
  // The slash and the colon sit directly below 0 and above 9 in ASCII, so these two rows catch a
  // digit range that is off by one at either end.
  row("character below the digits", "VOLM/0  ");
  row("character above the digits", "VOLM0:  ");
  row("half a volume query", "VOLM?   ");
  row("channel with two digits", "CTBD05  ");
  // This frame has the right length, so only a check that the eighth byte is a space can refuse
  // it.
  row("channel with four digits", "CTBD0055");
  // A general number conversion would take "-05", so the three places have to be checked as
  // digits.
  row("channel with a sign", "CTBD-05 ");
  row("unknown channel prefix", "CXYZ005 ");
  row("AV mode 8", "AVMD8   ");
  row("screen size letter", "WIDEA   ");
  row("sleep timer 6", "OFTM6   ");
  row("input 1 with wrong digit", "INP11   ");
  row("input 2 without its digit", "INP2    ");
  row("input 3 with a digit", "INP30   ");
  row("power 2", "POWR2   ");
  row("trailing tab", "MUTE1\t  ");
  row("embedded CR", "MUTE1\r  ");
  // The explicit size is needed because a plain literal would end at its first NUL. Eight of them
  // pass the length check and fail as an unknown command.
  row("NUL bytes", QByteArray(8, '\0'), "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00 -> ERR: unknown command");
  row("high bytes", QByteArray(8, '\xff'));
  // The backslash is escaped itself, so a literal backslash in a frame cannot be mistaken for the
  // start of an escaped byte in the log.
  row("backslash is escaped", "MUTE\\   ", "MUTE\\x5c    -> ERR: unknown command");
  row("long garbage", QByteArray(100, 'x'),
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (100 bytes) -> ERR: not 8 characters (100)");
}

void TvModelTest::refusesBadFrames()
{
  QFETCH(QByteArray, frame);
  QFETCH(QString, logLine);

  // With the set on, a refusal must come from the frame and not from standby.
  TvModel model = poweredOn();
  const TvState before = model.state();
  const tvsim::Response response = model.handle(frame);
  QCOMPARE(response.reply, QByteArray("ERR"));
  QCOMPARE(response.kind, ReplyKind::Error);
  QCOMPARE(model.state(), before);
  if (!logLine.isEmpty())
    QCOMPARE(response.logLine, logLine);
}

// Changing any one byte of a known command to any other value must give exactly
// the frames in the command list: the parser may be neither stricter nor looser.
void TvModelTest::acceptsExactlyTheCommandSet()
{
  const QSet<QByteArray> accepted = acceptedFrames();
  for (const QByteArray& frame : accepted)
    QVERIFY2(tvsim::parseCommand(frame).has_value(), frame.constData());

  // The power frames are added because kPoweredCommands leaves them out. The 28 seeds, 8 positions
  // and 256 byte values make 57344 checks.
  const QList<QByteArray> seeds = kPoweredCommands + QList<QByteArray>{"POWR1   ", "POWR0   "};
  for (const QByteArray& seed : seeds) {
    for (qsizetype position = 0; position < seed.size(); ++position) {
      // The counter is an int because a char could not reach 256 to end the loop.
      for (int byte = 0; byte < 256; ++byte) {
        QByteArray frame = seed;
        frame[position] = static_cast<char>(byte);
        // Some changes give another valid frame, so the list decides: in "VOLM07  " a first digit
        // of 5 gives the valid 57, while 6 gives 67, which must be refused.
        if (tvsim::parseCommand(frame).has_value() != accepted.contains(frame))
          QFAIL(qPrintable(QStringLiteral("wrong verdict for ") + tvsim::describeFrame(frame)));
      }
    }
  }
}

// The tests need no window system, so they run on a core application without the GUI.
QTEST_GUILESS_MAIN(TvModelTest)
#include "tst_tvmodel.moc"
