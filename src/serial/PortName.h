// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The one reading of a port as a user names it, for every program and the
// configuration check: a port number (3, COM3, "COM 3"), a URL of a device
// server (tcp://, rfc2217://), or else a device path. What is refused here
// is refused everywhere with the same message; whether a device exists or
// a server answers is found out only by opening it.

#include "PortUrl.h"

#include <QString>

#include <optional>

namespace telvaro::serial {

struct PortName {
  enum class Kind { Number, Device, Network };
  Kind kind = Kind::Device;
  int number = 0; // Number: 1-16
  QString device; // Device: the path as given
  PortUrl url;    // Network

  friend bool operator==(const PortName&, const PortName&) = default;
};

// None, with `error` ("GIVEN: why", the given text escaped), for a text that
// names no port: a malformed URL, an unknown scheme, a number beyond 1-16,
// nothing at all.
[[nodiscard]] std::optional<PortName> NamePort(const QString& given, QString* error);

} // namespace telvaro::serial
