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

// Who holds the lock file at `lockPath`, as a hint for a busy port: "held by
// NAME, pid N" (for telvarod, with the way around it), or that the lock is
// stale. The file is trusted for no more than a process number in ASCII at
// its start (QSerialPort's lock, and the padded UUCP form); empty when there
// is no such file or it names no process.
[[nodiscard]] QString LockHolderHint(const QByteArray& lockPath);

} // namespace telvaro::serial
