// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <optional>

namespace tvsim {

// A symbolic link to the line that lives as long as the simulator serves it.
class SymlinkGuard {
public:
  // Replaces an existing symbolic link at linkPath, but never any other kind of file.
  static std::optional<SymlinkGuard> create(const QString& linkPath, const QString& target, QString* error);

  SymlinkGuard(SymlinkGuard&& other) noexcept;
  SymlinkGuard& operator=(SymlinkGuard&&) = delete;
  SymlinkGuard(const SymlinkGuard&) = delete;
  SymlinkGuard& operator=(const SymlinkGuard&) = delete;
  ~SymlinkGuard();

private:
  SymlinkGuard(QString linkPath, QString target);

  QString linkPath_;
  QString target_;
};

} // namespace tvsim
