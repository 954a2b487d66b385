// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Topics.h"

#include "Config.h"
#include "Report.h"
#include "Script.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace telvaro::service {

namespace {

// Turns the payload of one MQTT message into the requests of a job, all or nothing: the first bad
// part refuses the whole payload. ParsePayload checks size and encoding, then sends a JSON object
// to fieldsOf, which calls ParsePayload again for each field it holds. That second pass has kind
// Field, so it goes no deeper. Field values and command lines end in the same batch line parser.
// ResponseTopicProblem separately judges where an answer may be published.
constexpr qsizetype kShownPayload = 80;

// Gives every refusal the same shape, so a caller can report and return in one statement; `error`
// may be null.
std::optional<std::vector<remote::Request>> fail(QString* error, const QString& why)
{
  if (error)
    *error = why;
  return std::nullopt;
}

std::optional<std::vector<remote::Request>> fieldsOf(const Inbound& inbound, const QByteArray& payload, bool allowRaw,
                                                     QString* error)
{
  QJsonParseError parsed;
  const QJsonDocument document = QJsonDocument::fromJson(payload, &parsed);
  // Valid JSON is not enough: an array such as [1] parses but names no fields.
  if (parsed.error != QJsonParseError::NoError || !document.isObject())
    return fail(error,
                QStringLiteral("set takes a JSON object of fields (%1)").arg(Fields().join(QStringLiteral(", "))));
  const QJsonObject object = document.object();
  if (object.isEmpty())
    return fail(error, QStringLiteral("set takes at least one field"));
  // All names are checked before any value is parsed; the match is case-sensitive.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!Fields().contains(it.key()))
      return fail(error, QStringLiteral("no field '%1' (%2)")
                             .arg(remote::Outside(it.key(), kShownPayload), Fields().join(QStringLiteral(", "))));
  // Each field as set/FIELD takes it: a word, a number, or true and false
  // for on and off.
  auto valueOf = [](const QJsonValue& v) -> std::optional<QString> {
    if (v.isString())
      return v.toString();
    if (v.isBool())
      return v.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    // toInteger() gives 0 for a number that is not whole: 20 compares equal and becomes "20",
    // while 20.5 is compared with 0 and refused.
    if (v.isDouble() && v.toDouble() == static_cast<double>(v.toInteger()))
      return QString::number(v.toInteger());
    return std::nullopt;
  };
  // Power on first, so that the set takes the rest; power off last, since
  // a set in standby takes nothing else.
  const QString power = remote::WordOf(kPower);
  // A copy, since power is moved within it and the list behind Fields() is shared.
  QStringList order = Fields();
  std::optional<QString> powerValue;
  if (object.contains(power)) {
    powerValue = valueOf(object.value(power));
    order.removeAll(power);
    // Both false and " OFF " count as off here. A power value of no usable type goes first and is
    // refused in the loop below.
    if (powerValue && powerValue->trimmed().toLower() == QLatin1String("off"))
      order.append(power);
    else
      order.prepend(power);
  }
  std::vector<remote::Request> job;
  for (const QString& field : order) {
    if (!object.contains(field))
      continue;
    const std::optional<QString> value = valueOf(object.value(field));
    if (!value)
      return fail(error, QStringLiteral("%1: a word, a whole number, true or false").arg(field));
    Inbound one = inbound;
    one.kind = Inbound::Kind::Field;
    one.field = field;
    QString why;
    // The value passes the same checks as a payload on the field's own topic, so a string with a
    // line end is refused here too.
    auto requests = ParsePayload(one, value->toUtf8(), allowRaw, &why);
    if (!requests)
      return fail(error, QStringLiteral("%1: %2").arg(field, why));
    for (remote::Request& r : *requests)
      job.push_back(std::move(r));
  }
  return job;
}

} // namespace

Topics TopicsOf(const config::MqttSettings& mqtt)
{
  return Topics{mqtt.base, mqtt.node, mqtt.discovery};
}

QString ResponseTopicProblem(const Topics& topics, const QString& id, const QString& responseTopic)
{
  // Matches whole topic levels: prefix a/b covers a/b and a/b/c but not a/bc. An empty prefix
  // covers nothing; without that test it would cover every topic that starts with a slash.
  const auto under = [&](const QString& prefix) {
    return !prefix.isEmpty() && (responseTopic == prefix || responseTopic.startsWith(prefix + QLatin1Char('/')));
  };
  if (responseTopic.isEmpty())
    return {};
  const QString results = topics.ofSet(id, QStringLiteral("result"));
  QString why;
  if (responseTopic.contains(QLatin1Char('+')) || responseTopic.contains(QLatin1Char('#')))
    why = QStringLiteral("has a wildcard ('+' or '#')");
  else if (responseTopic.contains(QChar(0)))
    why = QStringLiteral("holds a NUL character");
  else if (responseTopic.startsWith(QLatin1Char('$')))
    why = QStringLiteral("is one of the broker's own ($...)");
  else if (under(topics.discovery))
    why = QStringLiteral("is under the discovery prefix (%1/)").arg(topics.discovery);
  else if (under(topics.base) && !under(results))
    why = QStringLiteral("is under the service's own topics (%1/), of which only the set's results (%2) are taken")
              .arg(topics.base, results);
  else
    return {};
  return QStringLiteral("the response topic '%1' %2: not answered there")
      .arg(remote::Outside(responseTopic, kShownPayload), why);
}

const QStringList& Fields()
{
  // Built once, on the first call, in the order of kCommands, which is also the order in which
  // fieldsOf queues the fields.
  static const QStringList fields = [] {
    QStringList all;
    for (const CommandEntry* c : kCommands)
      if (remote::HasField(*c))
        all << remote::WordOf(*c);
    return all;
  }();
  return fields;
}

QString PayloadShown(const QByteArray& payload)
{
  // A UTF-8 character takes at most four bytes, so 320 bytes are enough for 80 characters, and the
  // rest of a long payload is not decoded.
  return remote::Outside(QString::fromUtf8(payload.left(kShownPayload * 4)), kShownPayload);
}

std::optional<std::vector<remote::Request>> ParsePayload(const Inbound& inbound, const QByteArray& payload,
                                                         bool allowRaw, QString* error)
{
  if (payload.size() > kMaxPayloadBytes)
    return fail(error, QStringLiteral("a payload of %1 bytes: at most %2").arg(payload.size()).arg(kMaxPayloadBytes));
  // Stateless makes a sequence cut off at the end an error instead of a wait for more input.
  // hasError() tells something only once the conversion to QString has run.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(payload);
  if (decode.hasError())
    return fail(error, QStringLiteral("the payload is not UTF-8 text"));
  if (inbound.kind == Inbound::Kind::Fields)
    return fieldsOf(inbound, payload, allowRaw, error);
  if (inbound.kind == Inbound::Kind::Field) {
    if (!Fields().contains(inbound.field))
      return fail(error, QStringLiteral("no field '%1' (%2)")
                             .arg(remote::Outside(inbound.field, kShownPayload), Fields().join(QStringLiteral(", "))));
    if (text.trimmed().isEmpty())
      return fail(error, QStringLiteral("set/%1 takes a value").arg(inbound.field));
    // The field's name becomes the command word: payload "on" for field F is parsed as "F on".
    text = inbound.field + QLatin1Char(' ') + text;
  }
  // One line: a line end would start a second batch line, which a field's
  // value must not and a command line need not.
  if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
    return fail(error, QStringLiteral("one line only"));
  QString why;
  const auto commands = remote::CommandsFromBatchLine(text, 1, &why);
  if (!commands)
    return fail(error, why);
  if (commands->empty())
    return fail(error, QStringLiteral("no command"));
  // One line can yield several commands; a field topic may set only its own field, so both the
  // count and, below, the command word are checked.
  if (inbound.kind == Inbound::Kind::Field && commands->size() != 1)
    return fail(error, QStringLiteral("set/%1 takes one value").arg(inbound.field));
  std::vector<remote::Request> job;
  for (const remote::CommandWords& c : *commands) {
    std::optional<remote::Request> request = remote::ParseRequest(c.words, &why);
    if (!request)
      return fail(error, remote::Capped(why));
    if (inbound.kind == Inbound::Kind::Field && c.words.first().toLower() != inbound.field)
      return fail(error, QStringLiteral("set/%1 takes one value").arg(inbound.field));
    // Checked for each request, so one raw command refuses the others on its line as well.
    if (request->raw && !allowRaw)
      return fail(
          error,
          QStringLiteral("%1 commands are not allowed for this set (allow_raw = false)").arg(remote::WordOf(kRaw)));
    job.push_back(std::move(*request));
  }
  return job;
}

} // namespace telvaro::service
