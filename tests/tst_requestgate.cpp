// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The caps on what an HTTP client sends, as the bytes arrive in reads of
// any size: the head's end found across reads, a body skipped and never
// taken for a head, the next request on the same connection checked too.

#include "RequestGate.h"

#include <QtTest>

using telvaro::http::RequestGate;
using Verdict = RequestGate::Verdict;

Q_DECLARE_METATYPE(Verdict)

class tst_requestgate : public QObject {
  Q_OBJECT

private slots:
  void feed_data()
  {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Verdict>("verdict");
    const QByteArray get("GET /api/sets HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto post = [](qsizetype length, const QByteArray& body) {
      return "POST /api/sets/tv/cmd HTTP/1.1\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" + body;
    };
    QTest::newRow("a request") << get << Verdict::Pass;
    QTest::newRow("blank lines before it") << "\r\n\r\n" + get << Verdict::Pass;
    QTest::newRow("bare line feeds") << QByteArray("GET / HTTP/1.1\nHost: h\n\n") << Verdict::Pass;
    QTest::newRow("a body at the cap") << post(100, QByteArray(100, 'a')) << Verdict::Pass;
    QTest::newRow("a body over the cap") << post(101, {}) << Verdict::BodyTooLarge;
    // What looks like a head inside a body is body.
    QTest::newRow("a head inside a body")
        << post(60, "\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 999999\r\n\r\n" + QByteArray(12, 'x')) + get
        << Verdict::Pass;
    QTest::newRow("the next request over the cap") << post(3, "abc") + post(5000, {}) << Verdict::BodyTooLarge;
    QTest::newRow("a long request line") << "GET /" + QByteArray(3000, 'a') + " HTTP/1.1\r\n\r\n"
                                         << Verdict::UrlTooLong;
    QTest::newRow("a long request line, never ended") << "GET /" + QByteArray(9000, 'a') << Verdict::UrlTooLong;
    QTest::newRow("many headers") << "GET / HTTP/1.1\r\n" + QByteArray("X: 0123456789\r\n").repeated(600)
                                  << Verdict::HeadTooLarge;
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << Verdict::NoLength;
    QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n")
                                 << Verdict::Malformed;
    QTest::newRow("a negative length") << QByteArray("POST / HTTP/1.1\r\ncontent-length: -1\r\n\r\n")
                                       << Verdict::Malformed;
    QTest::newRow("a length with a sign")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde") << Verdict::Malformed;
    // After an upgrade the bytes are a WebSocket's frames, not requests.
    QTest::newRow("frames after an upgrade")
        << "GET /api/events HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" + QByteArray(20000, 'z')
        << Verdict::Pass;
  }
  // Whole, and again a byte at a time and in reads of 7: the verdict is the same.
  void feed()
  {
    QFETCH(QByteArray, bytes);
    QFETCH(Verdict, verdict);
    for (const qsizetype step : {bytes.size(), qsizetype(1), qsizetype(7)}) {
      RequestGate gate(100);
      Verdict got = Verdict::Pass;
      for (qsizetype at = 0; at < bytes.size() && got == Verdict::Pass; at += step)
        got = gate.feed(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
      QCOMPARE(got, verdict);
    }
  }

  // A 100 is asked for a body within the cap only, once per head.
  void expectContinue()
  {
    RequestGate gate(100);
    const QByteArray head("POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n");
    QCOMPARE(gate.feed(head), Verdict::Pass);
    QVERIFY(gate.takeContinue());
    QVERIFY(!gate.takeContinue());
    QCOMPARE(gate.feed("abcde"), Verdict::Pass);
    QVERIFY(!gate.takeContinue());
    QCOMPARE(gate.feed("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 500\r\n\r\n"),
             Verdict::BodyTooLarge);
    QVERIFY(!gate.takeContinue());
  }
};

QTEST_GUILESS_MAIN(tst_requestgate)
#include "tst_requestgate.moc"
