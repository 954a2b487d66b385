// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Ports.h"

#include "CommPorts.h"
#include "DevicePath.h"
#include "PortName.h"
#include "SerialPortControl.h"

#include <QHostAddress>
#include <QHostInfo>

namespace telvaro::remote {

PortEndpoint::PortEndpoint() = default;
PortEndpoint::PortEndpoint(PortEndpoint&&) noexcept = default;
PortEndpoint& PortEndpoint::operator=(PortEndpoint&&) noexcept = default;
PortEndpoint::~PortEndpoint() = default;

namespace {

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
  a.device = url.toString();
  a.network = true;
  a.url = url;
  return a;
}

} // namespace

std::optional<PortAddress> ParsePort(const QString& given, const serial::PortMap& map, QString* error)
{
  const std::optional<serial::PortName> named = serial::NamePort(given, error);
  if (!named)
    return std::nullopt;
  switch (named->kind) {
  case serial::PortName::Kind::Network: return networkPort(given, named->url);
  case serial::PortName::Kind::Number:
    return serialPort(QStringLiteral("COM%1").arg(named->number), map, named->number);
  case serial::PortName::Kind::Device: break;
  }
  serial::PortMap own;
  own.assign(serial::PortMap::kFirst, given);
  return serialPort(given, own, serial::PortMap::kFirst);
}

QStringList Endpoints(const PortAddress& address)
{
  if (!address.network)
    return {address.device};
  QStringList endpoints;
  const QHostInfo info = QHostInfo::fromName(address.url.host);
  for (QHostAddress a : info.addresses()) {
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped)
      a = QHostAddress(v4);
    a.setScopeId({});
    const QString text =
        a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(a.toString()) : a.toString();
    endpoints << QStringLiteral("%1:%2").arg(text).arg(address.url.port);
  }
  if (endpoints.isEmpty())
    endpoints << QStringLiteral("%1:%2").arg(address.url.host.toLower()).arg(address.url.port);
  endpoints.removeDuplicates();
  return endpoints;
}

PortEndpoint MakePort(const PortAddress& address, Opening opening)
{
  PortEndpoint p;
  p.address = address;
  if (address.network) {
    auto control = std::make_unique<serial::CommPorts>(address.number, address.url);
    if (opening == Opening::Probed)
      control->probeNetworkPorts();
    // The probe's answer when there was one, else what ended the last try.
    p.diagnose = [comm = control.get(), number = address.number] {
      const QString probed = comm->probeFailure(number);
      const QString reason = probed.isEmpty() ? comm->lineLostReason() : probed;
      return serial::PortDiagnosis{reason.isEmpty() ? QStringLiteral("does not open") : reason, {}};
    };
    p.control = std::move(control);
  } else {
    p.control = std::make_unique<serial::SerialPortControl>(address.map);
    p.diagnose = [given = address.map.device(address.number)] { return serial::DiagnosePort(given); };
  }
  return p;
}

} // namespace telvaro::remote
