// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "DevicePath.h"

#include <QStringView>

#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace telvaro::serial {

namespace {

constexpr char16_t kFirstEscape = 0xDC80; // stands for the byte 0x80
constexpr char16_t kLastEscape = 0xDCFF;  // for 0xFF

bool continuation(unsigned char c)
{
  return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `p` (no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when there is none.
qsizetype sequenceLength(const unsigned char* p, qsizetype left)
{
  const unsigned char c = p[0];
  if (c < 0x80)
    return 1;
  qsizetype length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    low = c == 0xE0 ? 0xA0 : 0x80;
    high = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    low = c == 0xF0 ? 0x90 : 0x80;
    high = c == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high)
    return 0;
  for (qsizetype i = 2; i < length; ++i)
    if (!continuation(p[i]))
      return 0;
  return length;
}

} // namespace

QString PathFromBytes(const QByteArray& bytes)
{
  QString path;
  path.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  for (qsizetype i = 0; i < bytes.size();) {
    const qsizetype length = sequenceLength(p + i, bytes.size() - i);
    if (length == 0) {
      path += QChar(static_cast<char16_t>(0xDC00 + p[i]));
      ++i;
      continue;
    }
    // Decoded here: QString::fromUtf8 would drop a byte order mark.
    char32_t code = length == 1 ? p[i] : p[i] & (0x7F >> length);
    for (qsizetype k = 1; k < length; ++k)
      code = (code << 6) | (p[i + k] & 0x3F);
    path += QChar::fromUcs4(code);
    i += length;
  }
  return path;
}

QByteArray BytesOfPath(const QString& path)
{
  QByteArray bytes;
  qsizetype run = 0; // start of the text not written yet
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t u = path[i].unicode();
    // The second half of a surrogate pair is text, not an escaped byte.
    if (u < kFirstEscape || u > kLastEscape || (i > 0 && path[i - 1].isHighSurrogate()))
      continue;
    bytes += QStringView(path).sliced(run, i - run).toUtf8();
    bytes += static_cast<char>(u - 0xDC00);
    run = i + 1;
  }
  bytes += QStringView(path).sliced(run).toUtf8();
  return bytes;
}

bool IsUtf8(const QByteArray& bytes)
{
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  for (qsizetype i = 0; i < bytes.size();) {
    const qsizetype length = sequenceLength(p + i, bytes.size() - i);
    if (length == 0)
      return false;
    i += length;
  }
  return true;
}

#ifdef Q_OS_UNIX
QByteArray RealPath(const QByteArray& path)
{
  char* real = ::realpath(path.constData(), nullptr);
  if (!real)
    return {};
  const QByteArray result(real);
  std::free(real);
  return result;
}

bool IsPtyMultiplexer(const QByteArray& path)
{
  // The kernel's number for it, under whichever name it is reached.
  constexpr unsigned kAuxiliaryTtyMajor = 5;
  constexpr unsigned kMultiplexerMinor = 2;
  struct stat st {};
  return ::stat(path.constData(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kAuxiliaryTtyMajor &&
         minor(st.st_rdev) == kMultiplexerMinor;
}

QString OpenablePath(const QString& device)
{
  const QByteArray real = RealPath(BytesOfPath(device));
  if (real.isEmpty() || !IsUtf8(real) || IsPtyMultiplexer(real))
    return {};
  return QString::fromUtf8(real);
}
#else
QByteArray RealPath(const QByteArray& path)
{
  return path;
}

bool IsPtyMultiplexer(const QByteArray&)
{
  return false;
}

QString OpenablePath(const QString& device)
{
  return device;
}
#endif

} // namespace telvaro::serial
