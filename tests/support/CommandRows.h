// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The commands' cells as the television expects them, as Qt Test rows for
// both the encoder's own test and the window's: columns "index" and "text"
// (the eight characters), and for the composed commands also "band",
// "channel" and "volume".

#include "support/ButtonCommands.h"

#include <QtTest>

inline void AddFixedCommandRows()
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

inline void AddComposedCommandRows()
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
