// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A port number may stand for a serial line behind a device server instead of
// a local device: tcp://HOST:PORT carries the line's bytes as they are,
// rfc2217://HOST:PORT speaks Telnet with the COM-PORT-CONTROL option so that
// the line settings can be set from here.

#include <QString>

#include <cstdint>
#include <optional>

namespace telvaro::serial {

struct PortUrlResult;

struct PortUrl {
  enum class Scheme { Tcp, Rfc2217 };

  Scheme scheme = Scheme::Tcp;
  QString host; // a name, an IPv4 address or an IPv6 address without its brackets
  std::uint16_t port = 0;

  // Text with a scheme ("tcp://...", "udp://..."): parse it as a URL, not as
  // a device path, so that a mistyped scheme is an error and not a missing
  // device.
  [[nodiscard]] static bool looksLikeUrl(const QString& text);
  [[nodiscard]] static PortUrlResult parse(const QString& text);
  // The canonical form, brackets around an IPv6 address.
  [[nodiscard]] QString toString() const;

  friend bool operator==(const PortUrl&, const PortUrl&) = default;
};

// Either a URL or why the text is not one (no URL then).
struct PortUrlResult {
  std::optional<PortUrl> url;
  QString error;

  friend bool operator==(const PortUrlResult&, const PortUrlResult&) = default;
};

// Why a host is not one that can be reached as written, empty when it is:
// a host name (RFC 1123), an IPv4 address in four dotted decimal parts
// (none of the resolver's other numeric forms, 0177.0.0.1, 127.1,
// 0x7f000001, whose meaning differs between readers), or, `bracketed`, an
// IPv6 address without a scope. The one rule for device servers and the
// broker alike.
[[nodiscard]] QString HostProblem(const QString& host, bool bracketed);

} // namespace telvaro::serial
