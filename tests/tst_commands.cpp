// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The command catalogue and encoder, driven through the real window: every
// index becomes its eight characters on the wire and in the Send Message box,
// composed commands take the current band, channel and volume, and the resend
// repeats the last frame as it was written.

#include "app/MainWindow.h"
#include "commands/Commands.h"
#include "support/ButtonCommands.h"
#include "support/Dialogs.h"
#include "support/FakeCommControl.h"
#include "support/FakeWindow.h"

#include <QtTest>

#include <memory>

using telvaro::CommandCells;

namespace {

constexpr int kPort = 3;

} // namespace

class tst_commands : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();

  void fixedCommand_data();
  void fixedCommand();
  void composedCommand_data();
  void composedCommand();
  void resendRepeatsComposedFrameAsWritten();
  void newCommandResetsRetryCountBeforeWriting();
  void newCommandResetsRetryCountWhenFrameFails_data();
  void newCommandResetsRetryCountWhenFrameFails();
  void splitCharsLeavesCellsBeyondTextEmpty_data();
  void splitCharsLeavesCellsBeyondTextEmpty();

private:
  // Sends one command and returns what went on the line for it.
  QString send(int index);

  std::unique_ptr<FakeWindow> m_w;
};

void tst_commands::init()
{
  // The startup scan found no port; the one the operator commits opens.
  m_w = std::make_unique<FakeWindow>(WindowOptions{.usablePorts = {},
                                                   .usableAfterStartup = QSet<int>{kPort},
                                                   .programFolder = qEnvironmentVariable("TELVARO_BIN_DIR"),
                                                   .committedPort = kPort,
                                                   .tickByHand = false});
  QCOMPARE(m_w->comm.commPort(), kPort);
  m_w->comm.written.clear();
  m_w->comm.writes.clear();
}

void tst_commands::cleanup()
{
  m_w.reset();
}

QString tst_commands::send(int index)
{
  m_w->comm.written.clear();
  m_w->form->commands().SendCommand(index);
  return m_w->comm.written;
}

void tst_commands::fixedCommand_data()
{
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("text");

  for (std::size_t i = 0; i < kButtonCommands.size(); ++i)
    QTest::addRow("%zu %s", i, kButtonCommands[i].function)
        << static_cast<int>(i) << QString::fromLatin1(kButtonCommands[i].text);
  QTest::newRow("41 volume read-back") << 41 << QStringLiteral("VOLM??  ");
  QTest::newRow("50 AV mode 0") << 50 << QStringLiteral("AVMD0   ");
  QTest::newRow("51 AV mode 1") << 51 << QStringLiteral("AVMD1   ");
  QTest::newRow("52 AV mode 2") << 52 << QStringLiteral("AVMD2   ");
  QTest::newRow("53 AV mode 3") << 53 << QStringLiteral("AVMD3   ");
  QTest::newRow("54 AV mode 4") << 54 << QStringLiteral("AVMD4   ");
  QTest::newRow("55 AV mode 5") << 55 << QStringLiteral("AVMD5   ");
  QTest::newRow("56 AV mode 6") << 56 << QStringLiteral("AVMD6   ");
  QTest::newRow("57 AV mode 7") << 57 << QStringLiteral("AVMD7   ");
  QTest::newRow("60 screen size 0") << 60 << QStringLiteral("WIDE0   ");
  QTest::newRow("61 screen size 1") << 61 << QStringLiteral("WIDE1   ");
  QTest::newRow("62 screen size 2") << 62 << QStringLiteral("WIDE2   ");
  QTest::newRow("63 screen size 3") << 63 << QStringLiteral("WIDE3   ");
  QTest::newRow("64 screen size 4") << 64 << QStringLiteral("WIDE4   ");
  QTest::newRow("65 screen size 5") << 65 << QStringLiteral("WIDE5   ");
  QTest::newRow("66 screen size 6") << 66 << QStringLiteral("WIDE6   ");
  QTest::newRow("67 screen size 7") << 67 << QStringLiteral("WIDE7   ");
  QTest::newRow("68 screen size 8") << 68 << QStringLiteral("WIDE8   ");
  QTest::newRow("69 screen size 9") << 69 << QStringLiteral("WIDE9   ");
}

void tst_commands::fixedCommand()
{
  QFETCH(int, index);
  QFETCH(QString, text);
  QCOMPARE(text.size(), 8);
  m_w->form->engine().restoreResends(2);

  QCOMPARE(send(index), text + QStringLiteral("\r"));
  // One write request per cell, then the carriage return on its own.
  QCOMPARE(m_w->comm.writes.size(), 9);
  QCOMPARE(m_w->comm.writes.last(), QStringLiteral("\r"));
  QCOMPARE(m_w->form->ui.txtSendMsg->text(), text);
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{0});
}

void tst_commands::composedCommand_data()
{
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("band");
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("volume");
  QTest::addColumn<QString>("text");

  // The value that the command does not carry is set to something that
  // would show if it leaked into the cells.
  QTest::newRow("channel 0 band 3") << 30 << 3 << 0 << 55 << QStringLiteral("CBSD000 ");
  QTest::newRow("channel 999 band 3") << 30 << 3 << 999 << 55 << QStringLiteral("CBSD999 ");
  QTest::newRow("channel 20 band 1") << 30 << 1 << 20 << 55 << QStringLiteral("CAIR020 ");
  QTest::newRow("channel 5 band 6") << 30 << 6 << 5 << 55 << QStringLiteral("CTBD005 ");
  QTest::newRow("channel 13 band 2") << 30 << 2 << 13 << 55 << QStringLiteral("CATV013 ");
  QTest::newRow("channel 100 band 4") << 30 << 4 << 100 << 55 << QStringLiteral("CCSD100 ");
  QTest::newRow("channel 100 band 5") << 30 << 5 << 100 << 55 << QStringLiteral("CCSD100 ");
  QTest::newRow("volume 0") << 40 << 3 << 999 << 0 << QStringLiteral("VOLM00  ");
  QTest::newRow("volume 7") << 40 << 3 << 999 << 7 << QStringLiteral("VOLM07  ");
  QTest::newRow("volume 60") << 40 << 3 << 999 << 60 << QStringLiteral("VOLM60  ");
}

void tst_commands::composedCommand()
{
  QFETCH(int, index);
  QFETCH(int, band);
  QFETCH(int, channel);
  QFETCH(int, volume);
  QFETCH(QString, text);
  m_w->form->entry().RestoreTuning(
      {.Band = band, .Channel = static_cast<std::int16_t>(channel), .Volume = static_cast<std::int16_t>(volume)});
  m_w->form->engine().restoreResends(1);

  QCOMPARE(send(index), text + QStringLiteral("\r"));
  QCOMPARE(m_w->form->ui.txtSendMsg->text(), text);
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{0});
}

void tst_commands::resendRepeatsComposedFrameAsWritten()
{
  RestoreTuning(m_w->form->entry(), [](telvaro::Tuning& t) {
    t.Band = 1;
    t.Channel = 20;
  });
  QCOMPARE(send(telvaro::CmdChannel), QStringLiteral("CAIR020 \r"));

  // The operator has moved on; a resend still repeats what went out.
  RestoreTuning(m_w->form->entry(), [](telvaro::Tuning& t) {
    t.Band = 3;
    t.Channel = 21;
  });
  QCOMPARE(send(telvaro::CmdResend), QStringLiteral("CAIR020 \r"));
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{1});
  QCOMPARE(m_w->form->ui.txtSendMsg->text(), QStringLiteral("CAIR020 "));
  QCOMPARE(send(telvaro::CmdResend), QStringLiteral("CAIR020 \r"));
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{2});

  // A fresh command starts the count again and becomes the one resent.
  QCOMPARE(send(telvaro::CmdChannel), QStringLiteral("CBSD021 \r"));
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{0});
  RestoreTuning(m_w->form->entry(), [&](telvaro::Tuning& t) { t.Volume = 7; });
  QCOMPARE(send(telvaro::CmdVolume), QStringLiteral("VOLM07  \r"));
  RestoreTuning(m_w->form->entry(), [&](telvaro::Tuning& t) { t.Volume = 8; });
  QCOMPARE(send(telvaro::CmdResend), QStringLiteral("VOLM07  \r"));
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{1});
}

void tst_commands::newCommandResetsRetryCountBeforeWriting()
{
  m_w->form->engine().restoreResends(3);
  QList<int> countsAtWrite;
  m_w->comm.onWrite = [&] { countsAtWrite << m_w->form->engine().resends(); };

  m_w->form->commands().SendCommand(10);

  QCOMPARE(countsAtWrite, QList<int>(9, 0));
}

void tst_commands::newCommandResetsRetryCountWhenFrameFails_data()
{
  QTest::addColumn<bool>("portOpens");
  QTest::addColumn<int>("failWriteAfter");
  QTest::addColumn<QString>("written");

  QTest::newRow("port does not open") << false << -1 << QString();
  QTest::newRow("write fails after three cells") << true << 3 << QStringLiteral("MUT");
  QTest::newRow("written whole") << true << -1 << QStringLiteral("MUTE1   \r");
}

void tst_commands::newCommandResetsRetryCountWhenFrameFails()
{
  QFETCH(bool, portOpens);
  QFETCH(int, failWriteAfter);
  QFETCH(QString, written);
  if (!portOpens)
    m_w->comm.heldPorts = {kPort};
  m_w->comm.failWriteAfter = failWriteAfter;
  m_w->form->engine().restoreResends(2);
  QSignalSpy sent(&m_w->form->commands(), &telvaro::CommandSender::FrameSent);

  QCOMPARE(send(10), written);
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{0});
  // The link is told once, and whether the frame went out whole.
  QCOMPARE(sent.count(), 1);
  QCOMPARE(sent.first().first().toBool(), written.endsWith(QLatin1Char('\r')));
}

void tst_commands::splitCharsLeavesCellsBeyondTextEmpty_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("cells"); // the eight cells, separated by '|'

  QTest::newRow("three characters") << QStringLiteral("CHU") << QStringLiteral("C|H|U|||||");
  QTest::newRow("empty text") << QString() << QStringLiteral("|||||||");
  QTest::newRow("longer than eight") << QStringLiteral("ABCDEFGHIJ") << QStringLiteral("A|B|C|D|E|F|G|H");
}

void tst_commands::splitCharsLeavesCellsBeyondTextEmpty()
{
  QFETCH(QString, text);
  QFETCH(QString, cells);
  // Filled beforehand, so a cell that is skipped instead of emptied shows.
  CommandCells actual;
  actual.fill(QStringLiteral("#"));

  telvaro::SplitChars(actual, text);

  QCOMPARE(QStringList(actual.begin(), actual.end()), cells.split(QLatin1Char('|')));
}

QTEST_MAIN(tst_commands)
#include "tst_commands.moc"
