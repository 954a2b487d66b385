// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "InstanceLock.h"

#include <QDir>

namespace telvaro::daemon {

namespace {

// Only letters, digits and . _ - in the file's name: a host may be an IPv6
// address, a node any topic-safe text.
QString FileSafe(const QString& text)
{
  QString out;
  for (const QChar c : text)
    out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'_' || c == u'-' ? c : QChar(u'_');
  return out;
}

} // namespace

InstanceLock::InstanceLock(const QString& folder, const QString& node, const QString& host, std::uint16_t port)
    : m_path(QDir(folder).filePath(
          QStringLiteral("telvarod-%1@%2_%3.lock").arg(FileSafe(node), FileSafe(host)).arg(port))),
      m_lock(std::make_unique<QLockFile>(m_path))
{
  // Never stale by age: only a holder that is gone frees it.
  m_lock->setStaleLockTime(0);
}

InstanceLock::Outcome InstanceLock::take()
{
  if (m_lock->tryLock(0))
    return Outcome::Taken;
  switch (m_lock->error()) {
  case QLockFile::LockFailedError: {
    QString host, app;
    if (m_lock->getLockInfo(&m_holder, &host, &app))
      return Outcome::HeldByOther;
    // Being written or removed this very moment by the other one.
    m_holder = 0;
    return Outcome::HeldByOther;
  }
  case QLockFile::PermissionError: m_error = QStringLiteral("no permission"); break;
  case QLockFile::UnknownError: m_error = QStringLiteral("it cannot be written"); break;
  case QLockFile::NoError: break;
  }
  return Outcome::NotChecked;
}

} // namespace telvaro::daemon
