// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CommandSender.h"

#include "LinkEngine.h"

namespace telvaro {

void CommandSender::SendCommand(int index)
{
  // CmdResend composes nothing: the engine repeats the frame it kept, so a band, channel or volume
  // changed since that frame does not alter the repeat.
  const bool written = index == CmdResend
                           ? m_engine.resend()
                           : m_engine.send(ComposeCommand(index, m_tuning.Band, m_tuning.Channel, m_tuning.Volume));
  emit FrameSent(written);
}

std::uint8_t CommandSender::RetryCount() const
{
  return m_engine.resends();
}

} // namespace telvaro
