// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The kernel's line counters of a real port, two readings compared: which
// counter that moved raises which notification. A pty keeps no counters, so
// the comparison is driven here with readings made up field by field.

#include "LineCounters.h"

#include <QtTest>

#include <map>

namespace {

using Field = int serial_icounter_struct::*;

// The counters by their kernel names.
const std::map<QString, Field>& fields()
{
  static const std::map<QString, Field> byName{
      {QStringLiteral("brk"), &serial_icounter_struct::brk},
      {QStringLiteral("frame"), &serial_icounter_struct::frame},
      {QStringLiteral("overrun"), &serial_icounter_struct::overrun},
      {QStringLiteral("buf_overrun"), &serial_icounter_struct::buf_overrun},
      {QStringLiteral("parity"), &serial_icounter_struct::parity},
      {QStringLiteral("cts"), &serial_icounter_struct::cts},
      {QStringLiteral("dsr"), &serial_icounter_struct::dsr},
      {QStringLiteral("dcd"), &serial_icounter_struct::dcd},
      {QStringLiteral("rng"), &serial_icounter_struct::rng},
      // Counted by the kernel, but nothing the classic control reports.
      {QStringLiteral("rx"), &serial_icounter_struct::rx},
      {QStringLiteral("tx"), &serial_icounter_struct::tx},
  };
  return byName;
}

} // namespace

class tst_linecounters : public QObject {
  Q_OBJECT

private slots:
  void notifications_data();
  void notifications();
};

void tst_linecounters::notifications_data()
{
  // "field+n" moves a counter by n from the first reading to the second.
  QTest::addColumn<QStringList>("moves");
  QTest::addColumn<QList<int>>("raised");
  auto row = [](const char* tag, QStringList moves, QList<int> raised) { QTest::newRow(tag) << moves << raised; };
  row("nothing moved", {}, {});
  row("break", {QStringLiteral("brk+1")}, {1001});
  row("framing error", {QStringLiteral("frame+1")}, {1004});
  row("overrun", {QStringLiteral("overrun+1")}, {1006});
  row("receive buffer overflow", {QStringLiteral("buf_overrun+1")}, {1008});
  row("parity error", {QStringLiteral("parity+1")}, {1009});
  row("CTS", {QStringLiteral("cts+1")}, {3});
  row("DSR", {QStringLiteral("dsr+1")}, {4});
  row("carrier detect", {QStringLiteral("dcd+1")}, {5});
  row("ring", {QStringLiteral("rng+1")}, {6});
  row("many framing errors, one notification", {QStringLiteral("frame+40")}, {1004});
  row("bytes moved, nothing else", {QStringLiteral("rx+9"), QStringLiteral("tx+9")}, {});
  // The order is the counters', not the order things happened in.
  row("parity and overrun together", {QStringLiteral("parity+1"), QStringLiteral("overrun+2")}, {1006, 1009});
  row("every error at once",
      {QStringLiteral("buf_overrun+1"), QStringLiteral("brk+1"), QStringLiteral("parity+1"), QStringLiteral("frame+1"),
       QStringLiteral("overrun+1")},
      {1001, 1004, 1006, 1008, 1009});
  // A counter that wrapped round, or restarted with the driver, moved too.
  row("counter went back", {QStringLiteral("overrun-3")}, {1006});
}

void tst_linecounters::notifications()
{
  QFETCH(QStringList, moves);
  QFETCH(QList<int>, raised);
  serial_icounter_struct before{};
  before.frame = 7;
  before.overrun = 5;
  before.rx = 100;
  serial_icounter_struct now = before;
  for (const QString& move : moves) {
    const qsizetype at = move.indexOf(QRegularExpression(QStringLiteral("[+-]")));
    const auto field = fields().find(move.left(at));
    QVERIFY2(field != fields().end(), qPrintable(move));
    now.*(field->second) += move.mid(at).toInt();
  }
  const std::vector<int> got =
      telvaro::serial::CounterNotifications(telvaro::serial::SnapshotOf(before), telvaro::serial::SnapshotOf(now));
  QCOMPARE(QList<int>(got.begin(), got.end()), raised);
  QVERIFY(telvaro::serial::CounterNotifications(telvaro::serial::SnapshotOf(now), telvaro::serial::SnapshotOf(now))
              .empty());
}

QTEST_APPLESS_MAIN(tst_linecounters)
#include "tst_linecounters.moc"
