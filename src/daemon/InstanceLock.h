// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One telvarod per node and broker on a host. Two of them would log in to the
// broker with the same client id and push each other off it every second,
// both holding ports they cannot both use; the second is refused before it
// opens a port or connects. The lock is a file in the lock folder holding
// the process number; a lock of a process that is gone counts for nothing.

#include <QLockFile>
#include <QString>

#include <cstdint>
#include <memory>

namespace telvaro::daemon {

class InstanceLock {
public:
  enum class Outcome { Taken, HeldByOther, NotChecked };

  // The lock of `node` on the broker `host`:`port`, in `folder`.
  InstanceLock(const QString& folder, const QString& node, const QString& host, std::uint16_t port);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // HeldByOther: holder() is the running one's process number.
  [[nodiscard]] Outcome take();
  [[nodiscard]] qint64 holder() const { return m_holder; }
  [[nodiscard]] QString path() const { return m_path; }
  [[nodiscard]] QString error() const { return m_error; }

  // Where the service's locks live (the serial ports' are there too).
  static constexpr const char* kFolder = "/run/lock";

private:
  QString m_path;
  std::unique_ptr<QLockFile> m_lock;
  qint64 m_holder = 0;
  QString m_error;
};

} // namespace telvaro::daemon
