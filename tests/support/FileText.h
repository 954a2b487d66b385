// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// Everything written to a temporary file (std::tmpfile) that a test handed
// to the code as its output, as UTF-8 text; the file is closed.
inline QString TextOf(std::FILE* f)
{
  std::rewind(f);
  QByteArray bytes;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, f))
    bytes.append(buffer, static_cast<qsizetype>(got));
  std::fclose(f);
  return QString::fromUtf8(bytes);
}
