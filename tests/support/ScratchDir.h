// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

// A scratch folder of a test, removed with everything in it when the test is
// done, even names that are not UTF-8. QTemporaryDir goes through QString
// and gives up on those, leaving the folder in $TMPDIR; here the removal
// works on the bytes. Links are removed, never followed.
class ScratchDir {
public:
  ScratchDir() { m_dir.setAutoRemove(false); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir()
  {
    if (m_dir.isValid())
      removeTree(QFile::encodeName(m_dir.path()));
  }

  [[nodiscard]] bool isValid() const { return m_dir.isValid(); }
  [[nodiscard]] QString path() const { return m_dir.path(); }
  [[nodiscard]] QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
  static void removeTree(const QByteArray& path)
  {
    auto removeOne = [](const char* name, const struct stat*, int type, struct FTW*) {
      if ((type == FTW_DP ? ::rmdir(name) : ::unlink(name)) != 0)
        std::perror(name);
      return 0; // on with the rest
    };
    (void)::nftw(path.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }

  QTemporaryDir m_dir;
};
