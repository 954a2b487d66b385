// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tvsim {

struct Line {
  QByteArray bytes;     // at most LineFramer::kMaxLineBytes of what came before the end
  qsizetype length = 0; // everything that came before the end, kept or not
  bool overflowed() const { return length > bytes.size(); }
};

// Cuts the input stream at each CR (commands) or other end of line (control input).
// A sender that never ends a line must not be able to grow memory, so past
// kMaxLineBytes a line is only counted, not stored.
class LineFramer {
public:
  static constexpr qsizetype kMaxLineBytes = 1024;

  explicit LineFramer(char end = '\r') : end_(end) {}

  QList<Line> feed(QByteArrayView chunk);
  qsizetype bufferedBytes() const { return current_.bytes.size(); }

private:
  char end_;
  Line current_;
};

} // namespace tvsim
