// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The serial control's notifications as the link handles them: event bits
// for the emptied transmit buffer and for complete replies, message codes for
// line errors, and received text collected into replies.

#include "support/LinkRig.h"

#include <QtTest>

#include <functional>
#include <memory>

using telvaro::EvQueryVolume;
using telvaro::EvReplyNg;
using telvaro::EvReplyOk;
using telvaro::EvSendDone;

class tst_commevents : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();

  void notification_data();
  void notification();
  void receive_data();
  void receive();
  void replyEndsOnlyWhenNothingMoreWaits();
  void transmitEmptyTwiceLeavesOneBit();
  void rxActiveOnlyDuringReceive();
  void notificationWithNothingWaitingLightsLampOnly();
  void endlessTextKeepsLatestCharacters();

private:
  std::unique_ptr<LinkRig> m_w;
};

void tst_commevents::init()
{
  // No event loop runs in these tests, so no tick consumes a bit.
  m_w = std::make_unique<LinkRig>(
      LinkRigOptions{.usablePorts = {}, .selectedPort = 0, .programFolder = qEnvironmentVariable("TELVARO_BIN_DIR")});
}

void tst_commevents::cleanup()
{
  m_w.reset();
}

void tst_commevents::notification_data()
{
  QTest::addColumn<int>("number");
  QTest::addColumn<quint32>("bitsSet");
  QTest::addColumn<int>("code"); // -1: no message

  QTest::newRow("1 transmit buffer empty") << 1 << quint32{EvSendDone} << -1;
  QTest::newRow("2 nothing waiting") << 2 << quint32{0} << -1;
  QTest::newRow("3 CTS changed") << 3 << quint32{0} << -1;
  QTest::newRow("4 DSR changed") << 4 << quint32{0} << -1;
  QTest::newRow("5 CD changed") << 5 << quint32{0} << -1;
  QTest::newRow("6 ring") << 6 << quint32{0} << -1;
  QTest::newRow("7 end-of-file character") << 7 << quint32{0} << -1;
  QTest::newRow("1001 break") << 1001 << quint32{0} << 2;
  QTest::newRow("1002 CTS timeout") << 1002 << quint32{0} << 3;
  QTest::newRow("1003 DSR timeout") << 1003 << quint32{0} << 4;
  QTest::newRow("1004 framing") << 1004 << quint32{0} << 5;
  // 1005 has no handling of its own: it is "another" error.
  QTest::newRow("1005 unlisted") << 1005 << quint32{0} << 12;
  QTest::newRow("1006 overrun") << 1006 << quint32{0} << 6;
  QTest::newRow("1007 CD timeout") << 1007 << quint32{0} << 7;
  QTest::newRow("1008 receive overflow") << 1008 << quint32{0} << 8;
  QTest::newRow("1009 parity") << 1009 << quint32{0} << 9;
  QTest::newRow("1010 transmit full") << 1010 << quint32{0} << 10;
  QTest::newRow("1011 DCB") << 1011 << quint32{0} << 11;
  QTest::newRow("0 unlisted") << 0 << quint32{0} << 12;
  QTest::newRow("8 unlisted") << 8 << quint32{0} << 12;
  QTest::newRow("999 unlisted") << 999 << quint32{0} << 12;
  QTest::newRow("1012 unlisted") << 1012 << quint32{0} << 12;
  QTest::newRow("32767 unlisted") << 32767 << quint32{0} << 12;
}

void tst_commevents::notification()
{
  QFETCH(int, number);
  QFETCH(quint32, bitsSet);
  QFETCH(int, code);
  // An unfinished reply, an open port, a running link and a pending bit:
  // none of them is any business of a notification other than 1 and 2.
  m_w->comm.usablePorts = {1};
  QVERIFY(m_w->link.SelectPort(1));
  QVERIFY(m_w->link.PortControl(telvaro::PortOpen));
  m_w->comm.receive(QStringLiteral("AB"));
  m_w->machine.RestoreState(telvaro::StateRunning);
  m_w->machine.RaiseEvent(EvQueryVolume);
  const QString shown = m_w->replyText;

  m_w->comm.raise(number);

  QCOMPARE(m_w->recorder.codes,
           code < 0 ? MessageCodes{} : MessageCodes{static_cast<telvaro::errors::MessageCode>(code)});
  QCOMPARE(m_w->machine.EventBits().value(), quint32{EvQueryVolume} | bitsSet);
  QCOMPARE(m_w->engine.rxBuffer(), QStringLiteral("AB"));
  QCOMPARE(m_w->machine.LinkState(), telvaro::StateRunning);
  QVERIFY(m_w->comm.portOpen());
  QCOMPARE(m_w->replyText, shown);
  QVERIFY(m_w->comm.writes.isEmpty());
}

void tst_commevents::receive_data()
{
  QTest::addColumn<QStringList>("chunks"); // one notification each
  QTest::addColumn<quint32>("bits");
  QTest::addColumn<QString>("lastReply");
  QTest::addColumn<QString>("rxBuffer");

  QTest::newRow("OK split over two notifications") << QStringList{QStringLiteral("O"), QStringLiteral("K\r")}
                                                   << quint32{EvReplyOk} << QStringLiteral("OK") << QString();
  // Read together, they are one text; its ending decides.
  QTest::newRow("OK and ERR read together")
      << QStringList{QStringLiteral("OK\rERR\r")} << quint32{EvReplyNg} << QStringLiteral("OK") << QString();
  QTest::newRow("lone carriage return") << QStringList{QStringLiteral("\r")} << quint32{EvReplyNg} << QString()
                                        << QString();
  QTest::newRow("characters without carriage return wait")
      << QStringList{QStringLiteral("12")} << quint32{0} << QStringLiteral("none yet") << QStringLiteral("12");
  QTest::newRow("waiting characters front the next reply") << QStringList{QStringLiteral("12"), QStringLiteral("OK\r")}
                                                           << quint32{EvReplyOk} << QStringLiteral("12") << QString();
  QTest::newRow("text after a carriage return keeps the reply open")
      << QStringList{QStringLiteral("OK\rE")} << quint32{0} << QStringLiteral("none yet") << QStringLiteral("OK\rE");
  QTest::newRow("reply kept open completes later") << QStringList{QStringLiteral("OK\rE"), QStringLiteral("RR\r")}
                                                   << quint32{EvReplyNg} << QStringLiteral("OK") << QString();
  // The limit applies to what is still unfinished: a reply completed by the
  // same read is classified whole.
  QTest::newRow("long reply completed in one read") << QStringList{QString(2000, u'A') + QStringLiteral("OK\r")}
                                                    << quint32{EvReplyOk} << QString(2000, u'A') << QString();
  QTest::newRow("long unfinished text keeps its latest characters")
      << QStringList{QString(1000, u'A') + QString(1000, u'B')} << quint32{0} << QStringLiteral("none yet")
      << QString(24, u'A') + QString(1000, u'B');
  QTest::newRow("two replies in two notifications")
      << QStringList{QStringLiteral("ERR\r"), QStringLiteral("OK\r")} << quint32{EvReplyNg | EvReplyOk}
      << QStringLiteral("OK") << QString();
}

void tst_commevents::receive()
{
  QFETCH(QStringList, chunks);
  QFETCH(quint32, bits);
  QFETCH(QString, lastReply);
  QFETCH(QString, rxBuffer);
  m_w->engine.restoreLastReply(QStringLiteral("none yet"));

  for (const QString& chunk : chunks)
    m_w->comm.receive(chunk);

  QCOMPARE(m_w->machine.EventBits().value(), bits);
  QCOMPARE(m_w->engine.lastReply(), lastReply);
  QCOMPARE(m_w->engine.rxBuffer(), rxBuffer);
  QVERIFY(m_w->recorder.codes.isEmpty());
}

void tst_commevents::replyEndsOnlyWhenNothingMoreWaits()
{
  // Three characters per read: the first read ends with the carriage return
  // of "OK" while "ERR\r" is still waiting, so the reply is not complete yet.
  m_w->comm.charsPerRead = 3;

  m_w->comm.receive(QStringLiteral("OK\rERR\r"));

  QCOMPARE(m_w->machine.EventBits().value(), quint32{EvReplyNg});
  QCOMPARE(m_w->engine.lastReply(), QStringLiteral("OK"));
  QCOMPARE(m_w->engine.rxBuffer(), QString());
  QCOMPARE(m_w->comm.pending, QString());
}

void tst_commevents::transmitEmptyTwiceLeavesOneBit()
{
  m_w->comm.raise(telvaro::serial::NotifySend);
  m_w->comm.raise(telvaro::serial::NotifySend);
  QCOMPARE(m_w->machine.EventBits().value(), quint32{EvSendDone});

  // The reply's bit joins it; neither replaces the other.
  m_w->comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(m_w->machine.EventBits().value(), quint32{EvSendDone | EvReplyOk});
}

void tst_commevents::rxActiveOnlyDuringReceive()
{
  QList<bool> activeAtRead;
  m_w->comm.onRead = [&] { activeAtRead << m_w->link.RxActive(); };

  m_w->comm.receive(QStringLiteral("OK\r"));

  QCOMPARE(activeAtRead, QList<bool>{true});
  QVERIFY(!m_w->link.RxActive());
}

void tst_commevents::notificationWithNothingWaitingLightsLampOnly()
{
  const QString redOn = qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/pic/lamp_red_on.bmp");
  QVERIFY(QFile::exists(redOn));
  const QPair<telvaro::Lamp, QString> redOnPicture{telvaro::Lamp::Receive, redOn};
  QVERIFY(m_w->lampPictures.isEmpty() || m_w->lampPictures.last() != redOnPicture);
  int reads = 0;
  m_w->comm.onRead = [&] { ++reads; };

  m_w->comm.raise(telvaro::serial::NotifyReceive);

  QVERIFY(!m_w->lampPictures.isEmpty());
  QCOMPARE(m_w->lampPictures.last(), redOnPicture);
  QVERIFY(!m_w->link.RxActive());
  QCOMPARE(reads, 0);
  QVERIFY(m_w->machine.EventBits().none());
  QCOMPARE(m_w->engine.rxBuffer(), QString());
}

void tst_commevents::endlessTextKeepsLatestCharacters()
{
  // A megabyte without a carriage return, in a pattern that shows which end
  // of it was kept.
  constexpr qsizetype kChunk = 4096;
  QString whole;
  for (qsizetype i = 0; i < 1024 * 1024; ++i)
    whole += QChar(static_cast<char16_t>(u'a' + i % 26));
  for (qsizetype at = 0; at < whole.size(); at += kChunk)
    m_w->comm.receive(whole.mid(at, kChunk));

  const qsizetype limit = telvaro::kReplyBufferLimit;
  QCOMPARE(m_w->engine.rxBuffer().size(), limit);
  QCOMPARE(m_w->engine.rxBuffer(), whole.right(limit));
  QVERIFY(m_w->machine.EventBits().none());

  // The reply that finally ends is the kept text and what completed it; it
  // ends in OK, so it is positive.
  m_w->comm.receive(QStringLiteral("OK\r"));

  QCOMPARE(m_w->machine.EventBits().value(), quint32{EvReplyOk});
  QCOMPARE(m_w->engine.lastReply(), whole.right(limit));
  QCOMPARE(m_w->engine.rxBuffer(), QString());
}

QTEST_GUILESS_MAIN(tst_commevents)
#include "tst_commevents.moc"
