// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The Timer event while an earlier Timer event's handler waits in a warning
// box: it keeps arriving, as the window's tick must (a plain QTimer would
// not fire again until the box is closed); a timer its own handler has
// deleted is left alone when the box opens.

#include "Toolkit.h"
#include "support/Dialogs.h"

#include <QMessageBox>
#include <QPointer>
#include <QtTest>

class tst_timers : public QObject {
  Q_OBJECT

private slots:
  void timerKeepsFiringWhileItsHandlerWaitsInBox();
  void timerDeletedByItsHandlerBeforeBox();
};

void tst_timers::timerKeepsFiringWhileItsHandlerWaitsInBox()
{
  telvaro::tk::Form form;
  auto* timer = new telvaro::tk::Timer(&form, QStringLiteral("timer"), form.timerRestarts());
  timer->setInterval(5);
  bool inBox = false;
  int firesInBox = 0;
  int outerHandlers = 0;
  DialogWatcher watcher(false);
  watcher.afterOpen = [&](QMessageBox* box) {
    (void)QTest::qWaitFor([&] { return firesInBox >= 3; }, 5000);
    DialogWatcher::pressOk(box);
  };
  QObject::connect(timer, &telvaro::tk::Timer::Elapsed, [&] {
    if (inBox) {
      ++firesInBox;
      return;
    }
    ++outerHandlers;
    inBox = true;
    telvaro::tk::showWarning(&form, QStringLiteral("t"), QStringLiteral("x"));
    inBox = false;
    timer->setEnabled(false);
  });
  timer->setEnabled(true);
  QTRY_VERIFY_WITH_TIMEOUT(!timer->enabled(), 10000);
  QCOMPARE(outerHandlers, 1);
  QCOMPARE_GE(firesInBox, 3);
}

void tst_timers::timerDeletedByItsHandlerBeforeBox()
{
  telvaro::tk::Form form;
  QPointer<telvaro::tk::Timer> timer = new telvaro::tk::Timer(&form, QStringLiteral("timer"), form.timerRestarts());
  timer->setInterval(5);
  // A second timer of the form keeps the box's event loop company.
  auto* other = new telvaro::tk::Timer(&form, QStringLiteral("other"), form.timerRestarts());
  other->setInterval(5);
  other->setEnabled(true);
  int boxes = 0;
  DialogWatcher watcher(false);
  watcher.afterOpen = [&](QMessageBox* box) {
    ++boxes;
    QTest::qWait(20);
    DialogWatcher::pressOk(box);
  };
  bool handled = false;
  QObject::connect(timer, &telvaro::tk::Timer::Elapsed, [&] {
    handled = true;
    delete timer.data();
    telvaro::tk::showWarning(&form, QStringLiteral("t"), QStringLiteral("x"));
  });
  timer->setEnabled(true);
  QTRY_VERIFY(handled);
  QTRY_COMPARE(boxes, 1);
  QVERIFY(timer.isNull());
}

QTEST_MAIN(tst_timers)
#include "tst_timers.moc"
