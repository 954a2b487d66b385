// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The lock files a program leaves when a test kills it. QSerialPort keeps a
// port's lock in /var/lock (LCK..pts_N, the holder's process number on its
// first line) and telvarod its own there too; a program killed with SIGKILL
// removes neither, and a pty's number is reused at once, so a run of the
// suite would leave the machine with dozens of stale locks. A test that
// kills a program calls this after the program has ended.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

inline const QStringList& LockFolders()
{
  // QSerialPort takes the first of its folders it may write; on Debian
  // /var/lock is a link to /run/lock.
  static const QStringList folders{QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
  return folders;
}

// The lock files held by `pid`, by path.
inline QStringList LocksOf(qint64 pid)
{
  QStringList found;
  if (pid <= 0)
    return found;
  for (const QString& folder : LockFolders()) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("LCK..*"), QStringLiteral("telvarod-*.lock")}, QDir::Files | QDir::System);
    for (const QString& name : names) {
      QFile file(dir.filePath(name));
      if (!file.open(QIODevice::ReadOnly))
        continue;
      const QString path = QFileInfo(file).canonicalFilePath();
      if (file.readLine().trimmed().toLongLong() == pid && !found.contains(path))
        found << path;
    }
  }
  return found;
}

// Removes the locks of `pid`, a process that has ended; how many there were.
inline int RemoveLocksOf(qint64 pid)
{
  const QStringList locks = LocksOf(pid);
  for (const QString& path : locks)
    QFile::remove(path);
  return static_cast<int>(locks.size());
}
