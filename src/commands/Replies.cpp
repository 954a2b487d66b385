// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Replies.h"

#include "Catalogue.h"
#include "Protocol.h"

namespace telvaro {

namespace {

const QString kPositive = QStringLiteral("OK");
const QString kNegative = QStringLiteral("ERR");

} // namespace

bool Reply::bareRefusal() const
{
  // ClassifyReply keeps the whole "ERR" as the payload of a bare refusal
  // only; any other refusal's payload is what came before it.
  return !positive && payload == kNegative;
}

Reply ClassifyReply(const QString& text)
{
  QString s = text;
  s.remove(QLatin1Char('\r'));
  if (s == kPositive)
    return {true, s};
  if (s == kNegative)
    return {false, s};
  if (s.endsWith(kPositive))
    return {true, s.left(s.size() - kPositive.size())};
  if (s.endsWith(kNegative))
    return {false, s.left(s.size() - kNegative.size())};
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
