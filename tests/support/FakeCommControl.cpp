// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/FakeCommControl.h"

// Simulates one serial port in memory: a number is chosen while closed, opening checks it against
// the port sets, and output() and input() work on strings the test can inspect or fill.
bool FakeCommControl::setCommPort(int number)
{
  if (m_open || number < 1 || number > 16)
    return false;
  m_number = number;
  return true;
}

bool FakeCommControl::setPortOpen(bool open)
{
  if (open == m_open)
    return true;
  if (open) {
    if (!usablePorts.contains(m_number) || heldPorts.contains(m_number))
      return false;
    ++opens;
    openedNumbers << m_number;
  } else {
    ++closes;
    m_hungUp = false;
  }
  m_open = open;
  return true;
}

bool FakeCommControl::output(const QString& text)
{
  if (onWrite)
    onWrite();
  if (!m_open || m_hungUp)
    return false;
  // With 2, requests 0 and 1 succeed and the third fails; failures are not recorded, so later
  // requests fail too.
  if (failWriteAfter >= 0 && writes.size() >= failWriteAfter)
    return false;
  writes << text;
  written += text;
  return true;
}

QString FakeCommControl::input()
{
  if (onRead)
    onRead();
  const QString part = charsPerRead > 0 ? pending.left(charsPerRead) : pending;
  pending.remove(0, part.size());
  return part;
}

void FakeCommControl::receive(const QString& text)
{
  pending += text;
  raise(telvaro::serial::NotifyReceive);
}
