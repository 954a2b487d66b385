// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The communication error messages: for each message code a headline, the
// likely causes and what to do.

#include <QString>

namespace telvaro::errors {

inline constexpr int kFirstCode = 0;
inline constexpr int kLastCode = 14;

[[nodiscard]] bool IsMessageCode(int code);
[[nodiscard]] QString CommErrorTitle();
// The whole dialog text of a message code, lines joined by CR LF; empty for
// a number that is no message code.
[[nodiscard]] QString CommErrorText(int code);

} // namespace telvaro::errors
