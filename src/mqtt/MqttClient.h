// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One MQTT 5 connection to a broker (libmosquitto), driven from the Qt event
// loop of the thread that makes it: its socket is watched with
// QSocketNotifiers and the library's housekeeping runs from one timer at the
// keep-alive's pace. It connects again by itself, with a back-off, and makes
// its subscriptions again each time.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace telvaro::mqtt {

struct Will {
  QString topic;
  QByteArray payload;
  int qos = 1;
  bool retain = true;
};

struct ClientSettings {
  QString host;
  std::uint16_t port = 1883;
  QString clientId; // empty: the broker's choice
  QString username;
  std::optional<QByteArray> password;
  QString caFile, certFile, keyFile; // TLS when caFile is set
  int keepAliveSeconds = 30;
  std::optional<Will> will;
};

struct Message {
  QString topic;
  QByteArray payload;
  bool retained = false;
  QString responseTopic;      // MQTT 5 properties, empty when absent
  QByteArray correlationData; // idem
};

class MqttClient : public QObject {
  Q_OBJECT
public:
  explicit MqttClient(ClientSettings settings, QObject* parent = nullptr);
  // Without stop() first the connection just ends, and the broker publishes the will.
  ~MqttClient() override;
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  void start(); // connects, and reconnects by itself (1 s doubling to 60 s) whenever it is lost
  // A clean disconnect (the will is not sent), once the broker has
  // acknowledged every message of QoS 1 or 2 published before; the caller
  // bounds the wait. connectedChanged(false) once it is done.
  void stop();
  [[nodiscard]] bool connected() const { return m_connected; }
  // Whether a connection (or its start) is there at all, the clean disconnect
  // of stop() included until the broker has closed it.
  [[nodiscard]] bool active() const { return m_fd >= 0; }
  [[nodiscard]] const ClientSettings& settings() const { return m_settings; }

  // False when not connected or the library refused it. A message is only
  // taken while connected: nothing piles up during an outage. One the library
  // has taken but the broker has not acknowledged (QoS 1) when the
  // connection drops stays in libmosquitto's session (this object) and is
  // sent again after the reconnect; the library keeps at most its send
  // maximum (20 by default) in flight and queues the rest in memory.
  bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain, const QString& responseTopic = {},
               const QByteArray& correlationData = {});
  bool subscribe(const QString& pattern, int qos = 1); // remembered, and made again after each reconnect

  // The reconnect back-off, first and longest.
  static constexpr int kFirstRetryMs = 1000;
  static constexpr int kLongestRetryMs = 60000;

signals:
  void connectedChanged(bool connected);
  void message(const telvaro::mqtt::Message& message);
  void logLine(const QString& line); // connects, losses with the library's reason; never the password

private:
  static void onConnect(mosquitto*, void* self, int reason, int flags, const mqtt5__property* props);
  static void onDisconnect(mosquitto*, void* self, int reason, const mqtt5__property* props);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* m, const mqtt5__property* props);
  static void onPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property* props);
  void disconnectNow();

  void connectNow();
  void silenceWakeups();
  void readable();
  void writable();
  void housekeeping();
  // After each call into the library: a lost socket ends the connection, and
  // the write notifier follows whether the library has bytes waiting.
  void settle(int rc);
  void lost(const QString& reason);
  void watchSocket();
  void unwatchSocket();
  [[nodiscard]] QString endpoint() const;
  [[nodiscard]] static QString reasonOf(int rc);

  struct Subscription {
    QString pattern;
    int qos = 1;
  };

  ClientSettings m_settings;
  mosquitto* m_mosq = nullptr;
  int m_fd = -1;
  std::unique_ptr<QSocketNotifier> m_read;
  std::unique_ptr<QSocketNotifier> m_write;
  QTimer m_misc;
  QTimer m_retry;
  int m_retryMs = kFirstRetryMs;
  bool m_wanted = false;
  bool m_connected = false;
  bool m_refusedLogged = false; // the broker said why; the loss that follows says nothing new
  std::vector<Subscription> m_subscriptions;
  // Messages of QoS 1 or 2 published on this connection and not yet
  // acknowledged, by id: stop() says goodbye only once they are, since
  // the library sends what is beyond the broker's in-flight window only as
  // earlier ones are acknowledged, and drops it at the disconnect.
  std::unordered_set<int> m_unacknowledged;
  bool m_disconnectWhenAcknowledged = false;
  // The library's internal wake-up socket pair, and whether its write end
  // has been pointed at /dev/null (silenceWakeups).
  std::array<int, 2> m_wakeupPair{-1, -1};
  bool m_wakeupSilenced = false;
};

} // namespace telvaro::mqtt
