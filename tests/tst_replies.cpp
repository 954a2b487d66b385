// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Classifying the television's replies: the result, the payload kept as
// LastReply, and what the Rcv Message box shows afterwards.

#include "app/MainWindow.h"
#include "commands/Replies.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"

#include <QtTest>

class tst_replies : public QObject {
  Q_OBJECT

private slots:
  void parseReply_data();
  void parseReply();
  void isNumeric_data();
  void isNumeric();
};

void tst_replies::parseReply_data()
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

void tst_replies::parseReply()
{
  QFETCH(QString, reply);
  QFETCH(bool, positive);
  QFETCH(QString, lastReply);
  QFETCH(QString, shown);
  FakeWindow w({.usablePorts = {}, .programFolder = QString(), .committedPort = 0, .tickByHand = false});
  telvaro::MainWindow& form = *w.form;
  const RecordingReporter& reporter = w.recorder;
  form.ui.txtRcvMsg->setText(QStringLiteral("previous"));
  form.engine().restoreLastReply(QStringLiteral("previous"));
  const QString received = reply + QStringLiteral("\r");

  QCOMPARE(form.serialEvents().ParseReply(received), positive);
  QCOMPARE(form.engine().lastReply(), lastReply);
  QCOMPARE(form.ui.txtRcvMsg->text(), shown);
  QVERIFY(reporter.codes.isEmpty());
}

void tst_replies::isNumeric_data()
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

void tst_replies::isNumeric()
{
  QFETCH(QString, text);
  QFETCH(bool, numeric);
  QCOMPARE(telvaro::IsNumeric(text), numeric);
}

QTEST_MAIN(tst_replies)
#include "tst_replies.moc"
