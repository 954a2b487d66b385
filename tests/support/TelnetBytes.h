// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What an RFC 2217 server says, as bytes, for the codec's tests and its fuzz
// target.

#include "Rfc2217.h"

#include <QByteArray>

namespace telnetbytes {

// IAC, a verb (WILL, DO, ...) and an option.
inline QByteArray cmd(int verb, int option)
{
  QByteArray b;
  b += static_cast<char>(telvaro::serial::telnet::IAC);
  b += static_cast<char>(verb);
  b += static_cast<char>(option);
  return b;
}

// A client whose server has agreed to the COM-PORT option, with or without
// binary transmission.
inline telvaro::serial::Rfc2217Client agreed(bool binary)
{
  using namespace telvaro::serial::telnet;
  telvaro::serial::Rfc2217Client c;
  (void)c.open();
  if (binary)
    (void)c.receive(cmd(DO, Binary) + cmd(WILL, Binary) + cmd(DO, ComPort));
  else
    (void)c.receive(cmd(DONT, Binary) + cmd(WONT, Binary) + cmd(DO, ComPort));
  return c;
}

} // namespace telnetbytes
