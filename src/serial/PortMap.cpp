// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PortMap.h"

#include "Escape.h"
#include "PortUrl.h"

namespace telvaro::serial {

// Maps port numbers to device texts in a fixed table and lays command-line overrides over it.
// withAssignments() passes each text through parseAssignment(), which checks it without touching a
// map, and stores the result with assign(). The first bad text ends the run with its message in
// `error`.
PortMap PortMap::defaults()
{
  PortMap map;
  for (int n = kFirst; n <= kLast; ++n) {
#ifdef Q_OS_WIN
    map.assign(n, QStringLiteral("COM%1").arg(n));
#else
    if (n <= 4)
      map.assign(n, QStringLiteral("/dev/ttyS%1").arg(n - 1));
    else if (n <= 12)
      map.assign(n, QStringLiteral("/dev/ttyUSB%1").arg(n - 5));
    else
      map.assign(n, QStringLiteral("/dev/ttyACM%1").arg(n - 13));
#endif
  }
  return map;
}

QString PortMap::device(int number) const
{
  // The slot is the number less kFirst, so port 16 is index 15; a number outside the range gives
  // an empty string.
  return inRange(number) ? m_devices[static_cast<std::size_t>(number - kFirst)] : QString();
}

void PortMap::assign(int number, const QString& device)
{
  if (inRange(number))
    m_devices[static_cast<std::size_t>(number - kFirst)] = device;
}

std::optional<PortMap::Assignment> PortMap::parseAssignment(const QString& text, QString* error)
{
  auto fail = [&](const QString& message) {
    if (error)
      *error = message;
    return std::nullopt;
  };
  // The first equals sign splits, so a device may hold more: "2=/dev/a=b" gives "/dev/a=b".
  const qsizetype eq = text.indexOf(QLatin1Char('='));
  if (eq < 0)
    return fail(QStringLiteral("--com %1: expected N=DEVICE, e.g. --com 1=/dev/ttyUSB0").arg(text));
  bool ok = false;
  const int n = text.left(eq).trimmed().toInt(&ok);
  if (!ok || !inRange(n))
    return fail(QStringLiteral("--com %1: the port number must be 1 to 16").arg(text));
  const QString device = text.mid(eq + 1);
  if (device.isEmpty())
    return fail(QStringLiteral("--com %1: no device given for port %2").arg(text).arg(n));
  // A URL is only checked here; the map keeps the text as given.
  if (PortUrl::looksLikeUrl(device)) {
    const PortUrlResult parsed = PortUrl::parse(device);
    if (!parsed.url)
      return fail(QStringLiteral("--com %1: %2").arg(Outside(text), parsed.error));
  }
  return Assignment{n, device};
}

std::optional<PortMap> PortMap::withAssignments(const QStringList& texts, QString* error) const
{
  // Work on a copy, so a refused list leaves this map unchanged.
  PortMap map = *this;
  // Marks numbers from this list only, so replacing a default is no duplicate.
  std::array<bool, kLast> given{};
  for (const QString& text : texts) {
    const auto assignment = parseAssignment(text, error);
    if (!assignment)
      return std::nullopt;
    bool& once = given[static_cast<std::size_t>(assignment->number - kFirst)];
    if (once) {
      if (error)
        *error = QStringLiteral("--com %1: port %2 is given twice").arg(text).arg(assignment->number);
      return std::nullopt;
    }
    once = true;
    map.assign(assignment->number, assignment->device);
  }
  return map;
}

} // namespace telvaro::serial
