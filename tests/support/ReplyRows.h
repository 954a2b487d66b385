// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The television's replies and what they mean, as Qt Test rows for both the
// classifier's own test and the window's: "reply" (as received, without the
// final carriage return), "positive", "lastReply" (the payload kept) and
// "shown" (the Rcv Message box afterwards, when it held "previous" before).

#include <QtTest>

inline void AddReplyRows()
{
  QTest::addColumn<QString>("reply"); // as received, without the final carriage return
  QTest::addColumn<bool>("positive");
  QTest::addColumn<QString>("lastReply");
  QTest::addColumn<QString>("shown"); // txtRcvMsg afterwards; it held "previous" before

  const QString previous = QStringLiteral("previous");
  QTest::newRow("OK") << QStringLiteral("OK") << true << QStringLiteral("OK") << QStringLiteral("OK");
  QTest::newRow("ERR") << QStringLiteral("ERR") << false << QStringLiteral("ERR") << QStringLiteral("ERR");
  QTest::newRow("bare number") << QStringLiteral("10") << true << QStringLiteral("10") << QStringLiteral("10");
  QTest::newRow("payload then OK") << QStringLiteral("xxOK") << true << QStringLiteral("xx") << QStringLiteral("xx");
  QTest::newRow("payload then ERR") << QStringLiteral("12ERR") << false << QStringLiteral("12") << QStringLiteral("12");
  QTest::newRow("OK as payload of OK") << QStringLiteral("OKOK") << true << QStringLiteral("OK")
                                       << QStringLiteral("OK");
  QTest::newRow("lower-case ok") << QStringLiteral("ok") << false << QStringLiteral("ok") << QStringLiteral("ok");
  QTest::newRow("OK with trailing blanks")
      << QStringLiteral("OK  ") << false << QStringLiteral("OK  ") << QStringLiteral("OK  ");
  QTest::newRow("unexpected word") << QStringLiteral("ABC") << false << QStringLiteral("ABC") << QStringLiteral("ABC");
  // An empty payload leaves the box showing the reply before it.
  QTest::newRow("lone carriage return") << QString() << false << QString() << previous;
  QTest::newRow("carriage return inside OK")
      << QStringLiteral("O\rK") << true << QStringLiteral("OK") << QStringLiteral("OK");
  // Two replies collected together: the second decides, the first is payload.
  QTest::newRow("OK and ERR together") << QStringLiteral("OK\rERR") << false << QStringLiteral("OK")
                                       << QStringLiteral("OK");
  QTest::newRow("number with blanks") << QStringLiteral(" 20 ") << true << QStringLiteral(" 20 ")
                                      << QStringLiteral(" 20 ");
  // Only carriage returns are removed; a line feed stays and hides the OK.
  QTest::newRow("OK then line feed") << QStringLiteral("OK\n") << false << QStringLiteral("OK\n")
                                     << QStringLiteral("OK\n");
  QTest::newRow("negative number") << QStringLiteral("-5") << true << QStringLiteral("-5") << QStringLiteral("-5");
}
