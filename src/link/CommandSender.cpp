// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "link/CommandSender.h"

#include "link/SerialLink.h"

namespace telvaro {

void CommandSender::SendCommand(int index)
{
  if (index == CmdResend) {
    ++m_retryCount;
  } else {
    m_frame = ComposeCommand(index, m_tuning.Band, m_tuning.Channel, m_tuning.Volume);
    m_retryCount = 0;
  }
  emit FrameSent(m_link.SendFrame(m_frame));
}

} // namespace telvaro
