// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "errors/WarningDialogs.h"

#include "toolkit/Toolkit.h"

namespace telvaro::errors {

void WarningDialogs::ShowCommError(int code)
{
  if (!IsMessageCode(code) || m_showing.test(static_cast<std::size_t>(code)))
    return;
  m_showing.set(static_cast<std::size_t>(code));
  tk::showWarning(m_parent, CommErrorTitle(), CommErrorText(code));
  m_showing.reset(static_cast<std::size_t>(code));
}

} // namespace telvaro::errors
