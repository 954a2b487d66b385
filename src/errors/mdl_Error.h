#pragma once

// The communication error messages and their warning dialog.

#include <QString>

#include <bitset>

class QWidget;

namespace mdl_Error {

inline constexpr int kFirstCode = 0;
inline constexpr int kLastCode = 14;

[[nodiscard]] QString CommErrorTitle();
// The whole dialog text of a message code, lines joined by CR LF.
[[nodiscard]] QString CommErrorText(int code);

// Where the operator is told about a communication failure.
class ErrorReporter {
public:
  virtual ~ErrorReporter() = default;
  // Returns when the operator has closed the message.
  virtual void ShowCommError(int code) = 0;
};

// Modal warning boxes. While the box of a code is showing, a further request
// for the same code opens no second box: a burst of line errors would
// otherwise stack one nested event loop per error until the stack runs out.
// Different codes still open over each other.
class WarningDialogs : public ErrorReporter {
public:
  explicit WarningDialogs(QWidget* parent) : m_parent(parent) {}
  void ShowCommError(int code) override;

private:
  QWidget* m_parent = nullptr;
  std::bitset<kLastCode + 1> m_showing;
};

} // namespace mdl_Error
