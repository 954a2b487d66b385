// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Entry numbers under the operator's locale. The application object takes
// the locale from the environment, and in one whose decimal separator is a
// comma (de_DE here, built for the test with localedef) the C library's
// number reading would stop at the point of "13.5".

#include "ChannelVolume.h"
#include "support/DieWithParent.h"
#include "support/FakeWindow.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdlib>

using namespace telvaro;

class tst_locale : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase();
  void numericValue_data();
  void numericValue();
  void typedVolume();

private:
  QTemporaryDir m_locales;
};

void tst_locale::initTestCase()
{
  QVERIFY(m_locales.isValid());
  QProcess localedef;
  dieWithParent(localedef);
  localedef.start(QStringLiteral("localedef"),
                  {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                   m_locales.filePath(QStringLiteral("de_DE.UTF-8"))});
  QVERIFY2(localedef.waitForFinished(60000) && localedef.exitCode() == 0,
           qPrintable(QStringLiteral("localedef (package locales, scripts/deps installs it): ") +
                      QString::fromLocal8Bit(localedef.readAllStandardError())));
  ::setenv("LOCPATH", QFile::encodeName(m_locales.path()).constData(), 1);
  QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8"));
  QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
}

void tst_locale::cleanupTestCase()
{
  std::setlocale(LC_ALL, "C");
}

void tst_locale::numericValue_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("converted");
  QTest::newRow("half to even, down") << QStringLiteral("12.5") << 12.5 << 12;
  QTest::newRow("half to even, up") << QStringLiteral("13.5") << 13.5 << 14;
  QTest::newRow("sign and blanks") << QStringLiteral("  -0.5") << -0.5 << 0;
  QTest::newRow("point first") << QStringLiteral(".75") << 0.75 << 1;
  // The locale's own separator is no decimal point here.
  QTest::newRow("comma") << QStringLiteral("3,5") << 3.0 << 3;
}

void tst_locale::numericValue()
{
  QFETCH(QString, text);
  QFETCH(double, value);
  QFETCH(int, converted);
  QCOMPARE(NumericValue(text), value);
  QCOMPARE(int(ToInt16(NumericValue(text))), converted);
}

void tst_locale::typedVolume()
{
  FakeWindow w({.state = StateRunning});
  w.ui->txt_vol->setText(QStringLiteral("13.5"));
  QTest::keyClick(w.ui->txt_vol, Qt::Key_Return);
  QCOMPARE(w.form->entry().Volume(), std::int16_t(14));
  QCOMPARE(w.takeWritten(), QStringLiteral("VOLM14  \r"));
  QCOMPARE(w.ui->txt_vol->text(), QStringLiteral("14"));
}

QTEST_MAIN(tst_locale)
#include "tst_locale.moc"
