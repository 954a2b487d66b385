/*
 * Passes whenever the test program builds, starts and runs a slot.
 */
#include <QtTest>
class tst_smoke : public QObject { Q_OBJECT private slots: void ok() { QVERIFY(true); } };
QTEST_MAIN(tst_smoke)
#include "tst_smoke.moc"
