// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Discovery.h"

#include "Catalogue.h"
#include "Vocabulary.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace telvaro::service {

namespace {

// One entity of a set, as the hub is told of it.
struct Entity {
  QString component;
  QString object; // its part of the unique id and the topic
  QString name;
  const CommandEntry* field = nullptr; // the state JSON's member and the set/FIELD it is commanded by
  QString press;                       // a button's command line
  QString member;                      // a diagnostic sensor: the state JSON's member it shows
  QString icon;
};

QString text(std::string_view s)
{
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Every command's entities from the table: switches, selects, numbers, then
// buttons, then the diagnostic sensors of the state's own members.
std::vector<Entity> entities()
{
  std::vector<Entity> all;
  const std::pair<HubControl, const char*> kinds[] = {
      {HubControl::Switch, "switch"}, {HubControl::Select, "select"}, {HubControl::Number, "number"}};
  for (const auto& [control, component] : kinds) {
    for (const CommandEntry* c : kCommands)
      if (c->hub == control)
        all.push_back(
            {QString::fromLatin1(component), remote::WordOf(*c), text(c->title), c, {}, {}, text(c->hubIcon)});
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
      all.push_back({QStringLiteral("button"),
                     choice.isEmpty() ? word : word + QLatin1Char('_') + choice,
                     choice.isEmpty() ? text(c->title) : text(c->title) + QLatin1Char(' ') + choice,
                     nullptr,
                     choice.isEmpty() ? word : word + QLatin1Char(' ') + choice,
                     {},
                     text(c->hubIcon)});
    }
  }
  const std::array<std::array<const char*, 3>, 4> diagnostics{{
      {"link", "Link", "mdi:serial-port"},
      {"reason", "Link problem", "mdi:alert-circle-outline"},
      {"last_command", "Last command", "mdi:console-line"},
      {"last_outcome", "Last outcome", "mdi:check-circle-outline"},
  }};
  for (const auto& [member, name, icon] : diagnostics)
    all.push_back({QStringLiteral("sensor"),
                   QLatin1String(member),
                   QLatin1String(name),
                   nullptr,
                   {},
                   QLatin1String(member),
                   QLatin1String(icon)});
  return all;
}

// The software that announces the entities, as the hub logs it.
QJsonObject origin()
{
  return QJsonObject{
      {QStringLiteral("name"), QStringLiteral("telvarod")},
      {QStringLiteral("sw_version"), QCoreApplication::applicationVersion()},
      {QStringLiteral("support_url"), QLatin1String(kSupportUrl)},
  };
}

QString bridgeId(const Topics& topics)
{
  return QStringLiteral("telvarod_%1").arg(topics.node);
}

// A member of the state JSON as the hub reads it: a null (a field not
// known) renders as "None", which every platform used here takes for
// unknown; the default keeps an older state without the member from
// warning.
QString valueOf(const QString& member)
{
  return QStringLiteral("{{ value_json.%1 | default(None) }}").arg(member);
}

} // namespace

std::vector<Retained> DiscoveryConfigs(const Topics& topics, const config::SetSettings& set)
{
  std::vector<Retained> configs;
  if (topics.discovery.isEmpty())
    return configs;
  const QString nodeId = QStringLiteral("%1_%2").arg(topics.node, set.id);
  const QString stateTopic = topics.ofSet(set.id, QStringLiteral("state"));
  // The television's maker and model are not known to the service: only
  // what it is called here, and the bridge it is reached through.
  const QJsonObject device{
      {QStringLiteral("identifiers"), QJsonArray{nodeId}},
      {QStringLiteral("name"), set.name.isEmpty() ? set.id : set.name},
      {QStringLiteral("via_device"), bridgeId(topics)},
  };
  const QJsonObject bridge{{QStringLiteral("topic"), topics.bridgeStatus()}};
  // A control needs both to say online: the service runs and the set
  // answers. The diagnostics need only the service: they tell why the set
  // does not answer.
  const QJsonArray availability{
      bridge,
      QJsonObject{{QStringLiteral("topic"), topics.ofSet(set.id, QStringLiteral("availability"))}},
  };
  for (const Entity& e : entities()) {
    const QString& component = e.component;
    const QString& object = e.object;
    QJsonObject c{
        {QStringLiteral("name"), e.name},
        {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(nodeId, object)},
        {QStringLiteral("device"), device},
        {QStringLiteral("origin"), origin()},
    };
    if (e.member.isEmpty()) {
      c.insert(QStringLiteral("availability"), availability);
      c.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    } else {
      c.insert(QStringLiteral("availability"), QJsonArray{bridge});
      c.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
      c.insert(QStringLiteral("state_topic"), stateTopic);
      c.insert(QStringLiteral("value_template"), valueOf(e.member));
    }
    if (!e.icon.isEmpty())
      c.insert(QStringLiteral("icon"), e.icon);
    if (e.field) {
      const QString field = remote::WordOf(*e.field);
      c.insert(QStringLiteral("state_topic"), stateTopic);
      c.insert(QStringLiteral("value_template"), valueOf(field));
      c.insert(QStringLiteral("command_topic"), topics.ofSet(set.id, QStringLiteral("set/") + field));
      if (e.field->hubConfig)
        c.insert(QStringLiteral("entity_category"), QStringLiteral("config"));
    }
    if (component == QLatin1String("switch")) {
      // The state's words both ways: what the hub sends is what it reads back.
      c.insert(QStringLiteral("payload_on"), QStringLiteral("on"));
      c.insert(QStringLiteral("payload_off"), QStringLiteral("off"));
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
    }
    configs.push_back({QStringLiteral("%1/%2/%3/%4/config").arg(topics.discovery, component, nodeId, object),
                       QJsonDocument(c).toJson(QJsonDocument::Compact)});
  }
  return configs;
}

std::vector<Retained> BridgeDiscovery(const Topics& topics)
{
  if (topics.discovery.isEmpty())
    return {};
  const QString id = bridgeId(topics);
  const QJsonObject c{
      {QStringLiteral("name"), QStringLiteral("Connection")},
      {QStringLiteral("unique_id"), id + QStringLiteral("_status")},
      {QStringLiteral("device"),
       QJsonObject{{QStringLiteral("identifiers"), QJsonArray{id}},
                   {QStringLiteral("name"), QStringLiteral("telvarod on %1").arg(topics.node)},
                   {QStringLiteral("model"), QStringLiteral("telvarod")},
                   {QStringLiteral("sw_version"), QCoreApplication::applicationVersion()}}},
      {QStringLiteral("origin"), origin()},
      {QStringLiteral("state_topic"), topics.bridgeStatus()},
      {QStringLiteral("payload_on"), QStringLiteral("online")},
      {QStringLiteral("payload_off"), QStringLiteral("offline")},
      {QStringLiteral("device_class"), QStringLiteral("connectivity")},
      {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
  };
  return {{QStringLiteral("%1/binary_sensor/%2/status/config").arg(topics.discovery, id),
           QJsonDocument(c).toJson(QJsonDocument::Compact)}};
}

} // namespace telvaro::service
