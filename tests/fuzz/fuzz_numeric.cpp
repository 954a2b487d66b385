// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The numeric value of an entry text and its conversion to a 16-bit integer,
// on arbitrary UTF-8 text.
//
// Checked on every input: the value is never NaN; it equals strtod of the
// leading plain decimal number, found here by a separate scan (0 when the
// text does not begin with one); the conversion rounds halves to even, as
// recomputed here with floor(), and saturates beyond the 16-bit range,
// infinities included.

#include "ChannelVolume.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const std::string& text)
{
  std::fprintf(stderr, "fuzz_numeric: %s for \"%s\"\n", what, text.c_str());
  std::abort();
}

bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

// The leading number: blanks, a sign, then the longest run of digits with at
// most one point; it needs one digit at least.
std::string leadingNumber(const std::string& s)
{
  std::size_t i = s.find_first_not_of(" \t");
  if (i == std::string::npos)
    return {};
  const std::size_t start = i;
  if (s[i] == '+' || s[i] == '-')
    ++i;
  const std::size_t body = i;
  bool point = false;
  while (i < s.size() && (isDigit(s[i]) || (s[i] == '.' && !point))) {
    point = point || s[i] == '.';
    ++i;
  }
  for (std::size_t k = body; k < i; ++k)
    if (isDigit(s[k]))
      return s.substr(start, i - start);
  return {};
}

std::int16_t halfEven(double v)
{
  if (v >= 32767.0)
    return std::numeric_limits<std::int16_t>::max();
  if (v <= -32768.0)
    return std::numeric_limits<std::int16_t>::min();
  double r = std::floor(v);
  const double frac = v - r;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0))
    r += 1.0;
  return static_cast<std::int16_t>(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // The scan below works on bytes; UTF-8 keeps every ASCII character a byte
  // of its own, and nothing outside ASCII can be part of a number.
  const std::string ascii = text.toUtf8().toStdString();

  const double value = telvaro::NumericValue(text);
  if (std::isnan(value))
    fail("NaN", ascii);
  const std::string number = leadingNumber(ascii);
  const double want = number.empty() ? 0.0 : std::strtod(number.c_str(), nullptr);
  if (value != want)
    fail("value differs from strtod of the leading number", ascii);

  const std::int16_t converted = telvaro::ToInt16(value);
  if (converted != halfEven(value))
    fail("conversion does not round halves to even or does not saturate", ascii);
  if (std::isinf(value) && converted != (value > 0 ? 32767 : -32768))
    fail("an infinity does not saturate", ascii);

  // The conversion itself, on the raw bits of the input as a double.
  if (size >= sizeof(double)) {
    double raw = 0;
    __builtin_memcpy(&raw, data, sizeof raw);
    const std::int16_t r = telvaro::ToInt16(raw);
    if (std::isnan(raw) ? r != 0 : r != halfEven(raw))
      fail("conversion of raw bits is wrong", ascii);
  }
  return 0;
}
