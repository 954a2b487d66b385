// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <optional>

namespace telvaro::serial {

// Line settings in the classic text form "baud,parity,data,stop", e.g. "9600,N,8,1".
struct LineSettings {
  int baud = 9600;
  char parity = 'N';   // N, E, O, M or S
  int dataBits = 8;    // 5 to 8
  int stopBits10 = 10; // stop bits times ten: 10, 15 or 20

  [[nodiscard]] static std::optional<LineSettings> parse(const QString& text);
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

} // namespace telvaro::serial
