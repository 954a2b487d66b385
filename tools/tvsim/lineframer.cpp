// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "lineframer.h"

#include <utility>

namespace tvsim {

// Gathers bytes in current_ across calls, so a line may span chunks; the end character is dropped,
// and two in a row yield an empty line.
QList<Line> LineFramer::feed(QByteArrayView chunk)
{
  QList<Line> lines;
  for (const char c : chunk) {
    if (c == end_) {
      lines.append(std::exchange(current_, Line{}));
      continue;
    }
    if (current_.bytes.size() < kMaxLineBytes)
      current_.bytes.append(c);
    ++current_.length;
  }
  return lines;
}

} // namespace tvsim
