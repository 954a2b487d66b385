// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineSettings.h"

#include <QStringList>

namespace telvaro::serial {

std::optional<LineSettings> LineSettings::parse(const QString& text)
{
  const QStringList parts = text.split(QLatin1Char(','));
  // Empty fields are kept by the split, so "9600,N,8," passes here and is refused at the stop
  // bits.
  if (parts.size() != 4)
    return std::nullopt;
  LineSettings s;
  bool ok = false;
  s.baud = parts[0].trimmed().toInt(&ok);
  if (!ok || s.baud <= 0)
    return std::nullopt;
  const QString parity = parts[1].trimmed().toUpper();
  // The length is checked first because contains() would also accept an empty text or a run such
  // as "NE".
  if (parity.size() != 1 || !QStringLiteral("NEOMS").contains(parity))
    return std::nullopt;
  s.parity = parity.at(0).toLatin1();
  s.dataBits = parts[2].trimmed().toInt(&ok);
  if (!ok || s.dataBits < 5 || s.dataBits > 8)
    return std::nullopt;
  // Compared as text: " 9600,e,7,1.5" gives 9600, 'E', 7 and 15, while "1.0" is refused.
  const QString stop = parts[3].trimmed();
  if (stop == QLatin1String("1"))
    s.stopBits10 = 10;
  else if (stop == QLatin1String("1.5"))
    s.stopBits10 = 15;
  else if (stop == QLatin1String("2"))
    s.stopBits10 = 20;
  else
    return std::nullopt;
  return s;
}

} // namespace telvaro::serial
