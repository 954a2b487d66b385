// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PortListing.h"

#include "DevicePath.h"
#include "NetworkPortControl.h"
#include "PortUrl.h"
#include "SerialPortControl.h"

#include <QDir>

#include <array>

namespace telvaro::serial {

namespace {

// Wide enough for the usual device names, so that their columns line up.
constexpr int kNumberColumn = 7;
constexpr int kDeviceColumn = 24;

} // namespace

QStringList StableNames(const QString& device, const QString& folder)
{
  const QString real = OpenablePath(device);
  // Without this return, an entry whose own path also came back empty would compare equal and be
  // listed as a name of the device.
  if (real.isEmpty())
    return {};
  QStringList names;
  const QDir dir(folder);
  // System is needed because Qt counts links to device nodes as system files, not as plain files.
  for (const QString& entry : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString link = dir.filePath(entry);
    if (OpenablePath(link) == real)
      names << link;
  }
  return names;
}

std::vector<PortStatus> ListPorts(const PortMap& ports)
{
  std::vector<PortStatus> list;
  NetworkProbe probe;
  // Holds the probe's index plus one, so that the zero fill means "not a network port": the first
  // URL added gets index 0, is stored as 1 and is read back below as 0.
  std::array<int, PortMap::kLast + 1> probeOf{};
  for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n)
    if (const auto url = PortUrl::parse(ports.device(n)).url)
      probeOf[static_cast<std::size_t>(n)] = probe.add(*url) + 1;
  // Until a probe has answered, its result reads as not opening, with an empty reason.
  probe.waitForAll();
  for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
    PortStatus s;
    s.number = n;
    s.device = ports.device(n);
    if (const int index = probeOf[static_cast<std::size_t>(n)]; index > 0) {
      const NetworkProbe::Result r = probe.result(index - 1);
      s.opens = r.opens;
      if (!r.opens)
        s.diagnosis.reason = r.reason;
      list.push_back(std::move(s));
      continue;
    }
    SerialPortControl control(ports);
    s.opens = control.setCommPort(n) && control.setPortOpen(true);
    if (s.opens)
      (void)control.setPortOpen(false);
    else
      s.diagnosis = DiagnosePort(s.device);
    s.byId = StableNames(s.device);
    list.push_back(std::move(s));
  }
  return list;
}

QString PortStatusText(const PortStatus& s)
{
  // "COM 3" is padded from five to six characters and the space makes seven. leftJustified() never
  // cuts, so that space still parts the columns after a longer text.
  QString line = QStringLiteral("COM %1").arg(s.number).leftJustified(kNumberColumn - 1) + QLatin1Char(' ');
  line += s.device.leftJustified(kDeviceColumn - 1) + QLatin1Char(' ');
  // The + binds tighter than ?:, so the reason joins only the failure text.
  line += s.opens ? QStringLiteral("opens") : QStringLiteral("does not open: ") + s.diagnosis.reason;
  if (!s.byId.isEmpty())
    line += QStringLiteral(" (%1)").arg(s.byId.join(QStringLiteral(", ")));
  if (!s.opens && !s.diagnosis.hint.isEmpty())
    line += QLatin1Char('\n') + QString(kNumberColumn, QLatin1Char(' ')) + s.diagnosis.hint;
  return line;
}

} // namespace telvaro::serial
