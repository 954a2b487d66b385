// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PortUrl.h"

#include "Escape.h"

#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>

namespace telvaro::serial {

namespace {

const QString kExpected = QStringLiteral("expected tcp://HOST:PORT or rfc2217://HOST:PORT");

PortUrlResult failure(const QString& message)
{
  return PortUrlResult{std::nullopt, message};
}

bool isAsciiAlnum(QChar c)
{
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isDigits(QStringView text)
{
  if (text.isEmpty())
    return false;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      return false;
  return true;
}

// What inet_pton() is given: printable ASCII only, so that a NUL does not
// end the text early and no character is lost in the conversion.
QByteArray cText(const QString& text)
{
  for (const QChar c : text)
    if (c.unicode() < 0x21 || c.unicode() > 0x7e)
      return {};
  return text.toLatin1();
}

// The one numeric form taken: four dotted decimal parts without leading
// zeros (the C resolver would read 010 as octal).
bool isPlainDotted(const QString& text)
{
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4)
    return false;
  return std::all_of(parts.cbegin(), parts.cend(), [](const QString& part) {
    return isDigits(part) && part.size() <= 3 && !(part.size() > 1 && part.startsWith(QLatin1Char('0')));
  });
}

// An IPv4 address in the one form taken. The C library's parser, not Qt
// Network's, so that a program on local ports loads no network library.
bool isIpv4(const QString& text)
{
  in_addr address{};
  return isPlainDotted(text) && ::inet_pton(AF_INET, cText(text).constData(), &address) == 1;
}

// Letters, digits and hyphens in dot-separated labels (RFC 1123).
bool isHostName(const QString& text)
{
  if (text.size() > 253)
    return false;
  const QStringList labels = text.split(QLatin1Char('.'));
  for (const QString& label : labels) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
      return false;
    for (const QChar c : label)
      if (!isAsciiAlnum(c) && c != QLatin1Char('-'))
        return false;
  }
  return true;
}

// RFC 4291's text forms, as the C library reads them (inet_pton: "::" stands
// for at least one group). An IPv4 part at the end is held to the one
// numeric form; scope names ("%eth0") are not taken:
// a device server is not reached by a link-local address in practice.
bool isIpv6(const QString& text)
{
  if (text.contains(QLatin1Char('%')))
    return false;
  if (text.contains(QLatin1Char('.')) && !isPlainDotted(text.mid(text.lastIndexOf(QLatin1Char(':')) + 1)))
    return false;
  in6_addr address{};
  return ::inet_pton(AF_INET6, cText(text).constData(), &address) == 1;
}

bool isHexDigit(QChar c)
{
  return isAsciiAlnum(c) && c.toLower() <= QLatin1Char('f');
}

// A label the C resolver would read as a number: decimal (or octal) digits,
// or 0x and hexadecimal digits.
bool isNumericLabel(QStringView label)
{
  if (isDigits(label))
    return true;
  if (label.size() < 2 || label[0] != QLatin1Char('0') || label[1].toLower() != QLatin1Char('x'))
    return false;
  for (const QChar c : label.mid(2))
    if (!isHexDigit(c))
      return false;
  return true;
}

// Every label a number: an address in one of the resolver's many numeric
// forms (127.1, 0x7f000001, 0177.0.0.1, 2130706433, ...). Only the plain
// dotted-decimal form with four parts is taken, so that what is written is
// what is reached.
bool looksNumeric(const QString& text)
{
  const QStringList labels = text.split(QLatin1Char('.'));
  for (const QString& label : labels)
    if (!label.isEmpty() && !isNumericLabel(label))
      return false;
  return true;
}

} // namespace

QString HostProblem(const QString& host, bool bracketed)
{
  if (bracketed)
    return isIpv6(host) ? QString() : QStringLiteral("\"%1\" is not an IPv6 address").arg(Outside(host));
  if (host.isEmpty())
    return QStringLiteral("no host given");
  if (host.contains(QLatin1Char(':')))
    return QStringLiteral("an IPv6 address goes in brackets, e.g. [%1]").arg(Outside(host));
  if (looksNumeric(host) ? !isIpv4(host) : !isHostName(host))
    return QStringLiteral("\"%1\" is not a host name, an IPv4 address or a bracketed IPv6 address").arg(Outside(host));
  return {};
}

bool PortUrl::looksLikeUrl(const QString& text)
{
  const qsizetype sep = text.indexOf(QLatin1String("://"));
  if (sep <= 0)
    return false;
  for (qsizetype i = 0; i < sep; ++i) {
    const QChar c = text.at(i);
    if (!isAsciiAlnum(c) && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.'))
      return false;
  }
  return true;
}

PortUrlResult PortUrl::parse(const QString& text)
{
  const qsizetype sep = text.indexOf(QLatin1String("://"));
  if (sep < 0)
    return failure(kExpected);
  PortUrl url;
  const QString scheme = text.left(sep).toLower();
  if (scheme == QLatin1String("tcp"))
    url.scheme = Scheme::Tcp;
  else if (scheme == QLatin1String("rfc2217"))
    url.scheme = Scheme::Rfc2217;
  else if (scheme.isEmpty())
    return failure(kExpected);
  else
    return failure(QStringLiteral("unknown scheme \"%1\" (%2)").arg(Outside(text.left(sep)), kExpected));

  const QString rest = text.mid(sep + 3);
  QString host;
  QString portText;
  if (rest.startsWith(QLatin1Char('['))) {
    const qsizetype close = rest.indexOf(QLatin1Char(']'));
    if (close < 0)
      return failure(QStringLiteral("\"[\" without \"]\" around the IPv6 address"));
    host = rest.mid(1, close - 1);
    if (const QString wrong = HostProblem(host, true); !wrong.isEmpty())
      return failure(wrong);
    const QString after = rest.mid(close + 1);
    if (!after.startsWith(QLatin1Char(':')))
      return failure(QStringLiteral("no port given (HOST:PORT)"));
    portText = after.mid(1);
  } else {
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
      return failure(rest.isEmpty() ? QStringLiteral("no host given") : QStringLiteral("no port given (HOST:PORT)"));
    host = rest.left(colon);
    portText = rest.mid(colon + 1);
    if (const QString wrong = HostProblem(host, false); !wrong.isEmpty())
      return failure(wrong);
  }

  bool ok = false;
  const uint port = portText.toUInt(&ok);
  if (portText.isEmpty())
    return failure(QStringLiteral("no port given (HOST:PORT)"));
  if (!isDigits(portText) || !ok || port < 1 || port > 65535)
    return failure(QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(Outside(portText)));
  url.host = host;
  url.port = static_cast<std::uint16_t>(port);
  return PortUrlResult{url, QString()};
}

QString PortUrl::toString() const
{
  const QString name = scheme == Scheme::Tcp ? QStringLiteral("tcp") : QStringLiteral("rfc2217");
  const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  return QStringLiteral("%1://%2:%3").arg(name, shownHost).arg(port);
}

} // namespace telvaro::serial
