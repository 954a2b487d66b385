// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Network port addresses as the operator types them after --com N=.

#include "PortUrl.h"

#include <QtTest>

using telvaro::serial::PortUrl;
using telvaro::serial::PortUrlResult;

namespace {

PortUrlResult url(PortUrl::Scheme scheme, const char* host, std::uint16_t port)
{
  return PortUrlResult{PortUrl{scheme, QString::fromLatin1(host), port}, QString()};
}

// The message is read as UTF-8 because one row quotes a Japanese host name. The address stays
// empty, so a rejected text must yield no partly filled URL.
PortUrlResult error(const char* message)
{
  return PortUrlResult{std::nullopt, QString::fromUtf8(message)};
}

constexpr auto Tcp = PortUrl::Scheme::Tcp;
constexpr auto Rfc2217 = PortUrl::Scheme::Rfc2217;

} // namespace

// Lets a PortUrlResult be a data column and be fetched with QFETCH. The macro specialises a Qt
// template, so it has to stand outside any namespace and before the first use as a column.
Q_DECLARE_METATYPE(PortUrlResult)

class tst_porturl : public QObject {
  Q_OBJECT

private slots:
  // Qt Test finds these slots by name: renaming a test without its _data slot would leave it with
  // no rows to fetch.
  void parse_data();
  void parse();
  void looksLikeUrl_data();
  void looksLikeUrl();
};

void tst_porturl::parse_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<PortUrlResult>("expected");
  QTest::addColumn<QString>("canonical");

  // Values are streamed in the order the columns were added. Error rows leave canonical empty, and
  // parse() doesn't look at it for them.
  const auto row = [](const char* tag, const char* text, const PortUrlResult& expected, const char* canonical = "") {
    QTest::newRow(tag) << QString::fromUtf8(text) << expected << QString::fromLatin1(canonical);
  };
  row("raw, IPv4", "tcp://192.168.1.50:2000", url(Tcp, "192.168.1.50", 2000), "tcp://192.168.1.50:2000");
  row("rfc2217, name", "rfc2217://tv-room.example.org:4001", url(Rfc2217, "tv-room.example.org", 4001),
      "rfc2217://tv-room.example.org:4001");
  // The brackets belong to the URL and not to the host: parse yields ::1, and toString has to put
  // the brackets back so that the port can still be told apart.
  row("bracketed IPv6", "rfc2217://[::1]:7000", url(Rfc2217, "::1", 7000), "rfc2217://[::1]:7000");
  // Port 1 is the lowest accepted; the row with the scheme in capitals has the highest, 65535.
  row("full IPv6", "tcp://[2001:db8::17]:1", url(Tcp, "2001:db8::17", 1), "tcp://[2001:db8::17]:1");
  // Only the scheme is lowered: the capital hex digits of the host come back as typed.
  row("eight IPv6 groups", "tcp://[2001:DB8:0:0:8:800:200C:417A]:2000", url(Tcp, "2001:DB8:0:0:8:800:200C:417A", 2000),
      "tcp://[2001:DB8:0:0:8:800:200C:417A]:2000");
  row("IPv4-mapped IPv6", "tcp://[::ffff:192.0.2.1]:2000", url(Tcp, "::ffff:192.0.2.1", 2000),
      "tcp://[::ffff:192.0.2.1]:2000");
  // Schemes are case-insensitive; the canonical form is lower case.
  row("scheme in capitals", "RFC2217://localhost:65535", url(Rfc2217, "localhost", 65535), "rfc2217://localhost:65535");
  row("single-label name", "tcp://serialbox:23", url(Tcp, "serialbox", 23), "tcp://serialbox:23");

  row("unknown scheme", "udp://10.0.0.1:2000",
      error("unknown scheme \"udp\" (expected tcp://HOST:PORT or rfc2217://HOST:PORT)"));
  row("telnet is not rfc2217", "telnet://10.0.0.1:23",
      error("unknown scheme \"telnet\" (expected tcp://HOST:PORT or rfc2217://HOST:PORT)"));
  row("no scheme", "10.0.0.1:2000", error("expected tcp://HOST:PORT or rfc2217://HOST:PORT"));
  row("empty scheme", "://10.0.0.1:2000", error("expected tcp://HOST:PORT or rfc2217://HOST:PORT"));
  // Host and port are both missing here, and the host is the one reported.
  row("nothing after the scheme", "tcp://", error("no host given"));
  row("no host", "tcp://:2000", error("no host given"));
  row("no port", "tcp://10.0.0.1", error("no port given (HOST:PORT)"));
  row("colon without port", "rfc2217://box:", error("no port given (HOST:PORT)"));
  row("port 0", "tcp://box:0", error("port \"0\" is not a number from 1 to 65535"));
  // One past the range: cut to 16 bits it would become 0, so the check has to come before any
  // narrowing.
  row("port 65536", "tcp://box:65536", error("port \"65536\" is not a number from 1 to 65535"));
  // Twenty nines don't fit in 64 bits either, so an overflowing conversion must end in the same
  // error.
  row("huge port", "tcp://box:99999999999999999999",
      error("port \"99999999999999999999\" is not a number from 1 to 65535"));
  // A lenient number conversion would take the plus sign, or the blank two rows below, and return
  // a valid port.
  row("signed port", "tcp://box:+80", error("port \"+80\" is not a number from 1 to 65535"));
  row("path after the port", "tcp://box:2000/", error("port \"2000/\" is not a number from 1 to 65535"));
  row("blank in the port", "tcp://box: 2000", error("port \" 2000\" is not a number from 1 to 65535"));
  // Without brackets ::1:2000 is itself a valid IPv6 address, so where the host ends can't be
  // decided.
  row("IPv6 without brackets", "tcp://::1:2000", error("an IPv6 address goes in brackets, e.g. [::1]"));
  row("unclosed bracket", "tcp://[::1:2000", error("\"[\" without \"]\" around the IPv6 address"));
  row("no port after the bracket", "tcp://[::1]", error("no port given (HOST:PORT)"));
  row("IPv4 in brackets", "tcp://[10.0.0.1]:2000", error("\"10.0.0.1\" is not an IPv6 address"));
  row("empty brackets", "tcp://[]:2000", error("\"\" is not an IPv6 address"));
  // With two gaps nobody could tell how many zero groups each one stands for.
  row("two gaps in IPv6", "tcp://[1::2::3]:2000", error("\"1::2::3\" is not an IPv6 address"));
  row("nine IPv6 groups", "tcp://[1:2:3:4:5:6:7:8:9]:2000", error("\"1:2:3:4:5:6:7:8:9\" is not an IPv6 address"));
  // Fewer than eight groups need a :: to fill the rest.
  row("seven IPv6 groups", "tcp://[1:2:3:4:5:6:7]:2000", error("\"1:2:3:4:5:6:7\" is not an IPv6 address"));
  row("IPv6 group of five digits", "tcp://[12345::1]:2000", error("\"12345::1\" is not an IPv6 address"));
  // The IPv4 part of an IPv6 address is held to the one numeric form too.
  row("IPv4-mapped with a leading zero", "tcp://[::ffff:010.0.0.1]:2000",
      error("\"::ffff:010.0.0.1\" is not an IPv6 address"));
  row("IPv6 with a scope", "tcp://[fe80::1%eth0]:2000", error("\"fe80::1%eth0\" is not an IPv6 address"));
  // An all-numeric text that fails as IPv4 must not slip through as a host name made of digit
  // labels.
  row("IPv4 part above 255", "tcp://10.0.0.256:2000",
      error("\"10.0.0.256\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  row("IPv4 with three parts", "tcp://10.0.1:2000",
      error("\"10.0.1\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  // The C resolver would take 010 for eight.
  row("IPv4 with a leading zero", "tcp://10.0.0.010:2000",
      error("\"10.0.0.010\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  // One rule for numbers: four dotted decimal parts, nothing else the
  // resolver would also take.
  for (const char* numeric :
       {"0x7f000001", "0x7f.1", "0x7f.0.0.1", "0X7F.0.0.1", "0177.0.0.1", "127.1", "2130706433", "0x", "127.0.0.1."}) {
    const QByteArray text = QByteArrayLiteral("tcp://") + numeric + ":2000";
    const QByteArray message =
        QByteArrayLiteral("\"") + numeric + "\" is not a host name, an IPv4 address or a bracketed IPv6 address";
    QTest::newRow(QByteArrayLiteral("numeric ").append(numeric).constData())
        << QString::fromLatin1(text) << error(message.constData()) << QString();
  }
  // Only the first label looks like a hex number; the name ends in org, so it is still a host
  // name.
  row("hex-like label in a name", "tcp://0xfe.example.org:2000", url(Tcp, "0xfe.example.org", 2000),
      "tcp://0xfe.example.org:2000");
  row("hex letters alone are a name", "tcp://deadbeef:2000", url(Tcp, "deadbeef", 2000), "tcp://deadbeef:2000");
  // Quoted texts stay one line, cut where every message cuts them.
  QTest::newRow("huge host name") << QStringLiteral("tcp://%1:2000").arg(QString(70000, u'a'))
                                  << error(QStringLiteral("\"%1...\" is not a host name, an IPv4 address or a "
                                                          "bracketed IPv6 address")
                                               .arg(QString(256, u'a'))
                                               .toUtf8()
                                               .constData())
                                  << QString();
  // The line feed and the escape byte must come back spelled out as \n and \x1b, so the message
  // can't break the line or steer a terminal.
  row("control characters in the host", "tcp://tv\n\x1b[2J:2000",
      error("\"tv\\n\\x1b[2J\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  row("newline in the port", "tcp://box:20\r\n00", error("port \"20\\r\\n00\" is not a number from 1 to 65535"));
  // There is no user part in these addresses: the text before the @ counts as host and makes it
  // invalid.
  row("user name", "tcp://admin@box:2000",
      error("\"admin@box\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  row("underscore", "tcp://serial_box:2000",
      error("\"serial_box\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  row("empty label", "tcp://box..lan:2000",
      error("\"box..lan\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  row("label starting with a hyphen", "tcp://-box:2000",
      error("\"-box\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  row("label ending with a hyphen", "tcp://-bad-:4000",
      error("\"-bad-\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
  // Needs UTF-8 on both sides, in the row's text and in the message.
  row("non-ASCII name", "tcp://テレビ:2000",
      error("\"テレビ\" is not a host name, an IPv4 address or a bracketed IPv6 address"));
}

void tst_porturl::parse()
{
  QFETCH(QString, text);
  QFETCH(PortUrlResult, expected);
  QFETCH(QString, canonical);
  const PortUrlResult result = PortUrl::parse(text);
  // The message is compared first because QCOMPARE prints both texts on failure, while QVERIFY
  // below would only say that the results differ.
  QCOMPARE(result.error, expected.error);
  QVERIFY(result == expected);
  // Reached only when the result matched, since a failed check returns from the slot. Rejected
  // texts have no URL to print.
  if (result.url)
    QCOMPARE(result.url->toString(), canonical);
}

void tst_porturl::looksLikeUrl_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("url");
  QTest::newRow("device") << QStringLiteral("/dev/ttyUSB0") << false;
  QTest::newRow("relative device") << QStringLiteral("tv-link") << false;
  QTest::newRow("host and port alone") << QStringLiteral("10.0.0.1:2000") << false;
  // A path that merely contains the separator is not a URL.
  QTest::newRow("path with ://") << QStringLiteral("/tmp/a://b") << false;
  QTest::newRow("tcp") << QStringLiteral("tcp://10.0.0.1:2000") << true;
  // Taken as a URL so that the unknown scheme is reported.
  QTest::newRow("unknown scheme") << QStringLiteral("udp://10.0.0.1:2000") << true;
}

void tst_porturl::looksLikeUrl()
{
  QFETCH(QString, text);
  // Name and type must match the column. Inside this function the variable hides the url() helper.
  QFETCH(bool, url);
  QCOMPARE(PortUrl::looksLikeUrl(text), url);
}

// No application object is created: both tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(tst_porturl)
#include "tst_porturl.moc"
