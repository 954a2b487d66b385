// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The Telnet and COM-PORT-CONTROL client, byte by byte: what it answers,
// what it takes for line data and line errors, and what it sends.

#include "CommControl.h"
#include "Rfc2217.h"
#include "support/TelnetBytes.h"

#include <QtTest>

#include <initializer_list>

using telvaro::serial::Rfc2217Client;
using namespace telvaro::serial::telnet;

namespace {

constexpr int kTtype = 24; // an option the client does not know
// The client is expected to refuse this option as well, so the table can offer one unknown option
// in each direction.
constexpr int kStatus = 5;
// GA, DM and AYT are complete after the command byte. No option byte follows, so the parser has to
// return to plain data straight after each of them.
constexpr int kGoAhead = 249;
constexpr int kDataMark = 242;
constexpr int kAreYouThere = 246;

// Takes ints because values such as IAC and 0xFF would be a narrowing error in a list of signed
// chars. Each value is cut to one byte, so callers must stay within 0 to 255.
QByteArray bytes(std::initializer_list<int> values)
{
  QByteArray out;
  for (const int v : values)
    out += static_cast<char>(v);
  return out;
}

using telnetbytes::agreed;
using telnetbytes::cmd;

// A COM-PORT sub-negotiation, payload given already escaped.
QByteArray sub(int command, const QByteArray& payload = {})
{
  // The payload goes in unchanged. A caller that means one 0xFF must pass two, or the parser would
  // read the byte as the start of a command.
  return bytes({IAC, SB, ComPort, command}) + payload + bytes({IAC, SE});
}

// The line a default-constructed client asks for. Results are compared byte for byte, so the order
// baud rate, data size, parity, stop size, control is part of what is tested.
QByteArray lineFor9600N81()
{
  // The baud rate is four bytes, high byte first: 0x00002580 is 9600. Parity 1 is none, stop size
  // 1 is one stop bit and control 1 is no flow control.
  return sub(SetBaudRate, bytes({0, 0, 0x25, 0x80})) + sub(SetDataSize, bytes({8})) + sub(SetParity, bytes({1})) +
         sub(SetStopSize, bytes({1})) + sub(SetControl, bytes({1}));
}

// Only line errors are asked for, and no modem state.
QByteArray masks()
{
  // 0x1E is 0x02 + 0x04 + 0x08 + 0x10, the bits for overrun, parity, framing and break. The other
  // four bits, 0xE1, are the states that are not errors.
  return sub(SetLineStateMask, bytes({0x1E})) + sub(SetModemStateMask, bytes({0}));
}

QByteArray serverSays(int command, const QByteArray& payload = {})
{
  // The server uses the client's command codes shifted by kServerOffset, so one set of constants
  // serves both directions.
  return sub(kServerOffset + command, payload);
}

// What ser2net 4.3 sends as soon as a telnet(rfc2217) connection is made.
QByteArray ser2netGreeting()
{
  // WILL Echo and DONT Echo concern opposite directions. The first is an offer that needs a
  // refusal; the second asks for what is already so and gets no answer.
  return cmd(WILL, SuppressGoAhead) + cmd(DO, SuppressGoAhead) + cmd(WILL, Echo) + cmd(DONT, Echo) + cmd(DO, Binary) +
         cmd(WILL, Binary) + cmd(DO, ComPort);
}

// Builds an expected result. Errors are given as event codes and folded into the bit mask that
// receive() returns, so naming a kind twice changes nothing.
Rfc2217Client::Received received(const QByteArray& data, const QByteArray& answer = {}, const QList<int>& errors = {})
{
  std::uint8_t kinds = 0;
  // A code that is none of the first three counts as parity, so the list may hold only the four
  // line error events.
  for (const int e : errors)
    kinds |= e == telvaro::serial::ErBreak     ? LineBreak
             : e == telvaro::serial::ErFrame   ? LineFraming
             : e == telvaro::serial::ErOverrun ? LineOverrun
                                               : LineParity;
  return Rfc2217Client::Received{data, answer, kinds};
}

} // namespace

// Lets a whole Received be a column of a test table. It has to stand outside the namespaces and
// ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(Rfc2217Client::Received)

class tst_rfc2217 : public QObject {
  Q_OBJECT

private slots:
  void openAsksForBinaryAndComPort();
  // Qt Test pairs slots by name: the one ending in _data fills the table, then the one without the
  // suffix runs once for each row. Rename both together, or QFETCH finds no columns.
  void negotiation_data();
  void negotiation();
  void lineSettings_data();
  void lineSettings();
  void receive_data();
  void receive();
  void everySplitReadsTheSame();
  void encode_data();
  void encode();
  void serverReportsTheLine();
  void confirmedLine_data();
  void confirmedLine();
  void flowControl();
  void purgeOnlyOnceAgreed();
};

void tst_rfc2217::openAsksForBinaryAndComPort()
{
  Rfc2217Client c;
  // Binary mode is negotiated for each direction separately, hence WILL and DO. COM-PORT-CONTROL
  // is only offered, and it is the server's DO that agrees to it.
  QCOMPARE(c.open(), cmd(WILL, Binary) + cmd(DO, Binary) + cmd(WILL, ComPort));
  QCOMPARE(c.comPort(), Rfc2217Client::ComPortState::Asked);
  QVERIFY(!c.ready());
  // Asked once; a second open() on the same connection repeats nothing.
  QCOMPARE(c.open(), QByteArray());
}

// Each row is what the server sends after open() and the state it must lead to. The answer column
// leaves out what open() itself has sent.
void tst_rfc2217::negotiation_data()
{
  QTest::addColumn<QByteArray>("server");
  QTest::addColumn<QByteArray>("answer");
  // Ready takes the server's DO for the COM-PORT option and some answer, DO or DONT, to our WILL
  // Binary. The server's own WILL or WONT Binary is not waited for: the toggled option row is
  // ready without it.
  QTest::addColumn<bool>("ready");
  // Not simply the opposite of ready: while an answer is still outstanding both are false. A later
  // DO for the option clears the failure again.
  QTest::addColumn<bool>("failed");
  // Follows the server's DO or DONT Binary, while binaryIn follows its WILL or WONT. The two can
  // differ.
  QTest::addColumn<bool>("binaryOut");
  QTest::addColumn<bool>("binaryIn");

  // Suppress-go-ahead is agreed both ways, echo refused; the requests that
  // cross ours are their answers; the line settings follow the agreement.
  QTest::newRow("ser2net's greeting") << ser2netGreeting()
                                      << cmd(DO, SuppressGoAhead) + cmd(WILL, SuppressGoAhead) + cmd(DONT, Echo) +
                                             lineFor9600N81() + masks()
                                      << true << false << true << true;
  // The settings go out on DO ComPort alone, but our WILL Binary is still unanswered, so the
  // client is not ready yet.
  QTest::newRow("option agreed before binary")
      << cmd(DO, ComPort) + cmd(WILL, Binary) << lineFor9600N81() + masks() << false << false << false << true;
  // Agreement on binary in both directions does not help: without the COM-PORT option the client
  // has failed, and no settings are sent.
  QTest::newRow("option refused") << cmd(DO, Binary) + cmd(WILL, Binary) + cmd(DONT, ComPort) << QByteArray() << false
                                  << true << true << true;
  // The first DO triggers the settings at once. The DONT that follows is a change of state, so it
  // is acknowledged with WONT and turns the agreement into a failure.
  QTest::newRow("option agreed, then withdrawn")
      << cmd(DO, Binary) + cmd(DO, ComPort) + cmd(DONT, ComPort) << lineFor9600N81() + masks() + cmd(WONT, ComPort)
      << false << true << true << false;
  // Without binary mode the line still works, with the NVT's CR NUL.
  QTest::newRow("binary refused both ways") << cmd(DONT, Binary) + cmd(WONT, Binary) + cmd(DO, ComPort)
                                            << lineFor9600N81() + masks() << true << false << false << false;
  // Echo is refused in this direction too: DO Echo gets WONT here, as WILL Echo gets DONT in the
  // greeting.
  QTest::newRow("unknown options refused")
      << cmd(DO, kTtype) + cmd(WILL, kStatus) + cmd(DO, Echo)
      << cmd(WONT, kTtype) + cmd(DONT, kStatus) + cmd(WONT, Echo) << false << false << false << false;
  // An answer to an answer would loop forever.
  QTest::newRow("repeats not answered again") << cmd(DO, Binary) + cmd(DO, Binary) + cmd(WILL, SuppressGoAhead) +
                                                     cmd(WILL, SuppressGoAhead) + cmd(DONT, Echo) + cmd(WONT, kStatus)
                                              << cmd(DO, SuppressGoAhead) << false << false << true << false;
  // A refusal stands until the server withdraws its request: repeating it
  // costs the server nothing and us nothing.
  QTest::newRow("refused requests repeated")
      << cmd(WILL, Echo) + cmd(WILL, Echo) + cmd(DO, kTtype) + cmd(DO, kTtype) + cmd(WILL, Echo)
      << cmd(DONT, Echo) + cmd(WONT, kTtype) << false << false << false << false;
  // The WONT in the middle gets no answer of its own; it only makes the client forget its refusal.
  // Two offers therefore give two DONTs, not three.
  QTest::newRow("refused request withdrawn and repeated")
      << cmd(WILL, Echo) + cmd(WONT, Echo) + cmd(WILL, Echo) << cmd(DONT, Echo) + cmd(DONT, Echo) << false << false
      << false << false;
  // Each turn of the option is answered, the line set-up goes once.
  QTest::newRow("option toggled") << cmd(DO, Binary) + cmd(DO, ComPort) + cmd(DONT, ComPort) + cmd(DO, ComPort) +
                                         cmd(DONT, ComPort) + cmd(DO, ComPort)
                                  << lineFor9600N81() + masks() + cmd(WONT, ComPort) + cmd(WILL, ComPort) +
                                         cmd(WONT, ComPort) + cmd(WILL, ComPort)
                                  << true << false << true << false;
  // Here DONT and WONT end modes that were in force, so each is acknowledged. The client stays
  // ready and goes on with NVT rules in both directions.
  QTest::newRow("binary ended later") << cmd(DO, Binary) + cmd(WILL, Binary) + cmd(DO, ComPort) + cmd(DONT, Binary) +
                                             cmd(WONT, Binary)
                                      << lineFor9600N81() + masks() + cmd(WONT, Binary) + cmd(DONT, Binary) << true
                                      << false << false << false;
  // Are-you-there is among them: it gets no answer either.
  QTest::newRow("other commands ignored") << bytes({IAC, NOP, IAC, kGoAhead, IAC, kAreYouThere, IAC, kDataMark})
                                          << QByteArray() << false << false << false << false;
}

void tst_rfc2217::negotiation()
{
  QFETCH(QByteArray, server);
  QFETCH(QByteArray, answer);
  QFETCH(bool, ready);
  QFETCH(bool, failed);
  QFETCH(bool, binaryOut);
  QFETCH(bool, binaryIn);
  Rfc2217Client c;
  (void)c.open();
  const Rfc2217Client::Received r = c.receive(server);
  // Compared as hex so that a failure prints readable bytes.
  QCOMPARE(r.answer.toHex(' '), answer.toHex(' '));
  // No row contains line data, so any byte here would be a piece of a command that leaked into the
  // input.
  QCOMPARE(r.data, QByteArray());
  QCOMPARE(c.ready(), ready);
  QCOMPARE(c.failed(), failed);
  QCOMPARE(c.binaryOut(), binaryOut);
  QCOMPARE(c.binaryIn(), binaryIn);
}

void tst_rfc2217::lineSettings_data()
{
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QByteArray>("line");
  QTest::newRow("9600,N,8,1") << QStringLiteral("9600,N,8,1") << lineFor9600N81();
  // 0x4B00 is 19200. Parity 3 is even and stop size 2 is two stop bits.
  QTest::newRow("19200,E,7,2") << QStringLiteral("19200,E,7,2")
                               << sub(SetBaudRate, bytes({0, 0, 0x4B, 0x00})) + sub(SetDataSize, bytes({7})) +
                                      sub(SetParity, bytes({3})) + sub(SetStopSize, bytes({2})) +
                                      sub(SetControl, bytes({1}));
  // 0x04B0 is 1200 and parity 2 is odd. The stop size is a code and not a count: 3 stands for 1.5
  // stop bits.
  QTest::newRow("1200,O,5,1.5") << QStringLiteral("1200,O,5,1.5")
                                << sub(SetBaudRate, bytes({0, 0, 0x04, 0xB0})) + sub(SetDataSize, bytes({5})) +
                                       sub(SetParity, bytes({2})) + sub(SetStopSize, bytes({3})) +
                                       sub(SetControl, bytes({1}));
  // 0x012C is 300, and parity 4 is mark.
  QTest::newRow("mark parity") << QStringLiteral("300,M,6,1")
                               << sub(SetBaudRate, bytes({0, 0, 0x01, 0x2C})) + sub(SetDataSize, bytes({6})) +
                                      sub(SetParity, bytes({4})) + sub(SetStopSize, bytes({1})) +
                                      sub(SetControl, bytes({1}));
  // A byte 0xFF inside a sub-negotiation is doubled like one in the data.
  QTest::newRow("0xFF in the baud rate") << QStringLiteral("65535,S,8,1")
                                         << sub(SetBaudRate, bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF})) +
                                                sub(SetDataSize, bytes({8})) + sub(SetParity, bytes({5})) +
                                                sub(SetStopSize, bytes({1})) + sub(SetControl, bytes({1}));
}

// Checks the two ways settings reach a client, the constructor and setLine(), and that both give
// the same bytes once the option is agreed.
void tst_rfc2217::lineSettings()
{
  QFETCH(QString, settings);
  QFETCH(QByteArray, line);
  const auto parsed = telvaro::serial::LineSettings::parse(settings);
  // Must come before the first *parsed, since a rejected text leaves the optional empty.
  QVERIFY(parsed);

  // Given before the connection: sent as soon as the server agrees.
  Rfc2217Client before(*parsed);
  (void)before.open();
  QCOMPARE(before.receive(cmd(DO, ComPort)).answer.toHex(' '), (line + masks()).toHex(' '));

  // Changed on an agreed connection: sent at once; before it, kept for later.
  Rfc2217Client later;
  (void)later.open();
  // setLine() returns the bytes to send. Before the agreement there are none, but the settings
  // must still turn up in the answer to DO ComPort below.
  QCOMPARE(later.setLine(*parsed), QByteArray());
  QCOMPARE(later.receive(cmd(DO, ComPort)).answer.toHex(' '), (line + masks()).toHex(' '));
  // Only the line goes out this time, as the masks belong to the first set-up. Equal settings are
  // sent again rather than skipped.
  QCOMPARE(later.setLine(*parsed).toHex(' '), line.toHex(' '));
}

void tst_rfc2217::receive_data()
{
  // Whether binary mode is agreed. It decides what happens to a NUL after a carriage return.
  QTest::addColumn<bool>("binary");
  QTest::addColumn<QByteArray>("server");
  QTest::addColumn<Rfc2217Client::Received>("expected");

  const QByteArray ok = QByteArrayLiteral("OK\r");
  QTest::newRow("reply") << true << ok << received(ok);
  // Seven bytes on the wire become five of data, because each IAC IAC pair is one 0xFF.
  QTest::newRow("escaped 0xFF") << true << bytes({IAC, IAC, 'O', 'K', IAC, IAC, '\r'})
                                << received(bytes({0xFF, 'O', 'K', 0xFF, '\r'}));
  // In binary mode a NUL after CR is data.
  QTest::newRow("binary CR NUL") << true << bytes({'\r', 0}) << received(bytes({'\r', 0}));
  // The NUL after each carriage return is padding and is dropped: seven bytes become five. The
  // first pair shows that data after it is kept.
  QTest::newRow("NVT CR NUL") << false << bytes({'O', 'K', '\r', 0, '2', '\r', 0})
                              << received(QByteArrayLiteral("OK\r2\r"));
  // Only a NUL is dropped after a carriage return; a line feed is data.
  QTest::newRow("NVT CR LF") << false << bytes({'\r', '\n'}) << received(bytes({'\r', '\n'}));
  QTest::newRow("break") << true << serverSays(NotifyLineState, bytes({LineBreak}))
                         << received({}, {}, {telvaro::serial::ErBreak});
  // One state byte can carry several errors, and each bit set becomes its own event.
  QTest::newRow("framing and parity") << true << serverSays(NotifyLineState, bytes({LineFraming | LineParity}))
                                      << received({}, {}, {telvaro::serial::ErFrame, telvaro::serial::ErParity});
  // The doubled 0xFF is a single state byte with all eight bits set. Only the four error bits
  // count, so there are four events and not eight.
  QTest::newRow("all four, escaped") << true << serverSays(NotifyLineState, bytes({0xFF, 0xFF}))
                                     << received({}, {},
                                                 {telvaro::serial::ErBreak, telvaro::serial::ErFrame,
                                                  telvaro::serial::ErOverrun, telvaro::serial::ErParity});
  // Errors are kept as a set of bits, so 2000 breaks with a parity error between them still come
  // to two events, and a flood of reports cannot grow the result.
  QByteArray storm;
  for (int i = 0; i < 1000; ++i)
    storm += serverSays(NotifyLineState, bytes({LineBreak}));
  QTest::newRow("repeated reports, each kind once")
      << true << storm + serverSays(NotifyLineState, bytes({LineParity})) + storm + ok
      << received(ok, {}, {telvaro::serial::ErBreak, telvaro::serial::ErParity});
  // Data ready, the transmit registers empty and time-out are not errors.
  QTest::newRow("line state without errors") << true << serverSays(NotifyLineState, bytes({0xE1})) << received({});
  // The notification is taken out of the stream and the data on either side of it joins up without
  // a gap.
  QTest::newRow("data around a notification")
      << true << QByteArrayLiteral("O") + serverSays(NotifyLineState, bytes({LineOverrun})) + QByteArrayLiteral("K\r")
      << received(ok, {}, {telvaro::serial::ErOverrun});
  QTest::newRow("modem state ignored") << true << serverSays(NotifyModemState, bytes({0x30})) + ok << received(ok);
  // The option byte decides whether a sub-negotiation is read at all. Its content must not reach
  // the data either.
  QTest::newRow("other option's sub-negotiation ignored")
      << true << bytes({IAC, SB, kTtype, 1, IAC, SE}) + ok << received(ok);
  // Every payload byte is a valid break report, yet none may be reported. The parser still has to
  // find the IAC SE, or the OK after it would be lost.
  QTest::newRow("overlong sub-negotiation skipped") << true
                                                    << bytes({IAC, SB, ComPort, kServerOffset + NotifyLineState}) +
                                                           QByteArray(300, char(LineBreak)) + bytes({IAC, SE}) + ok
                                                    << received(ok);
  // A sub-negotiation without its end gives way to the next command.
  QTest::newRow("sub-negotiation cut short")
      << true << bytes({IAC, SB, ComPort, kServerOffset + NotifyLineState, LineBreak, IAC, WILL, kStatus}) + ok
      << received(ok, cmd(DONT, kStatus));
  // An empty signature from the server is a request, and the client answers with its own. One that
  // carries text is the server's signature and is only stored.
  QTest::newRow("signature asked for") << true << serverSays(Signature)
                                       << received({}, sub(Signature, QByteArrayLiteral("Telvaro")));
  QTest::newRow("data while negotiating")
      << true << QByteArrayLiteral("O") + cmd(WILL, kStatus) + QByteArrayLiteral("K\r")
      << received(ok, cmd(DONT, kStatus));
}

void tst_rfc2217::receive()
{
  QFETCH(bool, binary);
  QFETCH(QByteArray, server);
  QFETCH(Rfc2217Client::Received, expected);
  Rfc2217Client c = agreed(binary);
  const Rfc2217Client::Received r = c.receive(server);
  QCOMPARE(r.data.toHex(' '), expected.data.toHex(' '));
  QCOMPARE(r.answer.toHex(' '), expected.answer.toHex(' '));
  // Both masks go through lineErrorEvents(), so a failure prints event codes instead of bits.
  QCOMPARE(Rfc2217Client::lineErrorEvents(r.lineErrors), Rfc2217Client::lineErrorEvents(expected.lineErrors));
}

void tst_rfc2217::everySplitReadsTheSame()
{
  // Every kind of sequence the parser keeps state for across reads.
  const QByteArray stream = ser2netGreeting() + bytes({'A', IAC, IAC, 'B'}) +
                            serverSays(NotifyLineState, bytes({0xFF, 0xFF})) + serverSays(Signature) +
                            serverSays(SetBaudRate, bytes({0, 0, 0x25, 0x80})) + cmd(DONT, Binary) + cmd(WONT, Binary) +
                            bytes({'O', 'K', '\r', 0, '\r', 'x', IAC, NOP, 'y'});
  // Reading the stream in one piece gives the reference that every split below must match. Near
  // the end binary mode is switched off, so the last carriage returns follow NVT rules and the
  // parser must remember a CR from one read to the next.
  Rfc2217Client whole;
  (void)whole.open();
  const Rfc2217Client::Received expected = whole.receive(stream);
  // Makes sure the reference has something in all three fields; comparing empty results would
  // prove nothing.
  QVERIFY(!expected.data.isEmpty() && !expected.answer.isEmpty() && expected.lineErrors != 0);

  // Data and answers are appended in order of arrival, while errors are merged, because the same
  // kind may be reported by both reads.
  const auto concat = [](Rfc2217Client::Received& into, const Rfc2217Client::Received& r) {
    into.data += r.data;
    into.answer += r.answer;
    into.lineErrors |= r.lineErrors;
  };
  // Runs from 1 to size - 1, so both pieces hold at least one byte and every boundary is tried
  // once.
  for (qsizetype at = 1; at < stream.size(); ++at) {
    // A fresh client each time, since negotiation state and half-read sequences carry over from
    // one read to the next.
    Rfc2217Client c;
    (void)c.open();
    Rfc2217Client::Received got = c.receive(stream.left(at));
    concat(got, c.receive(stream.mid(at)));
    QVERIFY2(got == expected, qPrintable(QStringLiteral("split at %1").arg(at)));
    // The reported line is kept in the client and is not part of Received, so the comparison above
    // would miss it. 0x2580 is 9600.
    QCOMPARE(c.serverLine().baud, std::optional<std::uint32_t>(9600));
  }
  // One byte per read splits every sequence at all its boundaries together, which a single cut
  // cannot do.
  Rfc2217Client bytewise;
  (void)bytewise.open();
  Rfc2217Client::Received got;
  for (const char b : stream)
    concat(got, bytewise.receive(QByteArrayView(&b, 1)));
  QVERIFY(got == expected);
}

void tst_rfc2217::encode_data()
{
  QTest::addColumn<bool>("binary");
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<QByteArray>("wire");
  QTest::newRow("frame") << true << QByteArrayLiteral("MUTE1   \r") << QByteArrayLiteral("MUTE1   \r");
  // Each 0xFF is doubled on its own, so two in a row become four.
  QTest::newRow("0xFF doubled") << true << bytes({'A', 0xFF, 0xFF, '\r'}) << bytes({'A', 0xFF, 0xFF, 0xFF, 0xFF, '\r'});
  // Outside binary mode a carriage return must be followed by a NUL, so the nine-byte frame takes
  // ten bytes on the wire.
  QTest::newRow("NVT carriage return") << false << QByteArrayLiteral("MUTE1   \r")
                                       << QByteArrayLiteral("MUTE1   \r") + bytes({0});
  QTest::newRow("NVT 0xFF and CR") << false << bytes({0xFF, '\r'}) << bytes({0xFF, 0xFF, '\r', 0});
}

void tst_rfc2217::encode()
{
  QFETCH(bool, binary);
  QFETCH(QByteArray, data);
  QFETCH(QByteArray, wire);
  QCOMPARE(agreed(binary).encode(data).toHex(' '), wire.toHex(' '));
}

void tst_rfc2217::serverReportsTheLine()
{
  // ser2net 4.3's confirmations of 9600,N,8,1, then its signature.
  Rfc2217Client c = agreed(true);
  const auto r = c.receive(QByteArray::fromHex("fffa2c6500002580fff0fffa2c6608fff0fffa2c6701fff0fffa2c6801fff0"
                                               "fffa2c6901fff0fffa2c64736572326e6574fff0"));
  // Confirmations yield no data, answer or error. The signature carries text here, so it is not
  // taken for a request.
  QVERIFY(r == received({}));
  Rfc2217Client::ServerLine expected;
  expected.baud = 9600;
  expected.dataSize = 8;
  expected.parity = 1;
  expected.stopSize = 1;
  expected.control = 1;
  expected.signature = QByteArrayLiteral("ser2net");
  // Compares the whole structure, so a field that was set wrongly or not at all fails the test.
  QVERIFY(c.serverLine() == expected);
}

void tst_rfc2217::confirmedLine_data()
{
  QTest::addColumn<QByteArray>("server");
  // True once the server has reported all five settings, whatever their values. It says that
  // answers came, not that they match.
  QTest::addColumn<bool>("confirmed");
  // Empty when nothing differs from what was asked. Otherwise it is the line as reported: baud
  // rate, data bits, parity letter and stop bits.
  QTest::addColumn<QString>("mismatch");
  const QByteArray baud9600 = serverSays(SetBaudRate, bytes({0, 0, 0x25, 0x80}));
  const QByteArray rest8N1 = serverSays(SetDataSize, bytes({8})) + serverSays(SetParity, bytes({1})) +
                             serverSays(SetStopSize, bytes({1})) + serverSays(SetControl, bytes({1}));
  QTest::newRow("as asked") << baud9600 + rest8N1 << true << QString();
  QTest::newRow("nothing confirmed") << QByteArray() << false << QString();
  // All five settings are reported, so the line counts as confirmed even though two of them differ
  // from 9600,N,8,1.
  QTest::newRow("19200, even parity") << serverSays(SetBaudRate, bytes({0, 0, 0x4B, 0})) +
                                             serverSays(SetDataSize, bytes({8})) + serverSays(SetParity, bytes({3})) +
                                             serverSays(SetStopSize, bytes({1})) + serverSays(SetControl, bytes({1}))
                                      << true << QStringLiteral("19200 8E1");
  // What is not confirmed counts as asked.
  QTest::newRow("only the baud rate, other")
      << serverSays(SetBaudRate, bytes({0, 0, 0x4B, 0})) << false << QStringLiteral("19200 8N1");
  // Four settings are reported but not the control setting, so the line is not confirmed. Parity 2
  // is shown as O and stop size 3 as 1.5.
  QTest::newRow("7 bits, odd, 1.5 stop bits")
      << baud9600 + serverSays(SetDataSize, bytes({7})) + serverSays(SetParity, bytes({2})) +
             serverSays(SetStopSize, bytes({3}))
      << false << QStringLiteral("9600 7O1.5");
  // Flow control is the server's business.
  QTest::newRow("other flow control") << baud9600 + serverSays(SetDataSize, bytes({8})) +
                                             serverSays(SetParity, bytes({1})) + serverSays(SetStopSize, bytes({1})) +
                                             serverSays(SetControl, bytes({3}))
                                      << true << QString();
}

void tst_rfc2217::confirmedLine()
{
  QFETCH(QByteArray, server);
  QFETCH(bool, confirmed);
  QFETCH(QString, mismatch);
  Rfc2217Client c = agreed(true);
  (void)c.receive(server);
  QCOMPARE(c.lineConfirmed(), confirmed);
  QCOMPARE(c.lineMismatch(), mismatch);
  // New settings sent: the old confirmations no longer count.
  (void)c.setLine(telvaro::serial::LineSettings{});
  // Holds for the rows that were confirmed above too: sending settings discards every earlier
  // report, and with it any mismatch.
  QVERIFY(!c.lineConfirmed());
  QCOMPARE(c.lineMismatch(), QString());
}

// Suspend and resume carry no payload. The client only records the state, which the caller asks
// for with flowSuspended().
void tst_rfc2217::flowControl()
{
  Rfc2217Client c = agreed(true);
  QVERIFY(!c.flowSuspended());
  (void)c.receive(serverSays(FlowControlSuspend));
  QVERIFY(c.flowSuspended());
  (void)c.receive(serverSays(FlowControlResume));
  QVERIFY(!c.flowSuspended());
}

void tst_rfc2217::purgeOnlyOnceAgreed()
{
  Rfc2217Client c;
  (void)c.open();
  QCOMPARE(c.purgeTransmit(), QByteArray());
  (void)c.receive(cmd(DO, ComPort));
  // DO ComPort is enough for this; no answer about binary mode has come yet. Value 2 purges the
  // transmit buffer only, so received data stays.
  QCOMPARE(c.purgeTransmit().toHex(' '), sub(PurgeData, bytes({2})).toHex(' '));
}

// No application object is needed: the tests hand bytes to the client directly and use neither an
// event loop nor a connection.
QTEST_APPLESS_MAIN(tst_rfc2217)
#include "tst_rfc2217.moc"
