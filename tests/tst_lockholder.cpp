// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Who holds a busy port, read from its lock file: only a process number at
// the file's start is believed, the holder's name comes from the kernel, and
// a file that is not a plain lock names nobody.

#include "PortDiagnosis.h"
#include "support/DieWithParent.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using telvaro::serial::LockHolderHint;

class tst_lockholder : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase();
  void hint_data();
  void hint();

private:
  // A process that only waits, under the name of its program file.
  bool startNamed(QProcess& process, const QString& name);

  QTemporaryDir m_dir;
  QProcess m_telvarod;
  QProcess m_other;
  QProcess m_hostile;
  qint64 m_ended = 0;
};

bool tst_lockholder::startNamed(QProcess& process, const QString& name)
{
  const QString program = m_dir.filePath(name);
  if (!QFile::copy(QStringLiteral("/bin/sleep"), program) ||
      !QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner))
    return false;
  dieWithParent(process);
  process.start(program, {QStringLiteral("600")});
  return process.waitForStarted();
}

void tst_lockholder::initTestCase()
{
  QVERIFY(m_dir.isValid());
  QVERIFY(startNamed(m_telvarod, QStringLiteral("telvarod")));
  QVERIFY(startNamed(m_other, QStringLiteral("minicom")));
  // Any process may choose its name; this one would drive the terminal.
  QVERIFY(startNamed(m_hostile, QStringLiteral("x\x1b[2Jy")));
  // A process that has ended, and been reaped: its number names nobody.
  const pid_t child = ::fork();
  QVERIFY(child >= 0);
  if (child == 0)
    ::_exit(0);
  QCOMPARE(::waitpid(child, nullptr, 0), child);
  m_ended = child;
}

void tst_lockholder::cleanupTestCase()
{
  for (QProcess* p : {&m_telvarod, &m_other, &m_hostile}) {
    p->kill();
    p->waitForFinished();
  }
}

void tst_lockholder::hint_data()
{
  // The lock's content: %T, %O, %H and %E stand for the pids of the sleeping
  // telvarod, the other program, the one with a hostile name and the ended
  // process. The hint: %L stands for the lock's path.
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("hint");
  QTest::newRow("QSerialPort's lock, telvarod")
      << QByteArray("%T\ntelvarod\nhost\n") << "held by telvarod, pid %T: use --broker";
  QTest::newRow("QSerialPort's lock, another program")
      << QByteArray("%O\nminicom\nhost\n") << "held by minicom, pid %O";
  // UUCP's form: ten characters, the number right-aligned.
  QTest::newRow("padded") << QByteArray("      %O\n") << "held by minicom, pid %O";
  QTest::newRow("no line end") << QByteArray("%O") << "held by minicom, pid %O";
  QTest::newRow("a name that is not printable") << QByteArray("%H\n") << "held by x?[2Jy, pid %H";
  QTest::newRow("stale")
      << QByteArray("%E\n")
      << "the lock %L names pid %E, which has ended: the lock is stale, and the next open removes it";
  QTest::newRow("empty") << QByteArray() << QString();
  QTest::newRow("not a number") << QByteArray("telvarod\n") << QString();
  QTest::newRow("a number and more") << QByteArray("%O0x\n") << QString();
  QTest::newRow("pid 0") << QByteArray("0\n") << QString();
  QTest::newRow("negative") << QByteArray("-1\n") << QString();
  QTest::newRow("too many digits") << QByteArray("12345678901\n") << QString();
  // Binary, as some programs write it: four bytes of an int.
  QTest::newRow("binary pid") << QByteArray("\x2c\x03\x00\x00", 4) << QString();
  // Only the first 64 bytes are read: a number beyond them is not believed.
  QTest::newRow("beyond 64 bytes") << QByteArray(64, ' ') + "%O\n" << QString();
}

void tst_lockholder::hint()
{
  QFETCH(QByteArray, content);
  QFETCH(QString, hint);
  const QString lock = m_dir.filePath(QStringLiteral("LCK..pts_9"));
  content.replace("%T", QByteArray::number(m_telvarod.processId()))
      .replace("%O", QByteArray::number(m_other.processId()))
      .replace("%H", QByteArray::number(m_hostile.processId()))
      .replace("%E", QByteArray::number(m_ended));
  QFile f(lock);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(content), content.size());
  f.close();
  hint.replace(QLatin1String("%T"), QString::number(m_telvarod.processId()))
      .replace(QLatin1String("%O"), QString::number(m_other.processId()))
      .replace(QLatin1String("%H"), QString::number(m_hostile.processId()))
      .replace(QLatin1String("%E"), QString::number(m_ended))
      .replace(QLatin1String("%L"), lock);
  const QByteArray path = QFile::encodeName(lock);
  QCOMPARE(LockHolderHint(path), hint);

  // What stands at the lock's place and is not a file names nobody: a link
  // to a good lock, a folder, a FIFO (which would block a read), nothing.
  if (QTest::currentDataTag() != QByteArray("QSerialPort's lock, telvarod"))
    return;
  const QByteArray link = QFile::encodeName(m_dir.filePath(QStringLiteral("LCK..link")));
  QCOMPARE(::symlink(path.constData(), link.constData()), 0);
  QCOMPARE(LockHolderHint(link), QString());
  const QByteArray fifo = QFile::encodeName(m_dir.filePath(QStringLiteral("LCK..fifo")));
  QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
  QCOMPARE(LockHolderHint(fifo), QString());
  QCOMPARE(LockHolderHint(QFile::encodeName(m_dir.path())), QString());
  QCOMPARE(LockHolderHint(QFile::encodeName(m_dir.filePath(QStringLiteral("LCK..absent")))), QString());
}

QTEST_GUILESS_MAIN(tst_lockholder)
#include "tst_lockholder.moc"
