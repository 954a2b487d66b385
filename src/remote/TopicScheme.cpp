// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TopicScheme.h"

#include "Config.h"

namespace telvaro::remote {

namespace {

// Names the topics that a node and its sets use below one base, and takes an incoming topic apart
// again. The builders and ParseTopic share these level names, so a topic that is built and one
// that is read back cannot differ in spelling. What subscriptions() asks for should stay in step
// with what ParseTopic accepts.
const QString kBridge = QStringLiteral("bridge");
const QString kGroup = QStringLiteral("group");
const QString kCommand = QStringLiteral("cmd");
const QString kRead = QStringLiteral("get");
const QString kField = QStringLiteral("set");
const QString kResult = QStringLiteral("result");

} // namespace

QString TopicScheme::bridgeStatus() const
{
  return QStringLiteral("%1/%2/%3/status").arg(base, kBridge, node);
}

QString TopicScheme::bridgeInfo() const
{
  return QStringLiteral("%1/%2/%3/info").arg(base, kBridge, node);
}

QString TopicScheme::ofSet(const QString& id, const QString& leaf) const
{
  return QStringLiteral("%1/%2/%3").arg(base, id, leaf);
}

QString TopicScheme::command(const QString& id) const
{
  return ofSet(id, kCommand);
}

QString TopicScheme::result(const QString& id) const
{
  return ofSet(id, kResult);
}

QString TopicScheme::discoveryStatus() const
{
  return discovery + QStringLiteral("/status");
}

QStringList TopicScheme::subscriptions() const
{
  const QString any = QStringLiteral("+");
  const QString groups = kGroup + QStringLiteral("/+");
  // A "+" stands for exactly one level, so "set" and "set/+" are separate patterns, and a group,
  // one level deeper, needs its own. Groups have no "get" pattern, and ParseTopic refuses that
  // topic too.
  QStringList patterns{
      ofSet(any, kCommand),    ofSet(any, kField + QStringLiteral("/+")),    ofSet(any, kField),   ofSet(any, kRead),
      ofSet(groups, kCommand), ofSet(groups, kField + QStringLiteral("/+")), ofSet(groups, kField)};
  if (!discovery.isEmpty())
    patterns << discoveryStatus();
  return patterns;
}

std::optional<Inbound> ParseTopic(const TopicScheme& topics, const QString& topic)
{
  const QString prefix = topics.base + QLatin1Char('/');
  if (!topic.startsWith(prefix))
    return std::nullopt;
  QStringList levels = topic.mid(prefix.size()).split(QLatin1Char('/'));
  Inbound in;
  // Dropping the "group" level lets the checks below serve both forms: "group/den/set/power"
  // becomes den, set, power. With fewer than three levels "group" stays in place as a target name,
  // for IsReservedName to judge.
  if (levels.size() >= 3 && levels[0] == kGroup) {
    in.group = true;
    levels.removeFirst();
  }
  // A name the configuration cannot give is no target: its topic may also
  // match another subscription, and a copy that arrives through that one
  // must not be taken for a command either.
  if (levels.isEmpty() || levels[0].isEmpty() || config::IsReservedName(levels[0], in.group))
    return std::nullopt;
  in.target = levels[0];
  if (levels.size() == 2 && levels[1] == kCommand) {
    in.kind = Inbound::Kind::Command;
  } else if (levels.size() == 2 && levels[1] == kRead && !in.group) {
    in.kind = Inbound::Kind::Read;
  } else if (levels.size() == 2 && levels[1] == kField) {
    in.kind = Inbound::Kind::Fields;
  } else if (levels.size() == 3 && levels[1] == kField) {
    in.kind = Inbound::Kind::Field;
    in.field = levels[2];
  } else {
    return std::nullopt;
  }
  return in;
}

} // namespace telvaro::remote
