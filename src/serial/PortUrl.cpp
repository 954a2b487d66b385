// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PortUrl.h"

#include <QStringList>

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

// Dotted decimal with four parts; a leading zero is refused because the C
// resolver would read it as octal.
bool isIpv4(const QString& text)
{
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4)
    return false;
  for (const QString& part : parts) {
    if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))) ||
        part.toInt() > 255)
      return false;
  }
  return true;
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

bool isHexGroup(QStringView text)
{
  if (text.isEmpty() || text.size() > 4)
    return false;
  for (const QChar c : text)
    if (!isAsciiAlnum(c) || c.toLower() > QLatin1Char('f'))
      return false;
  return true;
}

// Colon-separated groups of a part of an IPv6 address, the last of which may
// be a dotted IPv4 address worth two groups; -1 if it is not one.
int ipv6Groups(const QString& part, bool mayEndInIpv4)
{
  if (part.isEmpty())
    return 0;
  const QStringList fields = part.split(QLatin1Char(':'));
  int groups = 0;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (mayEndInIpv4 && i + 1 == fields.size() && fields[i].contains(QLatin1Char('.'))) {
      if (!isIpv4(fields[i]))
        return -1;
      groups += 2;
    } else if (isHexGroup(fields[i])) {
      ++groups;
    } else {
      return -1;
    }
  }
  return groups;
}

// RFC 4291's text forms: eight groups, or fewer around one "::". Scope
// names ("%eth0") are not taken: a device server is not reached by a
// link-local address in practice.
bool isIpv6(const QString& text)
{
  const qsizetype gap = text.indexOf(QLatin1String("::"));
  if (gap < 0) {
    const int groups = ipv6Groups(text, true);
    return groups == 8;
  }
  if (text.indexOf(QLatin1String("::"), gap + 1) >= 0)
    return false;
  const int before = ipv6Groups(text.left(gap), false);
  const int after = ipv6Groups(text.mid(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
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

// Text from the command line as it is quoted in a message: control
// characters escaped, and cut short, so that a message stays one line of
// reasonable length whatever was given.
QString quoted(const QString& text)
{
  constexpr qsizetype kShown = 80;
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i == kShown) {
      out += QStringLiteral("...");
      break;
    }
    const QChar c = text.at(i);
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else if (c.unicode() < 0x20 || c.unicode() == 0x7F || (!c.isPrint() && !c.isSurrogate()))
      out += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                 : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

} // namespace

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
    return failure(QStringLiteral("unknown scheme \"%1\" (%2)").arg(quoted(text.left(sep)), kExpected));

  const QString rest = text.mid(sep + 3);
  QString host;
  QString portText;
  if (rest.startsWith(QLatin1Char('['))) {
    const qsizetype close = rest.indexOf(QLatin1Char(']'));
    if (close < 0)
      return failure(QStringLiteral("\"[\" without \"]\" around the IPv6 address"));
    host = rest.mid(1, close - 1);
    if (!isIpv6(host))
      return failure(QStringLiteral("\"%1\" is not an IPv6 address").arg(quoted(host)));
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
    if (host.isEmpty())
      return failure(QStringLiteral("no host given"));
    if (host.contains(QLatin1Char(':')))
      return failure(QStringLiteral("an IPv6 address goes in brackets, e.g. [%1]").arg(quoted(host)));
    if (looksNumeric(host) ? !isIpv4(host) : !isHostName(host))
      return failure(
          QStringLiteral("\"%1\" is not a host name, an IPv4 address or a bracketed IPv6 address").arg(quoted(host)));
  }

  bool ok = false;
  const uint port = portText.toUInt(&ok);
  if (portText.isEmpty())
    return failure(QStringLiteral("no port given (HOST:PORT)"));
  if (!isDigits(portText) || !ok || port < 1 || port > 65535)
    return failure(QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(quoted(portText)));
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
