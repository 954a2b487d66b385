// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Replies.h"

#include "Catalogue.h"
#include "Protocol.h"

namespace telvaro {

Reply ClassifyReply(const QString& text)
{
  QString s = text;
  s.remove(QLatin1Char('\r'));
  const QString ok = QStringLiteral("OK");
  const QString err = QStringLiteral("ERR");
  if (s == ok)
    return {true, s};
  if (s == err)
    return {false, s};
  if (s.endsWith(ok))
    return {true, s.left(s.size() - 2)};
  if (s.endsWith(err))
    return {false, s.left(s.size() - 3)};
  return {IsNumeric(s), s};
}

std::optional<std::int16_t> ReadBackVolume(const QString& payload)
{
  if (!IsNumeric(payload))
    return std::nullopt;
  return ClampVolume(ToInt16(NumericValue(payload)));
}

std::optional<QString> CollectReply(QString& buffer, const QString& read, bool moreWaiting)
{
  const bool completes = !moreWaiting && (read.isEmpty() ? buffer.endsWith(kFrameEnd) : read.endsWith(kFrameEnd));
  if (completes) {
    QString reply;
    reply.swap(buffer);
    reply += read;
    return reply;
  }
  // The limit is applied before anything is copied: a read longer than it
  // replaces the buffer with its own tail, so a peer that sends megabytes
  // without a carriage return never has them copied whole.
  if (read.size() >= kReplyBufferLimit) {
    buffer = read.right(kReplyBufferLimit);
    return std::nullopt;
  }
  buffer += read;
  if (buffer.size() > kReplyBufferLimit)
    buffer.remove(0, buffer.size() - kReplyBufferLimit);
  return std::nullopt;
}

} // namespace telvaro
