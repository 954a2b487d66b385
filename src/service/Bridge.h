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
// {"set", "command", "status": 2, "outcome": "usage", "reason"}.

#include "Config.h"
#include "Discovery.h"
#include "MqttClient.h"
#include "SetLink.h"
#include "Topics.h"

#include <QObject>
#include <QString>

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
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Opens every set's port.
  void start();
  // A configuration read again: sets added, removed or changed are applied,
  // the others left alone. A removed set's retained topics are cleared. The
  // [mqtt] section is the client's and is taken at the next start only.
  void apply(const config::Config& config);
  // Every set and the bridge published offline, every port closed, then
  // the clean disconnect; the client says connectedChanged(false) once it is done.
  void stop();

  [[nodiscard]] const Topics& topics() const { return m_topics; }
  [[nodiscard]] std::size_t setCount() const { return m_sets.size(); }

signals:
  void logLine(const QString& line);

private:
  struct Pending {
    QString responseTopic;
    QByteArray correlationData;
    std::size_t remaining = 0; // results still to come
  };
  struct Set {
    config::SetSettings settings;
    std::unique_ptr<SetLink> link; // none when its port cannot be named
    std::map<quint64, Pending> pending;
    QByteArray lastState; // as last published
  };

  void add(const config::SetSettings& settings);
  void remove(const QString& id, bool clearRetained);
  void connected(bool up);
  void received(const mqtt::Message& message);
  // A payload as ParsePayload reads it for a set; a group's members that
  // allow raw text alike share one reading.
  struct Parsed {
    std::optional<std::vector<ctl::Request>> job;
    QString error;
  };
  void handle(Set& set, const Inbound& inbound, const mqtt::Message& message, std::optional<Parsed>* shared = nullptr);
  void answer(Set& set, const QJsonObject& result, const QString& responseTopic, const QByteArray& correlation);
  void resultOf(const QString& id, quint64 ticket, const ctl::Result& result);
  void publishAvailability(const Set& set, bool online);
  void publishState(Set& set, bool always);
  void publishDiscovery(const Set& set);
  void publishEverything();
  void log(const QString& line);

  config::Config m_config;
  mqtt::MqttClient& m_client;
  Topics m_topics;
  std::map<QString, Set> m_sets; // by id
  QStringList m_toClear;         // retained topics of removed sets, cleared at the next connect
  bool m_started = false;
  bool m_stopping = false;
};

} // namespace telvaro::service
