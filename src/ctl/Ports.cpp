// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ctl/Ports.h"

#include "serial/CommPorts.h"
#include "serial/PortMap.h"
#include "serial/PortUrl.h"
#include "serial/SerialPortControl.h"

#include <QRegularExpression>

namespace telvaro::ctl {

// Defaulted here and not in the header, which only declares CommControl: destroying or replacing
// the unique_ptr needs the complete type.
PortEndpoint::PortEndpoint() = default;
PortEndpoint::PortEndpoint(PortEndpoint&&) noexcept = default;
PortEndpoint& PortEndpoint::operator=(PortEndpoint&&) noexcept = default;
PortEndpoint::~PortEndpoint() = default;

namespace {

// Lets a caller set the message and return none in one statement; a null `error` just drops the
// message.
std::optional<PortEndpoint> fail(QString* error, const QString& message)
{
  if (error)
    *error = message;
  return std::nullopt;
}

PortEndpoint serialPort(const QString& name, const serial::PortMap& map, int number)
{
  // The control is asked for its path below, so it is moved into the endpoint last.
  auto control = std::make_unique<serial::SerialPortControl>(map);
  PortEndpoint p;
  p.name = name;
  p.number = number;
  // The real path when there is one (a link and its target are one port);
  // what was given when it leads nowhere.
  const QString path = control->devicePath(number);
  p.device = path.isEmpty() ? map.device(number) : path;
  // The lambda keeps the device text itself, not the map: MakePort may pass a local map that is
  // gone by the time the diagnosis is asked for.
  p.diagnose = [given = map.device(number)] { return serial::DiagnosePort(given); };
  p.control = std::move(control);
  return p;
}

// A device server: its connection is tried once here, so that a server that
// does not answer is a port that does not open, with the reason.
PortEndpoint networkPort(const QString& name, const serial::PortUrl& url)
{
  // A map of its own with the URL at the first number, since the control is addressed by number
  // and not by URL.
  serial::PortMap map;
  map.assign(serial::PortMap::kFirst, url.toString());
  auto control = std::make_unique<serial::CommPorts>(map);
  control->probeNetworkPorts();
  PortEndpoint p;
  p.name = name;
  p.number = serial::PortMap::kFirst;
  p.device = url.toString();
  // Read after the probe that sets it and before the control is moved away. The lambda returns
  // this kept text and does not connect again.
  const QString reason = control->probeFailure(serial::PortMap::kFirst);
  p.diagnose = [reason] { return serial::PortDiagnosis{reason, {}}; };
  p.control = std::move(control);
  return p;
}

} // namespace

std::optional<PortEndpoint> MakePort(const QString& given, const serial::PortMap& map, QString* error)
{
  static const QRegularExpression url(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
  if (const QRegularExpressionMatch m = url.match(given); m.hasMatch()) {
    const QString scheme = m.captured(1).toLower();
    if (scheme == QLatin1String("tcp") || scheme == QLatin1String("rfc2217")) {
      const serial::PortUrlResult parsed = serial::PortUrl::parse(given);
      if (!parsed.url)
        return fail(error, QStringLiteral("%1: %2").arg(given, parsed.error));
      return networkPort(given, *parsed.url);
    }
    return fail(
        error,
        QStringLiteral("%1: no such kind of port (a device, a port number 1-16, tcp:// or rfc2217://)").arg(given));
  }
  // "3", "com3" and "COM 3" all capture "3" and are reported as COM3. The anchors leave a path
  // such as "/dev/ttyS3" to the last case.
  static const QRegularExpression numbered(QStringLiteral("^(?:[Cc][Oo][Mm] ?)?([0-9]+)$"));
  if (const QRegularExpressionMatch m = numbered.match(given); m.hasMatch()) {
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    // `ok` is false when the digits overflow an int, as 99999999999 does; 0 and 17 convert but
    // fall outside the range.
    if (!ok || !serial::PortMap::inRange(n))
      return fail(error, QStringLiteral("%1: port numbers are %2 to %3")
                             .arg(given)
                             .arg(serial::PortMap::kFirst)
                             .arg(serial::PortMap::kLast));
    return serialPort(QStringLiteral("COM%1").arg(n), map, n);
  }
  if (given.isEmpty())
    return fail(error, QStringLiteral("--port needs a device, a port number 1-16 or a URL"));
  // Whatever is left is a device path. It gets a one-entry map, so the user's map plays no part,
  // and it keeps the name it was given.
  serial::PortMap own;
  own.assign(serial::PortMap::kFirst, given);
  return serialPort(given, own, serial::PortMap::kFirst);
}

} // namespace telvaro::ctl
