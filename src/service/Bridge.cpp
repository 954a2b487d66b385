// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Bridge.h"

#include "PortMap.h"
#include "Ports.h"
#include "Report.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace telvaro::service {

namespace {

const QByteArray kOnline("online");
const QByteArray kOffline("offline");

QByteArray Compact(const QJsonObject& o)
{
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Topics TopicsOf(const config::MqttSettings& mqtt)
{
  return Topics{mqtt.base, mqtt.node, mqtt.discovery};
}

} // namespace

Bridge::Bridge(config::Config config, mqtt::MqttClient& client, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_client(client), m_topics(TopicsOf(m_config.mqtt))
{
  for (const QString& pattern : m_topics.subscriptions())
    m_client.subscribe(pattern, 1);
  connect(&m_client, &mqtt::MqttClient::connectedChanged, this, &Bridge::connected);
  connect(&m_client, &mqtt::MqttClient::message, this, &Bridge::received);
  for (const config::SetSettings& s : m_config.sets)
    add(s);
}

Bridge::~Bridge()
{
  // The links go first: nothing of theirs may reach a half-gone bridge.
  for (auto& [id, set] : m_sets)
    if (set.link)
      set.link->disconnect(this);
}

void Bridge::log(const QString& line)
{
  emit logLine(line);
}

void Bridge::add(const config::SetSettings& settings)
{
  Set& set = m_sets[settings.id];
  set.settings = settings;
  // Back before its old topics were cleared: they are its own again.
  m_toClear.removeAll(m_topics.ofSet(settings.id, QStringLiteral("availability")));
  m_toClear.removeAll(m_topics.ofSet(settings.id, QStringLiteral("state")));
  for (const Retained& r : DiscoveryConfigs(m_topics, settings))
    m_toClear.removeAll(r.topic);
  QString error;
  const std::optional<ctl::PortAddress> address = ctl::ParsePort(settings.port, serial::PortMap::defaults(), &error);
  if (!address) {
    log(QStringLiteral("%1: port %2: %3; the set stays offline").arg(settings.id, ctl::Outside(settings.port), error));
    return;
  }
  SetLink::Options options;
  options.pollSeconds = settings.pollSeconds;
  set.link = std::make_unique<SetLink>(settings.id, *address, options);
  SetLink* link = set.link.get();
  const QString id = settings.id;
  connect(link, &SetLink::availabilityChanged, this, [this, id](bool online) {
    const auto it = m_sets.find(id);
    if (it != m_sets.end())
      publishAvailability(it->second, online);
  });
  connect(link, &SetLink::stateChanged, this, [this, id] {
    const auto it = m_sets.find(id);
    if (it != m_sets.end())
      publishState(it->second, false);
  });
  connect(link, &SetLink::result, this,
          [this, id](quint64 ticket, const ctl::Result& result) { resultOf(id, ticket, result); });
  connect(link, &SetLink::logLine, this, &Bridge::log); // its lines name the set
  if (m_started)
    link->start();
  if (m_client.connected()) {
    publishDiscovery(set);
    publishAvailability(set, false);
  }
}

void Bridge::remove(const QString& id, bool clearRetained)
{
  const auto it = m_sets.find(id);
  if (it == m_sets.end())
    return;
  Set& set = it->second;
  // Whoever waits for a result hears why none comes.
  for (const auto& [ticket, pending] : set.pending) {
    for (std::size_t i = 0; i < pending.remaining; ++i)
      answer(set,
             QJsonObject{{QStringLiteral("status"), static_cast<int>(ctl::Status::NotOpen)},
                         {QStringLiteral("outcome"), QStringLiteral("not-open")},
                         {QStringLiteral("reason"), QStringLiteral("the set was taken out of the configuration")}},
             pending.responseTopic, pending.correlationData);
  }
  if (set.link) {
    set.link->disconnect(this);
    set.link->stop();
  }
  if (clearRetained) {
    // Empty and retained: the broker forgets the topic, the hub the entity.
    // Without a connection now, at the next one.
    QStringList topics{m_topics.ofSet(id, QStringLiteral("availability")), m_topics.ofSet(id, QStringLiteral("state"))};
    for (const Retained& r : DiscoveryConfigs(m_topics, set.settings))
      topics << r.topic;
    for (const QString& topic : topics)
      if (!m_client.publish(topic, {}, 1, true))
        m_toClear << topic;
  } else {
    publishAvailability(set, false);
  }
  m_sets.erase(it);
}

void Bridge::start()
{
  m_started = true;
  m_stopping = false;
  for (auto& [id, set] : m_sets)
    if (set.link)
      set.link->start();
}

void Bridge::apply(const config::Config& config)
{
  if (!(config.mqtt == m_config.mqtt))
    log(QStringLiteral("the [mqtt] section changed: it takes effect when telvarod starts again"));
  std::vector<QString> gone;
  for (const auto& [id, set] : m_sets)
    if (!config.set(id))
      gone.push_back(id);
  for (const QString& id : gone) {
    log(QStringLiteral("%1: taken out of the configuration").arg(id));
    remove(id, true);
  }
  for (const config::SetSettings& s : config.sets) {
    const auto it = m_sets.find(s.id);
    if (it == m_sets.end()) {
      log(QStringLiteral("%1: added").arg(s.id));
      add(s);
    } else if (!it->second.settings.sameAs(s)) {
      log(QStringLiteral("%1: changed; its port is opened again").arg(s.id));
      remove(s.id, false);
      add(s);
    } else {
      it->second.settings.line = s.line;
    }
  }
  const config::MqttSettings mqtt = m_config.mqtt;
  m_config = config;
  m_config.mqtt = mqtt; // the one the client and the topics run with
}

void Bridge::stop()
{
  m_stopping = true;
  for (auto& [id, set] : m_sets) {
    if (set.link) {
      set.link->disconnect(this);
      set.link->stop();
    }
    publishAvailability(set, false);
    publishState(set, false); // the link says "stopped"
  }
  m_client.publish(m_topics.bridgeStatus(), kOffline, 1, true);
  m_client.stop();
}

void Bridge::connected(bool up)
{
  if (up && !m_stopping)
    publishEverything();
}

void Bridge::publishEverything()
{
  m_client.publish(m_topics.bridgeStatus(), kOnline, 1, true);
  const QStringList toClear = std::exchange(m_toClear, {});
  for (const QString& topic : toClear)
    m_client.publish(topic, {}, 1, true);
  for (auto& [id, set] : m_sets) {
    publishDiscovery(set);
    publishAvailability(set, set.link && set.link->online());
    publishState(set, true);
  }
}

void Bridge::publishAvailability(const Set& set, bool online)
{
  m_client.publish(m_topics.ofSet(set.settings.id, QStringLiteral("availability")), online ? kOnline : kOffline, 1,
                   true);
}

void Bridge::publishState(Set& set, bool always)
{
  if (!set.link)
    return;
  const QByteArray payload = Compact(set.link->state().json());
  if (!always && payload == set.lastState)
    return;
  if (m_client.publish(m_topics.ofSet(set.settings.id, QStringLiteral("state")), payload, 1, true))
    set.lastState = payload;
}

void Bridge::publishDiscovery(const Set& set)
{
  for (const Retained& r : DiscoveryConfigs(m_topics, set.settings))
    m_client.publish(r.topic, r.payload, 1, true);
}

void Bridge::received(const mqtt::Message& message)
{
  if (m_stopping)
    return;
  if (!m_topics.discovery.isEmpty() && message.topic == m_topics.discoveryStatus()) {
    if (message.payload == kOnline) {
      log(QStringLiteral("the hub is online: discovery sent again"));
      for (const auto& [id, set] : m_sets)
        publishDiscovery(set);
    }
    return;
  }
  // Retained commands are old news: whoever left them there did not mean
  // this start of the service.
  if (message.retained)
    return;
  const std::optional<Inbound> inbound = ParseTopic(m_topics, message.topic);
  if (!inbound)
    return;
  if (!inbound->group) {
    // A set of another node's, or none: not ours to answer.
    const auto it = m_sets.find(inbound->target);
    if (it != m_sets.end())
      handle(it->second, *inbound, message);
    return;
  }
  // Read once for the members that allow raw text and once for the others,
  // not once a member: timed around this loop for a group command to 200
  // sets (bench/service_bench.c group, 30 commands each way), the fastest
  // took 1.55 ms instead of 1.79 ms.
  std::optional<Parsed> parsed[2];
  for (auto& [id, set] : m_sets)
    if (set.settings.groups.contains(inbound->target))
      handle(set, *inbound, message, &parsed[set.settings.allowRaw ? 1 : 0]);
}

void Bridge::handle(Set& set, const Inbound& inbound, const mqtt::Message& message, std::optional<Parsed>* shared)
{
  const QString& id = set.settings.id;
  if (inbound.kind == Inbound::Kind::Read) {
    if (set.link)
      set.link->pollNow();
    return;
  }
  std::optional<Parsed> own;
  std::optional<Parsed>& parsed = shared ? *shared : own;
  if (!parsed) {
    parsed.emplace();
    parsed->job = ParsePayload(inbound, message.payload, set.settings.allowRaw, &parsed->error);
  }
  QString error = parsed->error;
  std::optional<std::vector<ctl::Request>> job = parsed->job;
  if (job && !set.link)
    error = QStringLiteral("the set's port %1 cannot be used").arg(ctl::Outside(set.settings.port));
  if (!job || !set.link) {
    log(QStringLiteral("%1: refused '%2': %3").arg(id, PayloadShown(message.payload), error));
    answer(set,
           QJsonObject{{QStringLiteral("command"), ctl::Capped(QString::fromUtf8(message.payload.left(1024)))},
                       {QStringLiteral("status"), static_cast<int>(ctl::Status::Usage)},
                       {QStringLiteral("outcome"), QStringLiteral("usage")},
                       {QStringLiteral("reason"), error}},
           message.responseTopic, message.correlationData);
    return;
  }
  const std::size_t count = job->size();
  const quint64 ticket = set.link->submit(std::move(*job));
  set.pending[ticket] = Pending{message.responseTopic, message.correlationData, count};
}

void Bridge::resultOf(const QString& id, quint64 ticket, const ctl::Result& result)
{
  const auto it = m_sets.find(id);
  if (it == m_sets.end())
    return;
  Set& set = it->second;
  const auto p = set.pending.find(ticket);
  if (p == set.pending.end())
    return;
  const Pending pending = p->second;
  if (--p->second.remaining == 0)
    set.pending.erase(p);
  // Published before the log line is written: the result is what a client
  // waits for, and the line's write() to the journal came between the set's
  // reply and the result in every round trip (bench/service_bench.c
  // roundtrip; the floor publishes at once).
  const QJsonObject json = ctl::ResultJson(result);
  answer(set, json, pending.responseTopic, pending.correlationData);
  log(QStringLiteral("%1: %2 [%3]: %4")
          .arg(id, ctl::Outside(result.words), ctl::Outside(result.frame.trimmed()),
               json.value(QStringLiteral("outcome")).toString()));
}

void Bridge::answer(Set& set, const QJsonObject& result, const QString& responseTopic, const QByteArray& correlation)
{
  QJsonObject o = result;
  o.insert(QStringLiteral("set"), set.settings.id);
  const QString topic =
      responseTopic.isEmpty() ? m_topics.ofSet(set.settings.id, QStringLiteral("result")) : responseTopic;
  if (!m_client.publish(topic, Compact(o), 1, false, {}, correlation))
    log(QStringLiteral("%1: a result could not be published (not connected)").arg(set.settings.id));
}

} // namespace telvaro::service
