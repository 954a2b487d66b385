// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LinkEngine.h"

#include "CommControl.h"
#include "ReplyTimer.h"

namespace telvaro {

using errors::MessageCode;

std::optional<MessageCode> LineErrorCode(int notification)
{
  switch (notification) {
  case serial::NotifySend:
  case serial::NotifyReceive:
  case serial::NotifyCts:
  case serial::NotifyDsr:
  case serial::NotifyCd:
  case serial::NotifyRing:
  case serial::NotifyEof: return std::nullopt;
  case serial::ErBreak: return MessageCode::Break;
  case serial::ErCtsTimeout: return MessageCode::CtsTimeout;
  case serial::ErDsrTimeout: return MessageCode::DsrTimeout;
  case serial::ErFrame: return MessageCode::Framing;
  case serial::ErOverrun: return MessageCode::Overrun;
  case serial::ErCdTimeout: return MessageCode::CdTimeout;
  case serial::ErRxOver: return MessageCode::RxOverflow;
  case serial::ErParity: return MessageCode::Parity;
  case serial::ErTxFull: return MessageCode::TxFull;
  case serial::ErDcb: return MessageCode::Dcb;
  default: return MessageCode::OtherLineError;
  }
}

LinkEngine::LinkEngine(serial::CommControl& comm, ReplyTimer& timer, QObject* parent)
    : QObject(parent), m_comm(comm), m_timer(timer)
{
  connect(&m_comm, &serial::CommControl::OnComm, this, &LinkEngine::onComm);
  connect(&m_comm, &serial::CommControl::OutputLost, this, &LinkEngine::onOutputLost);
  connect(&m_comm, &serial::CommControl::LineLost, this, &LinkEngine::lineLost);
  connect(&m_timer, &ReplyTimer::expired, this, &LinkEngine::onTimerExpired);
}

void LinkEngine::reset()
{
  stopAwaitingReply();
  m_frame = {};
  m_lastWritten = {};
  m_resends = 0;
  m_sendUnconfirmed = false;
  m_rxBuffer.clear();
  m_lastReply.clear();
}

void LinkEngine::awaitReply()
{
  m_timer.restart();
}

void LinkEngine::stopAwaitingReply()
{
  m_timer.stop();
}

bool LinkEngine::awaitingReply() const
{
  return m_timer.running();
}

bool LinkEngine::send(const CommandCells& cells)
{
  m_frame = cells;
  m_resends = 0;
  const bool whole = writeFrame(m_frame);
  written(whole);
  return whole;
}

bool LinkEngine::resend()
{
  ++m_resends;
  const bool whole = writeFrame(m_frame);
  written(whole);
  return whole;
}

void LinkEngine::giveUp()
{
  m_resends = 0;
  m_comm.clearOutBuffer();
}

bool LinkEngine::writeFrame(const CommandCells& cells)
{
  if (!m_comm.portOpen() && !m_comm.setPortOpen(true))
    return false;
  emit transmitting(true);
  QString shown;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // cells may be lastWritten() itself: copy before storing.
    const QString cell = cells[i];
    if (!cell.isEmpty() && !m_comm.output(cell)) {
      emit cellsWritten(shown);
      emit transmitting(false);
      return false;
    }
    shown += cell;
    m_lastWritten[i] = cell;
  }
  emit cellsWritten(shown);
  emit transmitting(false);
  if (!m_comm.output(QString(kFrameEnd)))
    return false;
  // The whole frame is queued: it goes to the line now, not after whatever
  // the event loop runs first (the repaints a click has caused).
  m_comm.flushOutput();
  ++m_framesWritten;
  return true;
}

void LinkEngine::written(bool whole)
{
  // From the write: a frame that never leaves (the line's output is
  // stopped) is resent when it runs out, like one sent and not answered.
  m_sendUnconfirmed = true;
  awaitReply();
  if (!whole)
    onOutputLost();
}

void LinkEngine::onOutputLost()
{
  m_sendUnconfirmed = false;
  emit sendDone();
}

void LinkEngine::onTimerExpired()
{
  // The frame never left the computer: it counts as sent, and is now
  // unanswered.
  if (m_sendUnconfirmed)
    onOutputLost();
  emit timedOut();
}

void LinkEngine::onComm()
{
  // Read once: a notification handled inside a dialog below changes it.
  const int event = m_comm.commEvent();
  switch (event) {
  case serial::NotifySend:
    // Again from the moment the frame has left.
    if (m_sendUnconfirmed)
      awaitReply();
    m_sendUnconfirmed = false;
    emit sendDone();
    return;
  case serial::NotifyReceive: receive(); return;
  default:
    if (const auto code = LineErrorCode(event))
      emit lineError(*code);
    return;
  }
}

Reply LinkEngine::parseReply(const QString& text)
{
  Reply reply = ClassifyReply(text);
  m_lastReply = reply.payload;
  emit replyParsed(text, reply);
  return reply;
}

void LinkEngine::receive()
{
  emit receiving(true);
  int waiting = m_comm.inBufferCount();
  while (waiting != 0) {
    const QString read = m_comm.input();
    waiting = m_comm.inBufferCount();
    const auto text = CollectReply(m_rxBuffer, read, waiting != 0);
    if (!text)
      continue;
    const Reply reply = parseReply(*text);
    if (reply.positive) {
      emit answered(true);
      continue;
    }
    // One negative reply counts per frame written. A line that chatters on
    // its own (a console, a GPS receiver, a floating input) would otherwise
    // bring the refusal back after every answer, for ever.
    if (m_negativeSeenAt == m_framesWritten)
      continue;
    m_negativeSeenAt = m_framesWritten;
    emit answered(false);
  }
  emit receiving(false);
}

} // namespace telvaro
