// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Classifying the television's replies: the result, the payload kept as
// LastReply, and what the Rcv Message box shows afterwards.

#include "MainWindow.h"
#include "Replies.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"
#include "support/ReplyRows.h"

#include <QtTest>

class tst_replies : public QObject {
  Q_OBJECT

private slots:
  void parseReply_data();
  void parseReply();
};

void tst_replies::parseReply_data()
{
  AddReplyRows();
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

QTEST_MAIN(tst_replies)
#include "tst_replies.moc"
