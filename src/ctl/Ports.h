// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The one place where a port given on the command line becomes a serial
// control: a device path, a port number 1-16 through the port map, or a URL.
// Naming it and making its control are two steps, because the control must
// be made on the thread whose event loop will drive it.

#include "serial/PortDiagnosis.h"
#include "serial/PortMap.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace telvaro::serial {
class CommControl;
} // namespace telvaro::serial

namespace telvaro::ctl {

// A port as the command line names it, checked; nothing is opened yet.
struct PortAddress {
  QString name;        // as the results name it: COM3, the device path as given, the URL
  QString device;      // what it leads to; two ports with the same device are one
  int number = 1;      // the number the control opens it as
  serial::PortMap map; // what `number` leads to for the control
  bool network = false;
};

struct PortEndpoint {
  PortEndpoint();
  PortEndpoint(PortEndpoint&&) noexcept;
  PortEndpoint& operator=(PortEndpoint&&) noexcept;
  ~PortEndpoint();

  PortAddress address;
  std::unique_ptr<serial::CommControl> control;
  // Why the control did not open it, asked only after it failed to.
  std::function<serial::PortDiagnosis()> diagnose;
};

// None, with `error`, for a port that cannot be named so (a malformed URL, a
// number beyond 1-16).
[[nodiscard]] std::optional<PortAddress> ParsePort(const QString& given, const serial::PortMap& map, QString* error);

// The port's control, on the calling thread. A network port's connection is
// tried here, so that a server that does not answer is a port that does not
// open, with the reason; that takes up to the connect time-out.
[[nodiscard]] PortEndpoint MakePort(const PortAddress& address);

} // namespace telvaro::ctl
