#pragma once

#include <QString>

namespace telvaro {

// A reply's classification and payload.
struct Reply {
  bool positive = false;
  QString payload;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Plain decimal: blanks around, an optional sign, digits, at most one point.
[[nodiscard]] bool IsNumeric(const QString& text);

// Classifies a complete reply (carriage returns included) by its ending.
[[nodiscard]] Reply ClassifyReply(const QString& text);

} // namespace telvaro
