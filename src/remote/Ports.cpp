// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Ports.h"

#include "Report.h"

#include "CommPorts.h"
#include "DevicePath.h"
#include "PortUrl.h"
#include "SerialPortControl.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>

namespace telvaro::remote {

PortEndpoint::PortEndpoint() = default;
PortEndpoint::PortEndpoint(PortEndpoint&&) noexcept = default;
PortEndpoint& PortEndpoint::operator=(PortEndpoint&&) noexcept = default;
PortEndpoint::~PortEndpoint() = default;

namespace {

std::optional<PortAddress> fail(QString* error, const QString& message)
{
  if (error)
    *error = message;
  return std::nullopt;
}

PortAddress serialPort(const QString& name, const serial::PortMap& map, int number)
{
  PortAddress a;
  a.name = name;
  a.number = number;
  a.map = map;
  // The real path when there is one (a link and its target are one port);
  // what was given when it leads nowhere. The serial control opens the same
  // path.
  const QString path = serial::OpenablePath(map.device(number));
  a.device = path.isEmpty() ? map.device(number) : path;
  return a;
}

PortAddress networkPort(const QString& name, const serial::PortUrl& url)
{
  PortAddress a;
  a.name = name;
  a.number = serial::PortMap::kFirst;
  a.map.assign(a.number, url.toString());
  a.device = url.toString();
  a.network = true;
  a.host = url.host;
  a.tcpPort = url.port;
  return a;
}

} // namespace

std::optional<PortAddress> ParsePort(const QString& given, const serial::PortMap& map, QString* error)
{
  const QString shown = Outside(given);
  static const QRegularExpression url(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
  if (const QRegularExpressionMatch m = url.match(given); m.hasMatch()) {
    const QString scheme = m.captured(1).toLower();
    if (scheme == QLatin1String("tcp") || scheme == QLatin1String("rfc2217")) {
      const serial::PortUrlResult parsed = serial::PortUrl::parse(given);
      if (!parsed.url)
        return fail(error, QStringLiteral("%1: %2").arg(shown, Outside(parsed.error)));
      return networkPort(given, *parsed.url);
    }
    return fail(
        error,
        QStringLiteral("%1: no such kind of port (a device, a port number 1-16, tcp:// or rfc2217://)").arg(shown));
  }
  static const QRegularExpression numbered(QStringLiteral("^(?:[Cc][Oo][Mm] ?)?([0-9]+)$"));
  if (const QRegularExpressionMatch m = numbered.match(given); m.hasMatch()) {
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    if (!ok || !serial::PortMap::inRange(n))
      return fail(error, QStringLiteral("%1: port numbers are %2 to %3")
                             .arg(shown)
                             .arg(serial::PortMap::kFirst)
                             .arg(serial::PortMap::kLast));
    return serialPort(QStringLiteral("COM%1").arg(n), map, n);
  }
  if (given.isEmpty())
    return fail(error, QStringLiteral("--port needs a device, a port number 1-16 or a URL"));
  serial::PortMap own;
  own.assign(serial::PortMap::kFirst, given);
  return serialPort(given, own, serial::PortMap::kFirst);
}

QStringList Endpoints(const PortAddress& address)
{
  if (!address.network)
    return {address.device};
  QStringList endpoints;
  const QHostInfo info = QHostInfo::fromName(address.host);
  for (QHostAddress a : info.addresses()) {
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped)
      a = QHostAddress(v4);
    a.setScopeId({});
    const QString text =
        a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(a.toString()) : a.toString();
    endpoints << QStringLiteral("%1:%2").arg(text).arg(address.tcpPort);
  }
  if (endpoints.isEmpty())
    endpoints << QStringLiteral("%1:%2").arg(address.host.toLower()).arg(address.tcpPort);
  endpoints.removeDuplicates();
  return endpoints;
}

PortEndpoint MakePort(const PortAddress& address)
{
  PortEndpoint p;
  p.address = address;
  if (address.network) {
    auto control = std::make_unique<serial::CommPorts>(address.map);
    control->probeNetworkPorts();
    const QString reason = control->probeFailure(address.number);
    p.diagnose = [reason] { return serial::PortDiagnosis{reason, {}}; };
    p.control = std::move(control);
  } else {
    p.control = std::make_unique<serial::SerialPortControl>(address.map);
    p.diagnose = [given = address.map.device(address.number)] { return serial::DiagnosePort(given); };
  }
  return p;
}

} // namespace telvaro::remote
