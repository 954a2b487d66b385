// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Which of the sixteen port numbers opens now, and why the others do not:
// `telvaro --list-ports` and `telvaroctl ports` tell the same.

#include "PortDiagnosis.h"
#include "PortMap.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace telvaro::serial {

struct PortStatus {
  int number = 0;
  QString device; // as the map has it: a path or a URL
  bool opens = false;
  PortDiagnosis diagnosis; // when it does not open
  // The stable names in /dev/serial/by-id that lead to the same device.
  QStringList byId;
};

// Tries every number once: the network ports all at once (unreachable
// servers cost one connect time-out together), then the devices one by one,
// each closed again at once.
[[nodiscard]] std::vector<PortStatus> ListPorts(const PortMap& ports);

// The links in `folder` (/dev/serial/by-id) that lead to `device`'s real path.
[[nodiscard]] QStringList StableNames(const QString& device,
                                      const QString& folder = QStringLiteral("/dev/serial/by-id"));

// One port as a line of text: number, device and what it does, in columns
// that stay apart however long the device's name is, and the hint on a line
// of its own below.
[[nodiscard]] QString PortStatusText(const PortStatus& status);

} // namespace telvaro::serial
