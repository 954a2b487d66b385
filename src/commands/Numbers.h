// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The one reading of numbers in texts, shared by the entry boxes and the
// replies: blanks before it, an optional sign, digits with at most one
// decimal point (always a full stop, whatever the locale).

#include <QStringView>

#include <cstdint>

namespace telvaro {

// The leading number read as a real number, as far as the characters form
// one; 0 when the text does not begin with a number.
[[nodiscard]] double NumericValue(QStringView text);
// The whole text is one such number, with blanks allowed after it too; the
// empty text is not.
[[nodiscard]] bool IsNumeric(QStringView text);
// The nearest 16-bit integer, halves to even; values beyond the range saturate.
[[nodiscard]] std::int16_t ToInt16(double value);

} // namespace telvaro
