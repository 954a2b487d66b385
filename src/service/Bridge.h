// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The sets on MQTT: one SetLink per configured set, the commands that arrive
// on their topics (and their groups') handed to them, each result published
// back, their availability and state kept retained, the bridge's own status
// (and its will), and Home Assistant's discovery.
//
// A result is the object `telvaroctl --json` prints for it, with the set's
// id as "set". A payload refused before anything is sent is answered with
// {"set", "command", "status": 2, "outcome": "usage", "reason"}. A JSON
// object of fields on set is answered once for all of them: {"set",
// "command" (the commands in the order carried out), "status" and "outcome"
// (the worst), "results" (each command's)}. A get is answered as the
// volume query is, and the state is published after it whatever changed.
// An empty payload (a retained command cleared) is no request.
//
// bridge/N/info (retained) tells who carries what: {"version", "node",
// "online_since", "offline_since" (after a clean stop), "sets": {id:
// {"name", "port" (its kind: serial, tcp, rfc2217), "groups"}}, "groups":
// {name: [ids]}}.

#include "Config.h"
#include "Discovery.h"
#include "MqttClient.h"
#include "SetLink.h"
#include "Topics.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <syslog.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace telvaro::service {

class Bridge : public QObject {
  Q_OBJECT
public:
  // Subscribes on `client`, which the caller starts and which must outlive the bridge.
  Bridge(config::Config config, mqtt::MqttClient& client, QObject* parent = nullptr);
  ~Bridge() override;
  // The bridge's status "offline", retained: what the broker says for it
  // when the connection ends without the clean stop.
  [[nodiscard]] static mqtt::Will will(const config::MqttSettings& mqtt);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Opens every set's port.
  void start();
  // A configuration read again: sets added, removed or changed are applied,
  // the others left alone. A removed set's retained topics are cleared. A
  // set whose port changed is opened anew: the command on its line is
  // answered as written and unanswered, those waiting run on the new
  // port. Other changes leave its line alone. The [mqtt] section is the
  // client's and is taken at the next start only.
  void apply(const config::Config& config);
  // Every set and the bridge published offline, every port closed, then
  // the clean disconnect; the client says connectedChanged(false) once it is done.
  void stop();

  [[nodiscard]] const Topics& topics() const { return m_topics; }

  // Results that could not be published (the broker is away) are kept for
  // the next connection, at most this many; beyond it the oldest go.
  static constexpr std::size_t kKeptResults = 1000;
  [[nodiscard]] std::size_t setCount() const { return m_sets.size(); }
  [[nodiscard]] std::size_t onlineCount() const; // sets whose link says they answer

  // Another way in than MQTT (the HTTP API): `text` is taken exactly as the
  // payload of `target`'s cmd topic (a group's when `group`), with the same
  // checks and the same queue, and each of its results (a refusal too) goes
  // to `done` instead of MQTT. Returns how many results there will be; some
  // may come before it returns. 0 for no such set or group: `done` is not called.
  using ResultSink = std::function<void(const QJsonObject& result)>;
  std::size_t submit(const QString& target, bool group, const QByteArray& text, const ResultSink& done);

  // Each set as the bridge holds it, by id; `link` is none when its port cannot be named.
  struct SetView {
    const config::SetSettings* settings = nullptr;
    const SetLink* link = nullptr;
  };
  [[nodiscard]] std::vector<SetView> sets() const;
  [[nodiscard]] bool mqttConnected() const { return m_client.connected(); }

signals:
  // With syslog's priority (LOG_ERR ... LOG_DEBUG), as the sets' and the client's lines.
  void logLine(const QString& line, int priority = LOG_INFO);
  void onlineCountChanged(); // a set came online or went offline, or was removed
  void availabilityChanged(const QString& id, bool online);
  void stateChanged(const QString& id);
  // Every result, however it was asked for, and how long after the request
  // it came; `queued` is false for a refusal, which never reached the set.
  void answered(const QString& id, const QJsonObject& result, bool queued, qint64 elapsedNs);

private:
  struct Pending {
    QString responseTopic;
    QByteArray correlationData;
    ResultSink sink;           // instead of MQTT
    QElapsedTimer since;       // the request's arrival
    std::size_t remaining = 0; // results still to come
    bool combined = false;     // one answer for the whole job (a JSON object on set)
    bool read = false;         // a get: the state is published after it
    QJsonArray results;        // combined: those so far
  };
  // Results that put nothing on the line (busy, refused, not open) can
  // come thousands a second: of each set's, the first of a second is
  // logged and the rest are counted, by outcome, into one line a second.
  struct Quiet {
    bool open = false; // a line was logged this second
    std::map<QString, std::size_t> counts;
  };
  struct Set {
    config::SetSettings settings;
    Quiet quiet;
    std::unique_ptr<SetLink> link; // none when its port cannot be named
    QString unnamed;               // then why not
    std::map<quint64, Pending> pending;
    quint64 statePublishes = 0;
  };

  void add(const config::SetSettings& settings);
  void logUnnamed(const Set& set);
  // The set's link made for its settings and started (none when its port cannot be named).
  void open(Set& set);
  // A new port: the link closed and opened anew, the commands that waited carried over.
  void restart(Set& set, const config::SetSettings& settings);
  // Other settings: taken by the running link.
  void update(Set& set, const config::SetSettings& settings);
  void remove(const QString& id, bool clearRetained);
  // Every result still to come of `pending`, answered: nothing was sent, for `reason`.
  void answerUnsent(Set& set, const std::map<quint64, Pending>& pending, const QString& reason);
  void connected(bool up);
  void received(const mqtt::Message& message);
  // A payload as ParsePayload reads it for a set; a group's members that
  // allow raw text alike share one reading.
  struct Parsed {
    std::optional<std::vector<remote::Request>> job;
    QString error;
  };
  // How many results the request gives.
  std::size_t handle(Set& set, const Inbound& inbound, const mqtt::Message& message, const ResultSink& sink = {},
                     std::optional<Parsed>* shared = nullptr);
  void answer(Set& set, const QJsonObject& result, const Pending& to, bool queued);
  void resultOf(const QString& id, quint64 ticket, const remote::Result& result);
  void publishAvailability(const Set& set, bool online);
  void publishState(Set& set);
  void publishDiscovery(const Set& set);
  void publishInfo(bool online);
  void publishEverything();
  void publishStatus(); // online, with the broker's refusals of this connection
  void log(const QString& line, int priority = LOG_INFO);

  // A result waiting for the broker.
  struct Unsent {
    QString topic;
    QByteArray payload;
    QByteArray correlationData;
  };
  void publishKept();
  void logQuietly(Set& set, const QString& outcome, const QString& line);
  void summarise(Set& set);
  void summariseAll();

  config::Config m_config;
  mqtt::MqttClient& m_client;
  Topics m_topics;
  std::map<QString, Set> m_sets; // by id
  QStringList m_toClear;         // retained topics of removed sets, cleared at the next connect
  QSet<QString> m_retainedTold;  // retained commands found at subscribe, logged once each
  QDateTime m_onlineSince;
  std::deque<Unsent> m_unsent; // in the order they came, published before any newer result
  std::size_t m_unsentDropped = 0;
  QTimer m_quietTimer; // the next summary of the quiet results, while any set has some
  bool m_started = false;
  bool m_stopping = false;
};

} // namespace telvaro::service
