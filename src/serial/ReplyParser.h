#pragma once

#include "commands/Numbers.h"

#include <QString>

namespace telvaro {

// A reply's classification and payload.
struct Reply {
  bool positive = false;
  QString payload;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Classifies a complete reply (carriage returns included) by its ending.
[[nodiscard]] Reply ClassifyReply(const QString& text);

} // namespace telvaro
