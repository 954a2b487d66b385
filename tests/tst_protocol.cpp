// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The protocol's own functions, with no window and no event loop: the cells
// of every command index, how text fills the cells, what a reply means, and
// which texts count as numbers. The window's tests (tst_commands,
// tst_replies) check the same rows for what goes on the line and is shown.

#include "Commands.h"
#include "Messages.h"
#include "Numbers.h"
#include "Protocol.h"
#include "Replies.h"
#include "support/CommandRows.h"
#include "support/ReplyRows.h"

#include <QtTest>

using telvaro::CommandCells;

namespace {

QString joined(const CommandCells& cells)
{
  return QStringList(cells.begin(), cells.end()).join(QString());
}

} // namespace

class tst_protocol : public QObject {
  Q_OBJECT

private slots:
  void fixedCommand_data();
  void fixedCommand();
  void composedCommand_data();
  void composedCommand();
  void splitCharsLeavesCellsBeyondTextEmpty_data();
  void splitCharsLeavesCellsBeyondTextEmpty();
  void classifyReply_data();
  void classifyReply();
  void isNumeric_data();
  void isNumeric();
  void bareRefusal_data();
  void bareRefusal();
  void resendRule_data();
  void resendRule();
  void everyMessageHasItsLine();
};

void tst_protocol::fixedCommand_data()
{
  AddFixedCommandRows();
}

void tst_protocol::fixedCommand()
{
  QFETCH(int, index);
  QFETCH(QString, text);
  // Values a fixed command must not carry, so that a leak shows.
  QCOMPARE(joined(telvaro::ComposeCommand(index, 3, 999, 55)), text);
}

void tst_protocol::composedCommand_data()
{
  AddComposedCommandRows();
}

void tst_protocol::composedCommand()
{
  QFETCH(int, index);
  QFETCH(int, band);
  QFETCH(int, channel);
  QFETCH(int, volume);
  QFETCH(QString, text);
  QCOMPARE(joined(telvaro::ComposeCommand(index, band, static_cast<std::int16_t>(channel),
                                          static_cast<std::int16_t>(volume))),
           text);
}

void tst_protocol::splitCharsLeavesCellsBeyondTextEmpty_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("cells"); // the eight cells, separated by '|'

  QTest::newRow("three characters") << QStringLiteral("CHU") << QStringLiteral("C|H|U|||||");
  QTest::newRow("empty text") << QString() << QStringLiteral("|||||||");
  QTest::newRow("longer than eight") << QStringLiteral("ABCDEFGHIJ") << QStringLiteral("A|B|C|D|E|F|G|H");
}

void tst_protocol::splitCharsLeavesCellsBeyondTextEmpty()
{
  QFETCH(QString, text);
  QFETCH(QString, cells);
  // Filled beforehand, so a cell that is skipped instead of emptied shows.
  CommandCells actual;
  actual.fill(QStringLiteral("#"));

  telvaro::SplitChars(actual, text);

  QCOMPARE(QStringList(actual.begin(), actual.end()), cells.split(QLatin1Char('|')));
}

void tst_protocol::classifyReply_data()
{
  AddReplyRows();
}

void tst_protocol::classifyReply()
{
  QFETCH(QString, reply);
  QFETCH(bool, positive);
  QFETCH(QString, lastReply);
  const telvaro::Reply classified = telvaro::ClassifyReply(reply + QStringLiteral("\r"));
  QCOMPARE(classified.positive, positive);
  QCOMPARE(classified.payload, lastReply);
}

void tst_protocol::isNumeric_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("numeric");

  QTest::newRow("blanks around") << QStringLiteral(" 20 ") << true;
  QTest::newRow("negative decimal") << QStringLiteral("-3.5") << true;
  QTest::newRow("plus sign") << QStringLiteral("+7") << true;
  QTest::newRow("point without fraction") << QStringLiteral("3.") << true;
  QTest::newRow("point without integer part") << QStringLiteral(".5") << true;
  QTest::newRow("two points") << QStringLiteral("1.2.3") << false;
  QTest::newRow("point alone") << QStringLiteral(".") << false;
  QTest::newRow("sign alone") << QStringLiteral("-") << false;
  QTest::newRow("empty") << QString() << false;
  QTest::newRow("blanks only") << QStringLiteral("  ") << false;
  QTest::newRow("trailing letter") << QStringLiteral("12a") << false;
  QTest::newRow("blank between digits") << QStringLiteral("1 2") << false;
  QTest::newRow("two signs") << QStringLiteral("+-3") << false;
}

void tst_protocol::isNumeric()
{
  QFETCH(QString, text);
  QFETCH(bool, numeric);
  QCOMPARE(telvaro::IsNumeric(text), numeric);
}

void tst_protocol::bareRefusal_data()
{
  QTest::addColumn<QString>("reply");
  QTest::addColumn<bool>("bare");
  QTest::newRow("ERR alone") << QStringLiteral("ERR") << true;
  QTest::newRow("payload then ERR") << QStringLiteral("12ERR") << false;
  QTest::newRow("OK") << QStringLiteral("OK") << false;
  QTest::newRow("text that is no reply") << QStringLiteral("$GPGGA,123519") << false;
  QTest::newRow("a volume") << QStringLiteral("20") << false;
}

// The set's own refusal, as a set in standby answers the volume check,
// told apart from every other negative reply by the classifier alone.
void tst_protocol::bareRefusal()
{
  QFETCH(QString, reply);
  QFETCH(bool, bare);
  QCOMPARE(telvaro::ClassifyReply(reply + QStringLiteral("\r")).bareRefusal(), bare);
}

void tst_protocol::resendRule_data()
{
  QTest::addColumn<int>("resends");
  QTest::addColumn<int>("transmissions"); // of a frame never answered
  QTest::addColumn<int>("longestMs");
  QTest::newRow("the window's") << int{telvaro::kMaxResends} << 4 << 4 * telvaro::kReplyTimeoutMs;
  QTest::newRow("none") << 0 << 1 << telvaro::kReplyTimeoutMs;
  QTest::newRow("the most telvaroctl takes") << 255 << 256 << 256 * telvaro::kReplyTimeoutMs;
}

void tst_protocol::resendRule()
{
  QFETCH(int, resends);
  QFETCH(int, transmissions);
  QFETCH(int, longestMs);
  const telvaro::ResendRule rule{std::chrono::milliseconds(telvaro::kReplyTimeoutMs), resends};
  // Sent, then resent while the rule allows: the count a program reaches.
  int sent = 1;
  while (rule.resendAfter(sent - 1))
    ++sent;
  QCOMPARE(sent, transmissions);
  QCOMPARE(rule.transmissions(), transmissions);
  QCOMPARE(rule.longestWait(), std::chrono::milliseconds(longestMs));
  QCOMPARE(telvaro::ResendRule{}.resends, int{telvaro::kMaxResends});
}

// One table holds the dialog and the one line of each message: every code
// has both, and no two line errors read alike.
void tst_protocol::everyMessageHasItsLine()
{
  using telvaro::errors::MessageCode;
  QStringList lineErrors;
  for (int code = telvaro::errors::kFirstCode; code <= telvaro::errors::kLastCode; ++code) {
    const auto m = static_cast<MessageCode>(code);
    QVERIFY2(!telvaro::errors::CommErrorSummary(m).isEmpty(), qPrintable(QString::number(code)));
    QVERIFY(!telvaro::errors::CommErrorText(m).isEmpty());
    if (code >= int(MessageCode::Break) && code <= int(MessageCode::OtherLineError))
      lineErrors << telvaro::errors::CommErrorSummary(m);
  }
  lineErrors.removeDuplicates();
  QCOMPARE(lineErrors.size(), int(MessageCode::OtherLineError) - int(MessageCode::Break) + 1);
  QCOMPARE(telvaro::errors::CommErrorSummary(MessageCode::Framing), QStringLiteral("framing error"));
  QVERIFY(telvaro::errors::CommErrorSummary(static_cast<MessageCode>(99)).isEmpty());
}

QTEST_GUILESS_MAIN(tst_protocol)
#include "tst_protocol.moc"
