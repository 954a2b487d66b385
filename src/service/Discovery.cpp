// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Discovery.h"

#include "Catalogue.h"
#include "Vocabulary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace telvaro::service {

namespace {

struct Entity {
  const char* component;
  const char* object; // its part of the unique id and the topic
  const char* name;
  const char* field = nullptr; // the state JSON's member and the set/FIELD it is commanded by
  const char* press = nullptr; // a button's command line
};

constexpr Entity kEntities[] = {
    {"switch", "power", "Power", "power"},
    {"switch", "mute", "Mute", "mute"},
    {"switch", "surround", "Surround", "surround"},
    {"select", "input", "Input", "input"},
    {"select", "sleep", "Sleep timer", "sleep"},
    {"select", "avmode", "AV mode", "avmode"},
    {"select", "screen", "Screen size", "screen"},
    {"number", "volume", "Volume", "volume"},
    {"button", "channel_up", "Channel up", nullptr, "channel up"},
    {"button", "channel_down", "Channel down", nullptr, "channel down"},
    {"button", "broadcast", "Broadcast", nullptr, "broadcast"},
    {"button", "audio", "Audio", nullptr, "audio"},
    {"sensor", "reply", "Last reply"},
};

QString latin(const char* s)
{
  return QString::fromLatin1(s);
}

} // namespace

std::vector<Retained> DiscoveryConfigs(const Topics& topics, const config::SetSettings& set)
{
  std::vector<Retained> configs;
  if (topics.discovery.isEmpty())
    return configs;
  const QString nodeId = QStringLiteral("%1_%2").arg(topics.node, set.id);
  const QString stateTopic = topics.ofSet(set.id, QStringLiteral("state"));
  const QJsonObject device{
      {QStringLiteral("identifiers"), QJsonArray{nodeId}},
      {QStringLiteral("name"), set.name.isEmpty() ? set.id : set.name},
      {QStringLiteral("manufacturer"), QStringLiteral("Telvaro")},
      {QStringLiteral("model"), QStringLiteral("Telvaro")},
  };
  // Both must say online: the service runs and the set answers.
  const QJsonArray availability{
      QJsonObject{{QStringLiteral("topic"), topics.bridgeStatus()}},
      QJsonObject{{QStringLiteral("topic"), topics.ofSet(set.id, QStringLiteral("availability"))}},
  };
  for (const Entity& e : kEntities) {
    const QString component = latin(e.component);
    const QString object = latin(e.object);
    QJsonObject c{
        {QStringLiteral("name"), latin(e.name)},
        {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(nodeId, object)},
        {QStringLiteral("device"), device},
        {QStringLiteral("availability"), availability},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
    };
    if (e.field) {
      const QString field = latin(e.field);
      c.insert(QStringLiteral("state_topic"), stateTopic);
      c.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(field));
      c.insert(QStringLiteral("command_topic"), topics.ofSet(set.id, QStringLiteral("set/") + field));
    }
    if (component == QLatin1String("switch")) {
      // Commanded in the words telvaroctl takes, reported as the set's state says.
      c.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
      c.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
      c.insert(QStringLiteral("state_on"), QStringLiteral("on"));
      c.insert(QStringLiteral("state_off"), QStringLiteral("off"));
    } else if (component == QLatin1String("select")) {
      c.insert(QStringLiteral("options"), QJsonArray::fromStringList(remote::ChoiceWords(latin(e.field))));
    } else if (component == QLatin1String("number")) {
      c.insert(QStringLiteral("min"), kVolumeMin);
      c.insert(QStringLiteral("max"), kVolumeMax);
      c.insert(QStringLiteral("step"), 1);
      c.insert(QStringLiteral("mode"), QStringLiteral("slider"));
    } else if (component == QLatin1String("button")) {
      c.insert(QStringLiteral("command_topic"), topics.ofSet(set.id, QStringLiteral("cmd")));
      c.insert(QStringLiteral("payload_press"), latin(e.press));
    } else if (component == QLatin1String("sensor")) {
      // The result of the last command that asked for no response topic.
      const QString results = topics.ofSet(set.id, QStringLiteral("result"));
      c.insert(QStringLiteral("state_topic"), results);
      c.insert(QStringLiteral("value_template"),
               QStringLiteral("{{ value_json.reply | default(value_json.outcome) }}"));
      c.insert(QStringLiteral("json_attributes_topic"), results);
    }
    configs.push_back({QStringLiteral("%1/%2/%3/%4/config").arg(topics.discovery, component, nodeId, object),
                       QJsonDocument(c).toJson(QJsonDocument::Compact)});
  }
  return configs;
}

} // namespace telvaro::service
