// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The one place where a port given on the command line becomes a serial
// control: a device path, a port number 1-16 through the port map, or a URL.

#include "serial/PortDiagnosis.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace telvaro::serial {
class CommControl;
class PortMap;
} // namespace telvaro::serial

namespace telvaro::ctl {

struct PortEndpoint {
  PortEndpoint();
  PortEndpoint(PortEndpoint&&) noexcept;
  PortEndpoint& operator=(PortEndpoint&&) noexcept;
  ~PortEndpoint();

  QString name;   // as the results name it: COM3, the device path as given, the URL
  QString device; // what it leads to; two ports with the same device are one
  int number = 1; // the number the control opens it as
  std::unique_ptr<serial::CommControl> control;
  // Why the control did not open it, asked only after it failed to.
  std::function<serial::PortDiagnosis()> diagnose;
};

// None, with `error`, for a port that cannot be named so (a malformed URL, a
// number beyond 1-16).
[[nodiscard]] std::optional<PortEndpoint> MakePort(const QString& given, const serial::PortMap& map, QString* error);

} // namespace telvaro::ctl
