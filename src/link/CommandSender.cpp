// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "link/CommandSender.h"

#include "link/SerialLink.h"

namespace telvaro {

void CommandSender::SendCommand(int index)
{
  if (index == CmdResend) {
    ++m_g.RetryCount;
  } else {
    m_frame = ComposeCommand(index, m_g.Band, m_g.Channel, m_g.Volume);
    m_g.RetryCount = 0;
  }
  const bool written = m_link.SendFrame(m_frame);
  if (onFrameSent)
    onFrameSent(written);
}

} // namespace telvaro
