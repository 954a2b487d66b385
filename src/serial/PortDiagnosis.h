// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace telvaro::serial {

// Why a device does not open, told to the operator by --list-ports.
struct PortDiagnosis {
  QString reason;
  QString hint; // what the operator can do about it; may be empty
};

// Asked only after the serial adapter has failed to open the device; it
// leaves the device as it found it.
[[nodiscard]] PortDiagnosis DiagnosePort(const QString& path);

} // namespace telvaro::serial
