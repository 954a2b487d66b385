// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Device paths held as text come back to the file system's bytes exactly,
// UTF-8 or not, and the serial adapter reaches a device by such a path.

#include "DevicePath.h"
#include "SerialPortControl.h"
#include "support/Pty.h"
#include "support/ScratchDir.h"

#include <QFile>
#include <QtTest>

#include <unistd.h>

class tst_devicepath : public QObject {
  Q_OBJECT

private slots:
  void roundTrip_data();
  void roundTrip();
  void adapterOpensALinkNamedInAnotherEncoding();
};

void tst_devicepath::roundTrip_data()
{
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("utf8");
  QTest::newRow("ASCII") << QByteArray("/dev/ttyUSB0") << true;
  QTest::newRow("Japanese") << QByteArray("/home/\xe3\x83\x86\xe3\x83\xac\xe3\x83\x93") << true;
  // Four bytes make a surrogate pair whose second half looks like an escape.
  QTest::newRow("U+10080") << QByteArray("/tmp/\xf0\x90\x82\x80") << true;
  QTest::newRow("a byte order mark stays") << QByteArray("\xef\xbb\xbf/x") << true;
  QTest::newRow("Latin-1") << QByteArray("/tmp/t\xe9l\xe9") << false;
  QTest::newRow("Shift_JIS") << QByteArray("/tmp/\x83\x65\x83\x8c\x83\x72") << false;
  QTest::newRow("0xFF") << QByteArray("/tmp/\xff") << false;
  QTest::newRow("cut short") << QByteArray("/tmp/\xe3\x83") << false;
  QTest::newRow("overlong slash") << QByteArray("/tmp/\xc0\xaf") << false;
  QTest::newRow("an encoded surrogate") << QByteArray("/tmp/\xed\xb2\x80") << false;
  QTest::newRow("beyond U+10FFFF") << QByteArray("/tmp/\xf4\x90\x80\x80") << false;
  QTest::newRow("escape after a pair") << QByteArray("/\xf0\x90\x82\x80\x80") << false;
}

void tst_devicepath::roundTrip()
{
  QFETCH(QByteArray, bytes);
  QFETCH(bool, utf8);
  const QString path = telvaro::serial::PathFromBytes(bytes);
  QCOMPARE(telvaro::serial::BytesOfPath(path), bytes);
  QCOMPARE(telvaro::serial::IsUtf8(bytes), utf8);
  // UTF-8 is held as its plain text (what QSerialPort encodes back to the
  // same bytes); anything else does not pass for it.
  QCOMPARE(path.toUtf8() == bytes, utf8);
}

void tst_devicepath::adapterOpensALinkNamedInAnotherEncoding()
{
  Pty pty;
  QVERIFY(pty.valid());
  ScratchDir dir; // holds names that are not UTF-8
  const QByteArray link = QFile::encodeName(dir.path()) + "/t\xe9l\xe9";
  QCOMPARE(::symlink(QFile::encodeName(pty.slavePath()).constData(), link.constData()), 0);
  telvaro::serial::PortMap map;
  map.assign(1, telvaro::serial::PathFromBytes(link));
  telvaro::serial::SerialPortControl comm(map);
  // Opened by its real path, which names the lock.
  QCOMPARE(comm.devicePath(1), pty.slavePath());
  QVERIFY(comm.setCommPort(1) && comm.setPortOpen(true));
  QVERIFY(comm.output(QStringLiteral("OK\r")));
  QCOMPARE(pty.read(3), QByteArray("OK\r"));
}

QTEST_GUILESS_MAIN(tst_devicepath)
#include "tst_devicepath.moc"
