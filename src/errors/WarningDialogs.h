// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The warning dialog of the communication error messages.

#include "Messages.h"

#include <bitset>

class QWidget;

namespace telvaro::errors {

// Modal warning boxes. While the box of a code is showing, a further request
// for the same code opens no second box: a burst of line errors would
// otherwise stack one nested event loop per error until the stack runs out.
// Different codes still open over each other.
class WarningDialogs : public ErrorReporter {
public:
  explicit WarningDialogs(QWidget* parent) : m_parent(parent) {}
  void ShowCommError(MessageCode code) override;

private:
  QWidget* m_parent = nullptr;
  std::bitset<kLastCode + 1> m_showing;
};

} // namespace telvaro::errors
