// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Ports.h"

#include "DevicePath.h"
#include "PortName.h"
#include "SerialPortControl.h"

namespace telvaro::remote {

// Turns the text naming a port into a PortAddress, and that into a PortEndpoint holding a control
// and a diagnosis. ParsePort settles which map, number or URL the address carries; Endpoints
// derives from it the keys that show two addresses to be one port; MakePort builds the control,
// leaving a network port to the NetworkPorts it is handed.
PortEndpoint::PortEndpoint() = default;
PortEndpoint::PortEndpoint(PortEndpoint&&) noexcept = default;
PortEndpoint& PortEndpoint::operator=(PortEndpoint&&) noexcept = default;
// Defaulted here because the header only forward-declares CommControl, and destroying the
// unique_ptr needs the complete type.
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
    // The name is rebuilt from the number, so port 3 is reported as COM3 however it was written.
    return serialPort(QStringLiteral("COM%1").arg(named->number), map, named->number);
  case serial::PortName::Kind::Device: break;
  }
  // A control opens a port by number, so a path gets a map of its own in which kFirst leads to it;
  // the caller's map stays unchanged.
  serial::PortMap own;
  own.assign(serial::PortMap::kFirst, given);
  return serialPort(given, own, serial::PortMap::kFirst);
}

QStringList Endpoints(const PortAddress& address, const NetworkPorts* network)
{
  if (!address.network)
    return {address.device};
  QStringList endpoints = network ? network->endpoints(address.url) : QStringList();
  // Lower case, since host names ignore case: Server and server with port 4000 both give
  // server:4000.
  if (endpoints.isEmpty())
    endpoints << QStringLiteral("%1:%2").arg(address.url.host.toLower()).arg(address.url.port);
  endpoints.removeDuplicates();
  return endpoints;
}

PortEndpoint MakePort(const PortAddress& address, const NetworkPorts* network, Opening opening)
{
  if (address.network && network)
    return network->make(address, opening);
  PortEndpoint p;
  p.address = address;
  if (address.network) {
    // A map without the URL: the control opens nothing, and says why.
    p.control = std::make_unique<serial::SerialPortControl>(serial::PortMap{});
    p.diagnose = [] {
      return serial::PortDiagnosis{QStringLiteral("network ports are not built into this program"), {}};
    };
    return p;
  }
  p.control = std::make_unique<serial::SerialPortControl>(address.map);
  // Captures a copy of the device text, so the diagnosis can be asked for after `address` is gone.
  p.diagnose = [given = address.map.device(address.number)] { return serial::DiagnosePort(given); };
  return p;
}

} // namespace telvaro::remote
