#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tvsim {

struct Line {
  QByteArray bytes;     // at most LineFramer::kMaxLineBytes of what came before the CR
  qsizetype length = 0; // everything that came before the CR, kept or not
  bool overflowed() const { return length > bytes.size(); }
};

// Cuts the input stream at each CR. A sender that never sends a CR must not be able
// to grow memory, so past kMaxLineBytes a line is only counted, not stored.
class LineFramer {
public:
  static constexpr qsizetype kMaxLineBytes = 1024;

  QList<Line> feed(QByteArrayView chunk);
  qsizetype bufferedBytes() const { return current_.bytes.size(); }

private:
  Line current_;
};

} // namespace tvsim
