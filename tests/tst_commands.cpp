// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The command catalogue and encoder, driven through the real window: every
// index becomes its eight characters on the wire and in the Send Message box,
// composed commands take the current band, channel and volume, and the resend
// repeats the last frame as it was written.

#include "Commands.h"
#include "MainWindow.h"
#include "support/CommandRows.h"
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
  AddFixedCommandRows();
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
  AddComposedCommandRows();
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
  QVERIFY(sent.isValid());

  QCOMPARE(send(10), written);
  QCOMPARE(m_w->form->engine().resends(), std::uint8_t{0});
  // The link is told once, and whether the frame went out whole.
  QCOMPARE(sent.count(), 1);
  QCOMPARE(sent.first().first().toBool(), written.endsWith(QLatin1Char('\r')));
}

QTEST_MAIN(tst_commands)
#include "tst_commands.moc"
