// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Report.h"

#include "Protocol.h"

#include <QJsonDocument>

#include <QJsonObject>
#include <algorithm>
#include <cerrno>

namespace telvaro::remote {

// Turns a command's Result into an exit status, display text and JSON, and reads that JSON back.
// status() folds the outcomes into fewer codes, so a positive reply without a volume counts as
// refused and a skipped command takes the status of the failure before it. ResultJson and
// ResultFromJson both go through outcomeName, which keeps the two directions in step. PrintLine
// and PrintJson first escape what a terminal might obey, then share WriteAll for the write and its
// error.
Status Result::status() const
{
  switch (outcome) {
  case Outcome::Positive: return Status::Ok;
  case Outcome::Negative:
  case Outcome::NoVolume: return Status::Refused;
  case Outcome::NoReply: return Status::NoReply;
  case Outcome::NotOpen:
  case Outcome::LineLost:
  case Outcome::Busy: return Status::NotOpen;
  case Outcome::Skipped: return cause;
  }
  return Status::Refused;
}

namespace {

// These names are what ResultFromJson matches, so changing one breaks reading results from a
// program that still writes the old name.
QString outcomeName(Outcome o)
{
  switch (o) {
  case Outcome::Positive: return QStringLiteral("ok");
  case Outcome::Negative: return QStringLiteral("refused");
  case Outcome::NoVolume: return QStringLiteral("unexpected");
  case Outcome::NoReply: return QStringLiteral("no-reply");
  case Outcome::NotOpen: return QStringLiteral("not-open");
  case Outcome::Skipped: return QStringLiteral("skipped");
  case Outcome::LineLost: return QStringLiteral("line-lost");
  case Outcome::Busy: return QStringLiteral("busy");
  }
  return {};
}

} // namespace

QString ReplyShown(const QString& payload)
{
  return payload.isEmpty() ? QStringLiteral("an empty reply") : QLatin1Char('"') + Escaped(payload) + QLatin1Char('"');
}

namespace {

// errno of a write or flush that failed, 0 when the bytes went out.
int WriteAll(std::FILE* to, const QByteArray& bytes)
{
  // Cleared first, because a short write need not set errno and an older value would then be
  // reported; EIO stands in when it is still 0.
  errno = 0;
  const auto size = static_cast<std::size_t>(bytes.size());
  // The flush is part of the test: fwrite may only fill the buffer, and a full disk or closed pipe
  // then shows up at fflush.
  if (std::fwrite(bytes.constData(), 1, size, to) == size && std::fflush(to) == 0)
    return 0;
  return errno != 0 ? errno : EIO;
}

} // namespace

QString TransmissionsText(int count)
{
  return count == 1 ? QStringLiteral("1 transmission") : QStringLiteral("%1 transmissions").arg(count);
}

int PrintLine(std::FILE* to, const QString& line)
{
  // The LF is added after Outside(), so that it is neither escaped nor cut off with a long line.
  return WriteAll(to, (Outside(line, kLineChars) + QLatin1Char('\n')).toUtf8());
}

int PrintJson(std::FILE* to, const QJsonObject& object)
{
  // JSON escapes the controls below U+0020 but not DEL and the C1 controls,
  // which some terminals obey: those become \u escapes, which mean the same.
  QString line = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  for (qsizetype i = line.size() - 1; i >= 0; --i) {
    const char16_t u = line[i].unicode();
    if (u >= 0x7f && u < 0xa0)
      line.replace(i, 1, QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0')));
  }
  return WriteAll(to, line.toUtf8() + '\n');
}

QJsonObject ResultJson(const Result& r)
{
  // The status is written beside the outcome because for a skipped command it is the only trace of
  // the cause, which ResultFromJson takes from it.
  QJsonObject o{
      {QStringLiteral("port"), Capped(r.port)},
      {QStringLiteral("device"), Capped(r.device)},
      {QStringLiteral("command"), Capped(r.words)},
      {QStringLiteral("frame"), r.frame},
      {QStringLiteral("status"), static_cast<int>(r.status())},
      {QStringLiteral("outcome"), outcomeName(r.outcome)},
      {QStringLiteral("transmissions"), r.transmissions},
      {QStringLiteral("ms"), static_cast<qint64>(r.ms)},
  };
  // Written for each outcome in which the set answered, even when the payload is empty, so an
  // empty reply differs from none.
  if (r.outcome != Outcome::NoReply && r.outcome != Outcome::NotOpen && r.outcome != Outcome::LineLost &&
      r.outcome != Outcome::Skipped && r.outcome != Outcome::Busy)
    o.insert(QStringLiteral("reply"), Capped(r.reply));
  if (r.volume)
    o.insert(QStringLiteral("volume"), *r.volume);
  if (r.outcome == Outcome::Busy)
    o.insert(QStringLiteral("waiting"), static_cast<qint64>(r.waiting));
  // A reason comes with every failure that has one: a port that does not
  // open, a line lost, and the service's answers that say why nothing went
  // out.
  if (r.outcome == Outcome::NotOpen || r.outcome == Outcome::LineLost || !r.diagnosis.reason.isEmpty()) {
    // For NotOpen and LineLost the member is there even when the reason is empty.
    o.insert(QStringLiteral("reason"), Capped(r.diagnosis.reason));
    if (!r.diagnosis.hint.isEmpty())
      o.insert(QStringLiteral("hint"), Capped(r.diagnosis.hint));
  }
  return o;
}

std::optional<Result> ResultFromJson(const QJsonObject& o, const Result& expected)
{
  // Must list every Outcome: one left out here would be written by ResultJson but read back as no
  // result.
  static const Outcome outcomes[] = {Outcome::Positive, Outcome::Negative, Outcome::NoVolume, Outcome::NoReply,
                                     Outcome::NotOpen,  Outcome::Skipped,  Outcome::LineLost, Outcome::Busy};
  // A missing outcome, or one that is not a string, gives an empty name, which matches none of the
  // table.
  const QString name = o.value(QStringLiteral("outcome")).toString();
  const auto found =
      std::find_if(std::begin(outcomes), std::end(outcomes), [&](Outcome c) { return outcomeName(c) == name; });
  if (found == std::end(outcomes))
    return std::nullopt;
  const auto text = [&](const char* key, const QString& otherwise) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : otherwise;
  };
  // Starting from `expected` keeps what the object does not carry, such as `raw`.
  Result r = expected;
  r.outcome = *found;
  r.port = text("port", expected.port);
  r.device = text("device", expected.device);
  r.words = text("command", expected.words);
  r.frame = text("frame", expected.frame);
  r.reply = text("reply", QString());
  r.transmissions = o.value(QStringLiteral("transmissions")).toInt(0);
  r.ms = o.value(QStringLiteral("ms")).toInteger(0);
  // A volume left over in `expected` must not pass for one the answer reported.
  r.volume.reset();
  // Clamped before the cast, so that 40000 becomes 32767 instead of wrapping to -25536.
  if (const QJsonValue v = o.value(QStringLiteral("volume")); v.isDouble())
    r.volume = static_cast<std::int16_t>(std::clamp(v.toInt(), -32768, 32767));
  // A negative count would turn into a huge one in the unsigned type, so it is raised to 0.
  r.waiting = static_cast<std::size_t>(std::max<qint64>(o.value(QStringLiteral("waiting")).toInteger(0), 0));
  r.diagnosis = {text("reason", QString()), text("hint", QString())};
  // A skipped command stands for the failure before it, which its status
  // tells.
  const int status = o.value(QStringLiteral("status")).toInt(static_cast<int>(Status::Refused));
  // Kept within the enumerators: a status of 7 is taken as 4, NotOpen.
  r.cause = static_cast<Status>(std::clamp(status, static_cast<int>(Status::Ok), static_cast<int>(Status::NotOpen)));
  return r;
}

} // namespace telvaro::remote
