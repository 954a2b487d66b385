// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The one back-off of every program, and the real timers of the system
// clock.

#include "Backoff.h"
#include "Clock.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using telvaro::timing::Backoff;

// Runs the back-off through a whole climb and a reset, then lets two real timers of a SystemClock,
// one single-shot and one repeating, fire in the event loop while signal spies count their
// timeouts.
class tst_timing : public QObject {
  Q_OBJECT

private slots:
  void backoffDoublesToItsLongest()
  {
    Backoff b;
    QList<qint64> waits;
    for (int i = 0; i < 9; ++i)
      waits << b.take().count();
    // The wait doubles from 1000 ms; after 32000 the double would be 64000, so 60000 is given, and
    // again on each later take.
    QCOMPARE(waits, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    QCOMPARE(b.next(), 60s);
    b.reset();
    QCOMPARE(b.take(), 1s);
    QCOMPARE(b.next(), 2s);
  }

  void systemTimers()
  {
    telvaro::timing::SystemClock clock;
    const auto once = clock.makeTimer(telvaro::timing::Repeat::Once, telvaro::timing::Precision::Precise);
    const auto every = clock.makeTimer(telvaro::timing::Repeat::Every);
    QSignalSpy onceSpy(once.get(), &telvaro::timing::Timer::timeout);
    QSignalSpy everySpy(every.get(), &telvaro::timing::Timer::timeout);
    QVERIFY(onceSpy.isValid() && everySpy.isValid());
    once->start(1ms);
    every->start(1ms);
    QVERIFY(once->active());
    QTRY_COMPARE(onceSpy.count(), 1);
    QVERIFY(!once->active()); // a single shot stops itself
    // At least three, not exactly: the repeating timer may fire again between two looks at the
    // count.
    QTRY_VERIFY(everySpy.count() >= 3);
    QVERIFY(every->active());
    every->stop();
    QVERIFY(!every->active());
  }
};

QTEST_GUILESS_MAIN(tst_timing)
#include "tst_timing.moc"
