// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "link/SerialEvents.h"

#include "commands/Replies.h"
#include "errors/WarningDialogs.h"
#include "link/SerialLink.h"
#include "serial/CommControl.h"
#include "toolkit/Toolkit.h"

#include <cstdint>

namespace telvaro {

SerialEvents::SerialEvents(serial::CommControl& comm, SerialLink& link, tk::TextBox* txtRcvMsg,
                           errors::ErrorReporter& errors)
    : m_comm(comm), m_link(link), m_txtRcvMsg(txtRcvMsg), m_errors(errors)
{
}

bool SerialEvents::ParseReply(const QString& text)
{
  const Reply reply = ClassifyReply(text);
  m_lastReply = reply.payload;
  if (!m_lastReply.isEmpty())
    m_txtRcvMsg->setText(m_lastReply);
  return reply.positive;
}

void SerialEvents::SetStartingValues()
{
  m_lastReply.clear();
  m_rxBuffer.clear();
}

void SerialEvents::HandleCommEvent()
{
  // Read once: a notification handled inside a dialog below changes it.
  const auto event = static_cast<std::int16_t>(m_comm.commEvent());
  switch (event) {
  case serial::EvSend: emit EventRaised(EvSendDone); return;
  case serial::EvReceive: receive(); return;
  case serial::EvCts:
  case serial::EvDsr:
  case serial::EvCd:
  case serial::EvRing:
  case serial::EvEof: return;
  case serial::ErBreak: m_errors.ShowCommError(2); return;
  case serial::ErCtsTimeout: m_errors.ShowCommError(3); return;
  case serial::ErDsrTimeout: m_errors.ShowCommError(4); return;
  case serial::ErFrame: m_errors.ShowCommError(5); return;
  case serial::ErOverrun: m_errors.ShowCommError(6); return;
  case serial::ErCdTimeout: m_errors.ShowCommError(7); return;
  case serial::ErRxOver: m_errors.ShowCommError(8); return;
  case serial::ErParity: m_errors.ShowCommError(9); return;
  case serial::ErTxFull: m_errors.ShowCommError(10); return;
  case serial::ErDcb: m_errors.ShowCommError(11); return;
  default: m_errors.ShowCommError(12); return;
  }
}

void SerialEvents::receive()
{
  // A reply cut short by a line that went away must not front the first
  // reply on the port committed next: the port has been closed since.
  if (m_link.PortCloses() != m_rxCloses) {
    m_rxCloses = m_link.PortCloses();
    m_rxBuffer.clear();
  }
  m_link.SetReceiving(true);
  int waiting = m_comm.inBufferCount();
  while (waiting != 0) {
    const QString read = m_comm.input();
    waiting = m_comm.inBufferCount();
    if (const auto reply = CollectReply(m_rxBuffer, read, waiting != 0))
      replyComplete(ParseReply(*reply));
  }
  m_link.SetReceiving(false);
}

void SerialEvents::replyComplete(bool positive)
{
  if (positive) {
    emit EventRaised(EvReplyOk);
    return;
  }
  // One negative reply counts per frame written. A line that chatters on its
  // own (a console, a GPS receiver, a floating input) would otherwise bring
  // box 13 back after every OK, for ever.
  const std::uint64_t frame = m_link.FramesWritten();
  if (m_negativeSeenAt == frame)
    return;
  m_negativeSeenAt = frame;
  emit EventRaised(EvReplyNg);
}

} // namespace telvaro
