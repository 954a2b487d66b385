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

// One entity of a set, as the hub is told of it.
struct Entity {
  QString component;
  QString object; // its part of the unique id and the topic
  QString name;
  const CommandEntry* field = nullptr; // the state JSON's member and the set/FIELD it is commanded by
  QString press;                       // a button's command line
};

QString text(std::string_view s)
{
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Every command's entities from the table: switches, selects, numbers, then
// buttons, then the last reply, which is no command's.
std::vector<Entity> entities()
{
  std::vector<Entity> all;
  const std::pair<HubControl, const char*> kinds[] = {
      {HubControl::Switch, "switch"}, {HubControl::Select, "select"}, {HubControl::Number, "number"}};
  for (const auto& [control, component] : kinds) {
    for (const CommandEntry* c : kCommands)
      if (c->hub == control)
        all.push_back({QString::fromLatin1(component), remote::WordOf(*c), text(c->title), c, {}});
  }
  for (const CommandEntry* c : kCommands) {
    if (c->hub != HubControl::Buttons)
      continue;
    // The buttons of the window that tell nothing of the set: each is one
    // press (channel up), as the words say it.
    for (const ButtonEntry& b : kButtons) {
      if (b.words != c || b.tells)
        continue;
      const QString choice = text(b.choice);
      const QString word = remote::WordOf(*c);
      all.push_back({QStringLiteral("button"), choice.isEmpty() ? word : word + QLatin1Char('_') + choice,
                     choice.isEmpty() ? text(c->title) : text(c->title) + QLatin1Char(' ') + choice, nullptr,
                     choice.isEmpty() ? word : word + QLatin1Char(' ') + choice});
    }
  }
  all.push_back({QStringLiteral("sensor"), QStringLiteral("reply"), QStringLiteral("Last reply"), nullptr, {}});
  return all;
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
  for (const Entity& e : entities()) {
    const QString& component = e.component;
    const QString& object = e.object;
    QJsonObject c{
        {QStringLiteral("name"), e.name},
        {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(nodeId, object)},
        {QStringLiteral("device"), device},
        {QStringLiteral("availability"), availability},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
    };
    if (e.field) {
      const QString field = remote::WordOf(*e.field);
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
      c.insert(QStringLiteral("options"), QJsonArray::fromStringList(remote::ChoiceWords(remote::WordOf(*e.field))));
    } else if (component == QLatin1String("number")) {
      c.insert(QStringLiteral("min"), kVolumeMin);
      c.insert(QStringLiteral("max"), kVolumeMax);
      c.insert(QStringLiteral("step"), 1);
      c.insert(QStringLiteral("mode"), QStringLiteral("slider"));
    } else if (component == QLatin1String("button")) {
      c.insert(QStringLiteral("command_topic"), topics.ofSet(set.id, QStringLiteral("cmd")));
      c.insert(QStringLiteral("payload_press"), e.press);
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
