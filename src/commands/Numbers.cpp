// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace telvaro {

namespace {

bool isBlank(QChar c)
{
  return c == u' ' || c == u'\t';
}

bool isDigit(QChar c)
{
  return c >= u'0' && c <= u'9';
}

// The leading number of a text: where it ends, and its value.
struct Scan {
  qsizetype end = 0; // one past the number; 0 when there is none
  double value = 0.0;
};

Scan scan(QStringView text)
{
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && isBlank(text[i]))
    ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-'))
    negative = text[i++] == u'-';
  std::string number; // ASCII digits and the point, for from_chars
  bool digits = false;
  bool point = false;
  for (; i < n; ++i) {
    const QChar c = text[i];
    if (isDigit(c))
      digits = true;
    else if (c == u'.' && !point)
      point = true;
    else
      break;
    number += static_cast<char>(c.unicode());
  }
  if (!digits)
    return {};
  // from_chars reads no locale, so a decimal-comma environment changes nothing.
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Hundreds of digits. A number with a digit other than 0 before the
    // point is too large and saturates later; one below 1 is too small to
    // tell from 0.
    const auto first = number.find_first_not_of('0');
    const bool large = first != std::string::npos && number[first] != '.';
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return {i, negative ? -value : value};
}

} // namespace

double NumericValue(QStringView text)
{
  return scan(text).value;
}

bool IsNumeric(QStringView text)
{
  qsizetype end = scan(text).end;
  if (end == 0)
    return false;
  while (end < text.size() && isBlank(text[end]))
    ++end;
  return end == text.size();
}

std::int16_t ToInt16(double value)
{
  constexpr double kMin = std::numeric_limits<std::int16_t>::min();
  constexpr double kMax = std::numeric_limits<std::int16_t>::max();
  if (std::isnan(value))
    return 0;
  // nearbyint rounds halves to even in the default rounding mode.
  const double rounded = std::nearbyint(value);
  if (rounded <= kMin)
    return std::numeric_limits<std::int16_t>::min();
  if (rounded >= kMax)
    return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(rounded);
}

} // namespace telvaro
