// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PortName.h"

#include "Escape.h"
#include "PortMap.h"

#include <QRegularExpression>

namespace telvaro::serial {

// Sorts a port text into network, number or device, trying them in that order. Each branch fills
// only its own field beside the kind, and a text that fits a form but breaks its rules is refused,
// not passed on as a device path.
std::optional<PortName> NamePort(const QString& given, QString* error)
{
  const auto fail = [&](const QString& message) -> std::optional<PortName> {
    if (error)
      *error = message;
    return std::nullopt;
  };
  const QString shown = Outside(given);
  if (PortUrl::looksLikeUrl(given)) {
    // Checked before parse(), so that an unknown scheme gets a message naming every kind of port.
    const QString scheme = given.left(given.indexOf(QLatin1String("://"))).toLower();
    if (scheme != QLatin1String("tcp") && scheme != QLatin1String("rfc2217"))
      return fail(
          QStringLiteral("%1: no such kind of port (a device, a port number 1-16, tcp:// or rfc2217://)").arg(shown));
    const PortUrlResult parsed = PortUrl::parse(given);
    if (!parsed.url)
      return fail(QStringLiteral("%1: %2").arg(shown, parsed.error));
    PortName name;
    name.kind = PortName::Kind::Network;
    name.url = *parsed.url;
    return name;
  }
  // Anchored at both ends: "com 3" is port 3, while "/dev/ttyS3" falls through to the device
  // branch.
  static const QRegularExpression numbered(QStringLiteral("^(?:[Cc][Oo][Mm] ?)?([0-9]+)$"));
  if (const QRegularExpressionMatch m = numbered.match(given); m.hasMatch()) {
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    // toInt() clears `ok` when the digits overflow an int.
    if (!ok || !PortMap::inRange(n))
      return fail(QStringLiteral("%1: port numbers are %2 to %3").arg(shown).arg(PortMap::kFirst).arg(PortMap::kLast));
    PortName name;
    name.kind = PortName::Kind::Number;
    name.number = n;
    return name;
  }
  if (given.isEmpty())
    return fail(QStringLiteral("--port needs a device, a port number 1-16 or a URL"));
  PortName name;
  name.kind = PortName::Kind::Device;
  name.device = given;
  return name;
}

} // namespace telvaro::serial
