// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialEvents.h"

#include "LinkEngine.h"
#include "Messages.h"

namespace telvaro {

SerialEvents::SerialEvents(LinkEngine& engine, errors::ErrorReporter& errors) : m_engine(engine), m_errors(errors)
{
  connect(&m_engine, &LinkEngine::sendDone, this, [this] { emit EventRaised(EvSendDone); });
  connect(&m_engine, &LinkEngine::replyParsed, this, [this](const QString&, const Reply& reply) {
    if (!reply.payload.isEmpty())
      emit ReplyShown(reply.payload);
  });
  connect(&m_engine, &LinkEngine::answered, this,
          [this](bool positive) { emit EventRaised(positive ? EvReplyOk : EvReplyNg); });
  // The box opens inside the notification; a further one meanwhile opens
  // its own box over it.
  connect(&m_engine, &LinkEngine::lineError, this, [this](errors::MessageCode code) { m_errors.ShowCommError(code); });
}

bool SerialEvents::ParseReply(const QString& text)
{
  return m_engine.parseReply(text).positive;
}

void SerialEvents::SetStartingValues()
{
  m_engine.reset();
}

const QString& SerialEvents::LastReply() const
{
  return m_engine.lastReply();
}

const QString& SerialEvents::RxBuffer() const
{
  return m_engine.rxBuffer();
}

} // namespace telvaro
