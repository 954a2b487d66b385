// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WarningDialogs.h"

#include "Toolkit.h"

namespace telvaro::errors {

// Brackets each modal box with its code's bit in m_showing.
void WarningDialogs::ShowCommError(MessageCode code)
{
  const auto number = static_cast<int>(code);
  // The range check comes first because test() throws for a position outside the bitset, which
  // holds bits 0 to 14.
  if (!IsMessageCode(number) || m_showing.test(static_cast<std::size_t>(number)))
    return;
  m_showing.set(static_cast<std::size_t>(number));
  tk::showWarning(m_parent, CommErrorTitle(), CommErrorText(code));
  m_showing.reset(static_cast<std::size_t>(number));
}

} // namespace telvaro::errors
