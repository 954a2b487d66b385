// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The protocol's own functions, with no window and no event loop: the cells
// of every command index, how text fills the cells, what a reply means, and
// which texts count as numbers. The window's tests (tst_commands,
// tst_replies) check the same rows for what goes on the line and is shown.

#include "Commands.h"
#include "Numbers.h"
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

QTEST_GUILESS_MAIN(tst_protocol)
#include "tst_protocol.moc"
