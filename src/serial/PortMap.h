// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace telvaro::serial {

// Which device stands behind each of the sixteen port numbers.
class PortMap {
public:
  static constexpr int kFirst = 1;
  static constexpr int kLast = 16;

  // COM 1-4 are /dev/ttyS0-3, COM 5-12 /dev/ttyUSB0-7, COM 13-16 /dev/ttyACM0-3
  // (on Windows COM n is the system's COMn).
  static PortMap defaults();

  [[nodiscard]] static bool inRange(int number) { return number >= kFirst && number <= kLast; }
  [[nodiscard]] QString device(int number) const;
  void assign(int number, const QString& device);

  // One "N=DEVICE" of the command line's --com. Without a value, `error`
  // says what is wrong in words for the operator.
  struct Assignment {
    int number = 0;
    QString device;
  };
  [[nodiscard]] static std::optional<Assignment> parseAssignment(const QString& text, QString* error);
  // Every --com of a command line laid over this map; a number may be given
  // once. Without a value, `error` says which one is wrong.
  [[nodiscard]] std::optional<PortMap> withAssignments(const QStringList& texts, QString* error) const;

private:
  std::array<QString, kLast> m_devices;
};

} // namespace telvaro::serial
