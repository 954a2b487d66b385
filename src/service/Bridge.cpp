// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Bridge.h"

#include "PortMap.h"
#include "Ports.h"
#include "Report.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <utility>

namespace telvaro::service {

namespace {

const QByteArray kOnline("online");
const QByteArray kOffline("offline");
// What a command on the line of a set restarted by SIGHUP is answered with.
const QString kRestarted = QStringLiteral("restarted by a reload");

// QJsonObject keeps its keys sorted, so equal objects give equal bytes; publishState() relies on
// that when it compares payloads.
QByteArray Compact(const QJsonObject& o)
{
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A port's kind as bridge/N/info tells it: the scheme of a URL, else serial.
QString portKind(const QString& port)
{
  const qsizetype scheme = port.indexOf(QStringLiteral("://"));
  return scheme > 0 ? port.left(scheme).toLower() : QStringLiteral("serial");
}

} // namespace

Bridge::Bridge(config::Config config, mqtt::MqttClient& client, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_client(client), m_topics(TopicsOf(m_config.mqtt))
{
  for (const QString& pattern : m_topics.subscriptions())
    m_client.subscribe(pattern, 1);
  m_quietTimer.setInterval(std::chrono::seconds(1));
  connect(&m_quietTimer, &QTimer::timeout, this, &Bridge::summariseAll);
  connect(&m_client, &mqtt::MqttClient::connectedChanged, this, &Bridge::connected);
  connect(&m_client, &mqtt::MqttClient::message, this, &Bridge::received);
  connect(&m_client, &mqtt::MqttClient::subscriptionRefused, this, &Bridge::publishStatus);
  connect(&m_client, &mqtt::MqttClient::publishRefused, this, &Bridge::publishStatus);
  for (const config::SetSettings& s : m_config.sets)
    add(s);
}

mqtt::Will Bridge::will(const config::MqttSettings& mqtt)
{
  return mqtt::Will{TopicsOf(mqtt).bridgeStatus(), kOffline, 1, true};
}

Bridge::~Bridge()
{
  // The links go first: nothing of theirs may reach a half-gone bridge.
  for (auto& [id, set] : m_sets)
    if (set.link)
      set.link->disconnect(this);
}

void Bridge::log(const QString& line, int priority)
{
  emit logLine(line, priority);
}

std::size_t Bridge::onlineCount() const
{
  std::size_t n = 0;
  for (const auto& [id, set] : m_sets)
    n += set.link && set.link->online() ? 1 : 0;
  return n;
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
  open(set);
}

void Bridge::open(Set& set)
{
  const config::SetSettings& settings = set.settings;
  set.unnamed.clear();
  QString error;
  const std::optional<remote::PortAddress> address =
      remote::ParsePort(settings.port, serial::PortMap::defaults(), &error);
  if (!address) {
    // Told when the bridge starts (its log is connected by then) and at
    // every reload after.
    set.unnamed = error;
    if (m_started)
      logUnnamed(set);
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
    emit onlineCountChanged();
    emit availabilityChanged(id, online);
  });
  connect(link, &SetLink::stateChanged, this, [this, id] {
    const auto it = m_sets.find(id);
    if (it != m_sets.end())
      publishState(it->second);
    emit stateChanged(id);
  });
  connect(link, &SetLink::result, this,
          [this, id](quint64 ticket, const remote::Result& result) { resultOf(id, ticket, result); });
  connect(link, &SetLink::logLine, this, &Bridge::log); // its lines name the set
  if (m_started)
    link->start();
  if (m_client.connected()) {
    publishDiscovery(set);
    publishAvailability(set, false);
  }
}

void Bridge::logUnnamed(const Set& set)
{
  log(QStringLiteral("%1: %2; the set stays offline").arg(set.settings.id, set.unnamed), LOG_ERR);
}

void Bridge::restart(Set& set, const config::SetSettings& settings)
{
  // Its answers (the command on the line among them) come through the
  // connection while the pending requests are still here to take them.
  std::vector<SetLink::Waiting> waiting;
  if (set.link) {
    waiting = set.link->handOver(kRestarted);
    set.link->disconnect(this);
    set.link.reset();
  }
  set.settings = settings;
  open(set);
  std::map<quint64, Pending> pending = std::exchange(set.pending, {});
  for (SetLink::Waiting& w : waiting) {
    const auto p = pending.find(w.ticket);
    if (p == pending.end())
      continue;
    if (set.link) {
      const quint64 ticket = set.link->submit(std::move(w.requests));
      set.pending[ticket] = p->second;
      pending.erase(p);
    }
  }
  // What could not be carried over was not sent.
  const QString why =
      set.link
          ? kRestarted
          : QStringLiteral("%1; the set's port %2 cannot be used").arg(kRestarted, remote::Outside(set.settings.port));
  answerUnsent(set, pending, why);
}

void Bridge::update(Set& set, const config::SetSettings& settings)
{
  set.settings = settings;
  if (set.link)
    set.link->setPollSeconds(settings.pollSeconds);
  if (m_client.connected())
    publishDiscovery(set);
}

void Bridge::answerUnsent(Set& set, const std::map<quint64, Pending>& pending, const QString& reason)
{
  for (const auto& [ticket, p] : pending) {
    for (std::size_t i = 0; i < (p.combined ? 1 : p.remaining); ++i)
      answer(set,
             QJsonObject{{QStringLiteral("status"), static_cast<int>(remote::Status::NotOpen)},
                         {QStringLiteral("outcome"), QStringLiteral("not-open")},
                         {QStringLiteral("reason"), reason}},
             p, true);
  }
}

void Bridge::remove(const QString& id, bool clearRetained)
{
  const auto it = m_sets.find(id);
  if (it == m_sets.end())
    return;
  Set& set = it->second;
  summarise(set);
  // Whoever waits for a result hears why none comes.
  answerUnsent(set, set.pending, QStringLiteral("the set was taken out of the configuration"));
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
  emit onlineCountChanged();
}

void Bridge::start()
{
  m_started = true;
  m_stopping = false;
  for (auto& [id, set] : m_sets) {
    if (set.link)
      set.link->start();
    else
      logUnnamed(set);
  }
}

void Bridge::apply(const config::Config& config)
{
  if (!(config.mqtt == m_config.mqtt))
    log(QStringLiteral("the [mqtt] section changed: it takes effect when telvarod starts again"), LOG_WARNING);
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
    } else if (it->second.settings.port != s.port) {
      log(QStringLiteral("%1: its port changed; it is opened again").arg(s.id));
      restart(it->second, s);
    } else if (!it->second.settings.sameAs(s)) {
      // Nothing of it is on the line: its port and queue stay as they are.
      log(QStringLiteral("%1: changed; its port stays open").arg(s.id));
      update(it->second, s);
    } else {
      it->second.settings.line = s.line;
      if (!it->second.link)
        logUnnamed(it->second);
    }
  }
  const config::MqttSettings mqtt = m_config.mqtt;
  m_config = config;
  m_config.mqtt = mqtt; // the one the client and the topics run with
  if (m_client.connected())
    publishInfo(true);
}

void Bridge::stop()
{
  m_stopping = true;
  m_quietTimer.stop();
  for (auto& [id, set] : m_sets) {
    summarise(set);
    // The link tells its stopped state from inside stop() when that is a
    // change (it keeps what it last announced); nothing else of it is heard.
    bool changed = false;
    if (set.link) {
      set.link->disconnect(this);
      const QMetaObject::Connection told =
          connect(set.link.get(), &SetLink::stateChanged, this, [&changed] { changed = true; });
      set.link->stop();
      disconnect(told);
    }
    publishAvailability(set, false);
    if (changed)
      publishState(set);
  }
  publishInfo(false);
  m_client.publish(m_topics.bridgeStatus(), kOffline, 1, true);
  m_client.stop();
}

void Bridge::connected(bool up)
{
  if (up && !m_stopping) {
    publishEverything();
    publishKept();
  }
}

void Bridge::publishKept()
{
  if (m_unsent.empty())
    return;
  const std::size_t kept = m_unsent.size();
  std::size_t failed = 0;
  while (!m_unsent.empty() && m_client.connected()) {
    const Unsent& u = m_unsent.front();
    if (!m_client.publish(u.topic, u.payload, 1, false, {}, u.correlationData))
      ++failed; // refused by the library itself: another try would fare no better
    m_unsent.pop_front();
  }
  QString line = QStringLiteral("%1 result(s) kept while the broker was away: published").arg(kept - m_unsent.size());
  if (m_unsentDropped > 0)
    line += QStringLiteral("; %1 older one(s) were dropped beyond %2").arg(m_unsentDropped).arg(kKeptResults);
  if (failed > 0)
    line += QStringLiteral("; %1 could not be published").arg(failed);
  log(line);
  m_unsentDropped = 0;
}

void Bridge::publishStatus()
{
  if (!m_client.connected() || m_stopping)
    return;
  // What the broker refused rides along as user properties ("refused"):
  // the payload stays the hub's availability word.
  mqtt::UserProperties refusals;
  for (const QString& r : m_client.refusals())
    refusals.emplace_back(QStringLiteral("refused"), r);
  m_client.publish(m_topics.bridgeStatus(), kOnline, 1, true, {}, {}, refusals);
}

void Bridge::publishEverything()
{
  if (!m_onlineSince.isValid())
    m_onlineSince = QDateTime::currentDateTimeUtc();
  publishInfo(true);
  for (const Retained& r : BridgeDiscovery(m_topics))
    m_client.publish(r.topic, r.payload, 1, true);
  publishStatus();
  const QStringList toClear = std::exchange(m_toClear, {});
  for (const QString& topic : toClear)
    m_client.publish(topic, {}, 1, true);
  for (auto& [id, set] : m_sets) {
    publishDiscovery(set);
    publishAvailability(set, set.link && set.link->online());
    publishState(set);
  }
}

void Bridge::publishAvailability(const Set& set, bool online)
{
  m_client.publish(m_topics.ofSet(set.settings.id, QStringLiteral("availability")), online ? kOnline : kOffline, 1,
                   true);
}

void Bridge::publishState(Set& set)
{
  // Called at each change the link announces, whole at each connect, and
  // after each get: whether the state changed is the link's to say, not a
  // second record's.
  if (!set.link)
    return;
  m_client.publish(m_topics.ofSet(set.settings.id, QStringLiteral("state")), Compact(set.link->state().json()), 1,
                   true);
  ++set.statePublishes;
}

void Bridge::publishInfo(bool online)
{
  QJsonObject sets;
  std::map<QString, QStringList> groups;
  for (const auto& [id, set] : m_sets) {
    sets.insert(id, QJsonObject{{QStringLiteral("name"), set.settings.name.isEmpty() ? id : set.settings.name},
                                {QStringLiteral("port"), portKind(set.settings.port)},
                                {QStringLiteral("groups"), QJsonArray::fromStringList(set.settings.groups)}});
    for (const QString& g : set.settings.groups)
      groups[g] << id;
  }
  QJsonObject byGroup;
  for (const auto& [name, ids] : groups)
    byGroup.insert(name, QJsonArray::fromStringList(ids));
  QJsonObject info{
      {QStringLiteral("version"), QCoreApplication::applicationVersion()},
      {QStringLiteral("node"), m_topics.node},
      {QStringLiteral("sets"), sets},
      {QStringLiteral("groups"), byGroup},
  };
  if (m_onlineSince.isValid())
    info.insert(QStringLiteral("online_since"), m_onlineSince.toString(Qt::ISODate));
  if (!online)
    info.insert(QStringLiteral("offline_since"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  m_client.publish(m_topics.bridgeInfo(), Compact(info), 1, true);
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
      for (const Retained& r : BridgeDiscovery(m_topics))
        m_client.publish(r.topic, r.payload, 1, true);
      for (const auto& [id, set] : m_sets)
        publishDiscovery(set);
    }
    return;
  }
  const std::optional<Inbound> inbound = ParseTopic(m_topics, message.topic);
  if (!inbound)
    return;
  // A retained command found at subscribe (a start, a reconnect) is old
  // news: whoever left it there did not mean this start of the service.
  // One published while the service listens arrives as any command does
  // (without the retain flag) and is carried out once.
  if (message.retained) {
    // Told for this node's own sets and groups only, once a topic: the
    // others are other nodes' to tell.
    const bool ours =
        inbound->group ? std::any_of(m_sets.cbegin(), m_sets.cend(),
                                     [&](const auto& s) { return s.second.settings.groups.contains(inbound->target); })
                       : m_sets.count(inbound->target) != 0;
    if (ours && !m_retainedTold.contains(message.topic)) {
      m_retainedTold.insert(message.topic);
      log(QStringLiteral("a retained command on %1 ('%2') was left from before: not carried out; clear it with "
                         "an empty retained message")
              .arg(remote::Outside(message.topic), PayloadShown(message.payload)),
          LOG_WARNING);
    }
    return;
  }
  // Empty: a retained command cleared, or nothing at all; a get needs no
  // payload.
  if (message.payload.isEmpty() && inbound->kind != Inbound::Kind::Read) {
    m_retainedTold.remove(message.topic);
    return;
  }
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
      handle(set, *inbound, message, {}, &parsed[set.settings.allowRaw ? 1 : 0]);
}

std::size_t Bridge::submit(const QString& target, bool group, const QByteArray& text, const ResultSink& done)
{
  if (m_stopping)
    return 0;
  const Inbound inbound{Inbound::Kind::Command, target, group, {}};
  mqtt::Message message;
  message.payload = text;
  std::size_t count = 0;
  if (!group) {
    const auto it = m_sets.find(target);
    return it == m_sets.end() ? 0 : handle(it->second, inbound, message, done);
  }
  for (auto& [id, set] : m_sets)
    if (set.settings.groups.contains(target))
      count += handle(set, inbound, message, done);
  return count;
}

std::vector<Bridge::SetView> Bridge::sets() const
{
  std::vector<SetView> views;
  views.reserve(m_sets.size());
  for (const auto& [id, set] : m_sets)
    views.push_back({&set.settings, set.link.get()});
  return views;
}

std::size_t Bridge::handle(Set& set, const Inbound& inbound, const mqtt::Message& message, const ResultSink& sink,
                           std::optional<Parsed>* shared)
{
  const QString& id = set.settings.id;
  Pending to{message.responseTopic, message.correlationData, sink, {}, 0, false, false, {}};
  to.since.start();
  // A response topic that is not one to answer on refuses the request: it
  // is answered where the set's results go, and nothing is sent.
  QString error = ResponseTopicProblem(m_topics, id, message.responseTopic);
  to.responseTopic = error.isEmpty() ? message.responseTopic : QString();
  std::optional<std::vector<remote::Request>> job;
  if (error.isEmpty() && inbound.kind == Inbound::Kind::Read) {
    job = std::vector<remote::Request>{remote::VolumeQuery()};
  } else if (error.isEmpty()) {
    std::optional<Parsed> own;
    std::optional<Parsed>& parsed = shared ? *shared : own;
    if (!parsed) {
      parsed.emplace();
      parsed->job = ParsePayload(inbound, message.payload, set.settings.allowRaw, &parsed->error);
    }
    error = parsed->error;
    job = parsed->job;
  }
  if (job && !set.link)
    error = QStringLiteral("the set's port %1 cannot be used").arg(remote::Outside(set.settings.port));
  if (!job || !set.link) {
    logQuietly(set, QStringLiteral("refused"),
               QStringLiteral("%1: refused '%2': %3").arg(id, PayloadShown(message.payload), error));
    answer(set,
           QJsonObject{{QStringLiteral("command"), remote::Capped(QString::fromUtf8(message.payload.left(1024)))},
                       {QStringLiteral("status"), static_cast<int>(remote::Status::Usage)},
                       {QStringLiteral("outcome"), QStringLiteral("usage")},
                       {QStringLiteral("reason"), error}},
           to, false);
    return 1;
  }
  const std::size_t count = job->size();
  to.combined = inbound.kind == Inbound::Kind::Fields;
  to.read = inbound.kind == Inbound::Kind::Read;
  // A set still checking is asked now, not at the next round; the read
  // itself waits for the check.
  if (inbound.kind == Inbound::Kind::Read && set.link->state().link == QLatin1String("checking"))
    set.link->pollNow();
  const quint64 ticket = set.link->submit(std::move(*job));
  // A JSON object of fields gives one result for all of them.
  const std::size_t results = to.combined ? 1 : count;
  to.remaining = count;
  set.pending[ticket] = std::move(to);
  return results;
}

void Bridge::resultOf(const QString& id, quint64 ticket, const remote::Result& result)
{
  const auto it = m_sets.find(id);
  if (it == m_sets.end())
    return;
  Set& set = it->second;
  const auto p = set.pending.find(ticket);
  if (p == set.pending.end())
    return;
  // Published before the log line is written: the result is what a client
  // waits for, and the line's write() to the journal came between the set's
  // reply and the result in every round trip (bench/service_bench.c
  // roundtrip; the floor publishes at once).
  const QJsonObject json = remote::ResultJson(result);
  Pending& pending = p->second;
  const bool last = --pending.remaining == 0;
  if (pending.read) {
    // Published once the set's own change (a volume read back) is told, so
    // that it is the state after the read; published anyway if nothing changed.
    const quint64 before = set.statePublishes;
    QMetaObject::invokeMethod(
        this,
        [this, id, before] {
          const auto s = m_sets.find(id);
          if (s != m_sets.end() && s->second.statePublishes == before)
            publishState(s->second);
        },
        Qt::QueuedConnection);
  }
  if (!pending.combined) {
    answer(set, json, pending, true);
  } else {
    pending.results.append(json);
    if (last) {
      // The worst of them speaks for the whole object.
      QJsonObject worst;
      QStringList commands;
      for (const QJsonValue& r : std::as_const(pending.results)) {
        const QJsonObject o = r.toObject();
        commands << o.value(QStringLiteral("command")).toString();
        if (worst.isEmpty() ||
            o.value(QStringLiteral("status")).toInt() > worst.value(QStringLiteral("status")).toInt())
          worst = o;
      }
      answer(set,
             QJsonObject{{QStringLiteral("command"), commands.join(QStringLiteral("; "))},
                         {QStringLiteral("status"), worst.value(QStringLiteral("status"))},
                         {QStringLiteral("outcome"), worst.value(QStringLiteral("outcome"))},
                         {QStringLiteral("results"), pending.results}},
             pending, true);
    }
  }
  if (last)
    set.pending.erase(p);
  const QString outcome = json.value(QStringLiteral("outcome")).toString();
  // The frame only when it went out: a command answered without reaching
  // the line shows none.
  QString line = QStringLiteral("%1: %2").arg(id, remote::Outside(result.words));
  if (result.transmissions > 0)
    line += QStringLiteral(" [%1]").arg(remote::Outside(result.frame.trimmed()));
  line += QStringLiteral(": ") + outcome;
  if (result.outcome == remote::Outcome::Busy)
    line += QStringLiteral(" (%1 waiting)").arg(result.waiting);
  else if (!result.diagnosis.reason.isEmpty())
    line += QStringLiteral(" (%1)").arg(remote::Outside(result.diagnosis.reason));
  if (result.transmissions > 0)
    log(line);
  else
    logQuietly(set, outcome, line);
}

void Bridge::logQuietly(Set& set, const QString& outcome, const QString& line)
{
  if (!set.quiet.open) {
    set.quiet.open = true;
    log(line, LOG_WARNING);
    if (!m_quietTimer.isActive())
      m_quietTimer.start();
    return;
  }
  ++set.quiet.counts[outcome];
}

void Bridge::summarise(Set& set)
{
  if (set.quiet.counts.empty()) {
    set.quiet.open = false; // the next one is logged in full
    return;
  }
  std::size_t total = 0;
  QStringList kinds;
  for (const auto& [outcome, count] : set.quiet.counts) {
    total += count;
    kinds << QStringLiteral("%1 %2").arg(count).arg(outcome);
  }
  log(QStringLiteral("%1: %2 more result(s) without a frame sent in the last second: %3")
          .arg(set.settings.id)
          .arg(total)
          .arg(kinds.join(QStringLiteral(", "))));
  set.quiet.counts.clear();
}

void Bridge::summariseAll()
{
  bool open = false;
  for (auto& [id, set] : m_sets) {
    if (!set.quiet.open)
      continue;
    summarise(set);
    open = open || set.quiet.open;
  }
  if (!open)
    m_quietTimer.stop();
}

void Bridge::answer(Set& set, const QJsonObject& result, const Pending& to, bool queued)
{
  QJsonObject o = result;
  o.insert(QStringLiteral("set"), set.settings.id);
  emit answered(set.settings.id, o, queued, to.since.isValid() ? to.since.nsecsElapsed() : 0);
  if (to.sink) {
    to.sink(o);
    return;
  }
  const QString topic = to.responseTopic.isEmpty() ? m_topics.result(set.settings.id) : to.responseTopic;
  const QByteArray payload = Compact(o);
  // Behind the results that wait, never before them.
  if (m_unsent.empty() && m_client.connected()) {
    if (!m_client.publish(topic, payload, 1, false, {}, to.correlationData))
      log(QStringLiteral("%1: a result could not be published (refused by the MQTT library)").arg(set.settings.id),
          LOG_WARNING);
    return;
  }
  if (m_stopping)
    return;
  if (m_unsent.empty())
    log(QStringLiteral("the broker is away: results are kept until it is back (at most %1)").arg(kKeptResults),
        LOG_WARNING);
  if (m_unsent.size() >= kKeptResults) {
    if (m_unsentDropped++ == 0)
      log(QStringLiteral("%1 results wait for the broker: the oldest are dropped").arg(kKeptResults), LOG_WARNING);
    m_unsent.pop_front();
  }
  m_unsent.push_back({topic, payload, to.correlationData});
}

} // namespace telvaro::service
