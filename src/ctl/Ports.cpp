// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ctl/Ports.h"

#include "serial/PortMap.h"
#include "serial/SerialPortControl.h"

#include <QRegularExpression>

namespace ctl {

PortEndpoint::PortEndpoint() = default;
PortEndpoint::PortEndpoint(PortEndpoint&&) noexcept = default;
PortEndpoint& PortEndpoint::operator=(PortEndpoint&&) noexcept = default;
PortEndpoint::~PortEndpoint() = default;

namespace {

std::optional<PortEndpoint> fail(QString* error, const QString& message)
{
  if (error)
    *error = message;
  return std::nullopt;
}

PortEndpoint serialPort(const QString& name, const serial::PortMap& map, int number)
{
  auto control = std::make_unique<serial::SerialPortControl>(map);
  PortEndpoint p;
  p.name = name;
  p.number = number;
  const QString path = control->devicePath(number);
  p.device = path;
  p.diagnose = [path] { return serial::DiagnosePort(path); };
  p.control = std::move(control);
  return p;
}

} // namespace

std::optional<PortEndpoint> MakePort(const QString& given, const serial::PortMap& map, QString* error)
{
  static const QRegularExpression url(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
  if (const QRegularExpressionMatch m = url.match(given); m.hasMatch()) {
    const QString scheme = m.captured(1).toLower();
    if (scheme == QLatin1String("tcp") || scheme == QLatin1String("rfc2217"))
      return fail(error, QStringLiteral("%1: network ports are not supported by this build yet").arg(given));
    return fail(
        error,
        QStringLiteral("%1: no such kind of port (a device, a port number 1-16, tcp:// or rfc2217://)").arg(given));
  }
  static const QRegularExpression numbered(QStringLiteral("^(?:[Cc][Oo][Mm] ?)?([0-9]+)$"));
  if (const QRegularExpressionMatch m = numbered.match(given); m.hasMatch()) {
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    if (!ok || !serial::PortMap::inRange(n))
      return fail(error, QStringLiteral("%1: port numbers are %2 to %3")
                             .arg(given)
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

} // namespace ctl
