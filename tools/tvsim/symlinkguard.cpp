// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "symlinkguard.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tvsim {

// Puts a symbolic link at a path and removes it again when the object that owns it is destroyed.
// Objects come from create(), which makes the link before it constructs the guard. A non-empty
// linkPath_ marks ownership: the destructor acts only on that, and only while the link still
// points to target_.
SymlinkGuard::SymlinkGuard(QString linkPath, QString target)
    : linkPath_(std::move(linkPath)), target_(std::move(target))
{
}

// The source's path must end up empty: otherwise the temporary that create() moves into its result
// would delete the new link on destruction.
SymlinkGuard::SymlinkGuard(SymlinkGuard&& other) noexcept
    : linkPath_(std::exchange(other.linkPath_, QString())), target_(std::move(other.target_))
{
}

std::optional<SymlinkGuard> SymlinkGuard::create(const QString& linkPath, const QString& target, QString* error)
{
  const QByteArray link = QFile::encodeName(linkPath);
  struct stat st {};
  // lstat() looks at the link itself, so a stale link whose target is gone is still found and
  // replaced.
  if (::lstat(link.constData(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
      return std::nullopt;
    }
    ::unlink(link.constData());
  }
  if (::symlink(QFile::encodeName(target).constData(), link.constData()) != 0) {
    *error = QStringLiteral("cannot create link %1: %2").arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  return SymlinkGuard(linkPath, target);
}

SymlinkGuard::~SymlinkGuard()
{
  if (linkPath_.isEmpty())
    return;
  // Leave the link alone if another simulator has since taken it over.
  const QByteArray link = QFile::encodeName(linkPath_);
  char buffer[4096];
  // readlink() adds no terminating zero, hence the comparison over exactly n bytes; a link already
  // gone gives -1 and is skipped.
  const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
  if (n > 0 && QByteArray(buffer, n) == QFile::encodeName(target_))
    ::unlink(link.constData());
}

} // namespace tvsim
