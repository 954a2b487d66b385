// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One MQTT 5 connection to a broker (libmosquitto), driven from the Qt event
// loop of the thread that makes it: its socket is watched with
// QSocketNotifiers and the library's housekeeping runs from one timer at the
// keep-alive's pace. It connects again by itself, with a back-off, and makes
// its subscriptions again each time.
//
// It trusts no broker: it announces the largest packet it takes and drops a
// connection that sends a larger one before reading it, keeps a bounded
// number of messages waiting for acknowledgement, gives up on a broker that
// does not answer the connect, and says every refusal once.

#include "HostResolver.h"

#include "Backoff.h"
#include "Clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <syslog.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
struct ssl_ctx_st;

namespace telvaro::mqtt {

class PacketRelay;
using TlsContext = std::shared_ptr<ssl_ctx_st>;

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
  // Finds the addresses of a host given by name; none: the system's.
  std::shared_ptr<HostResolver> resolver;
};

using UserProperties = std::vector<std::pair<QString, QString>>;

struct Message {
  QString topic;
  QByteArray payload;
  bool retained = false;
  QString responseTopic;      // MQTT 5 properties, empty when absent
  QByteArray correlationData; // idem
  UserProperties userProperties;
};

class MqttClient : public QObject {
  Q_OBJECT
public:
  // On real timers.
  explicit MqttClient(ClientSettings settings, QObject* parent = nullptr);
  // On the timers of `clock` (the reconnects and the housekeeping), which
  // must outlive the client.
  MqttClient(ClientSettings settings, timing::Clock& clock, QObject* parent = nullptr);
  // Without stop() first the connection just ends, and the broker publishes the will.
  ~MqttClient() override;
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  void start(); // connects, and reconnects by itself (timing::Backoff) whenever it is lost
  // A clean disconnect (the will is not sent), once the broker has
  // acknowledged every message of QoS 1 or 2 published before; the caller
  // bounds the wait. connectedChanged(false) once it is done.
  void stop();
  [[nodiscard]] bool connected() const { return m_connected; }
  // Whether a connection (or its start) is there at all, the clean disconnect
  // of stop() included until the broker has closed it.
  [[nodiscard]] bool active() const { return m_fd >= 0 || m_resolving; }
  [[nodiscard]] const ClientSettings& settings() const { return m_settings; }

  // False when not connected or the library refused it. A message is only
  // taken while connected: nothing piles up during an outage. One the library
  // has taken but the broker has not acknowledged (QoS 1) when the
  // connection drops stays in libmosquitto's session (this object) and is
  // sent again after the reconnect; the library keeps at most its send
  // maximum (20 by default) in flight and queues the rest in memory.
  // Past kMaxUnacknowledged waiting for the broker, nothing more is taken:
  // the connection is made again and what waited is dropped, with the reason.
  bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain, const QString& responseTopic = {},
               const QByteArray& correlationData = {}, const UserProperties& userProperties = {});
  // Remembered, and made again after each reconnect; `subscribed` once the
  // broker has confirmed it on this connection.
  bool subscribe(const QString& pattern, int qos = 1);

  // The Maximum Packet Size announced in CONNECT: a conforming broker sends
  // nothing larger, and a connection that does is dropped before the packet
  // is read. A command is 4096 bytes at most; this leaves room for topics
  // and properties.
  static constexpr std::uint32_t kMaxPacketBytes = 64 * 1024;
  // Messages of QoS 1 or 2 waiting for the broker's acknowledgement. The
  // most a start publishes at once is the discovery of every set (15 for
  // each) before the first acknowledgement can come back: this is room for
  // about 600 sets.
  static constexpr std::size_t kMaxUnacknowledged = 10000;
  // How long a broker that took the connection has to answer it.
  static constexpr int kConnackTimeoutMs = 10000;
  // Refusals kept (and said) per connection; more are counted only.
  static constexpr std::size_t kMaxRefusalsKept = 64;

  // What the broker refused on this connection, each subscription and each
  // topic published on once: "subscribe telvaro/+/cmd: 0x87 Not authorized",
  // "publish telvaro/tv1/state: 0x87 Not authorized".
  [[nodiscard]] const QStringList& refusals() const { return m_refusals; }

signals:
  void connectedChanged(bool connected);
  // The broker confirmed the subscription to `pattern` (its SUBACK): from
  // now on it sends what is published there. Again after each reconnect.
  void subscribed(const QString& pattern);
  void message(const telvaro::mqtt::Message& message);
  // Connects, losses with the library's reason; never the password. The
  // priority is syslog's (LOG_ERR ... LOG_DEBUG); LOG_DEBUG lines are every
  // message sent and received, for a verbose log.
  void logLine(const QString& line, int priority = LOG_INFO);
  // The broker refused a subscription (SUBACK) or a publish (PUBACK), with
  // its MQTT 5 reason code; once per pattern or topic and connection.
  void subscriptionRefused(const QString& pattern, int reasonCode);
  void publishRefused(const QString& topic, int reasonCode);

private:
  MqttClient(ClientSettings settings, timing::Clock&& clock, QObject* parent);
  static void onConnect(mosquitto*, void* self, int reason, int flags, const mqtt5__property* props);
  static void onDisconnect(mosquitto*, void* self, int reason, const mqtt5__property* props);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* m, const mqtt5__property* props);
  static void onPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property* props);
  static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted, const mqtt5__property* props);
  bool sendSubscribe(const QString& pattern, int qos);
  void disconnectNow();
  void setUpLibrary();
  void announceLimits();
  void connectTo(const QString& address);
  // The broker's packets pass through a relay that drops the connection at
  // the first one beyond kMaxPacketBytes, and is the TLS end with `tls`;
  // false when the connection could not go on.
  [[nodiscard]] bool guardInbound(TlsContext tls);
  void dropConnection(const QString& reason);
  void overflowed();
  void refused(bool subscription, const QString& topic, int reasonCode);

  void connectNow();
  // The library's client, made (or made anew, forgetting its session) and
  // set up.
  void makeLibrary();
  // Which socket pair the library has just made (mosquitto_new,
  // mosquitto_reinitialise): the sockets made since `before` was listed.
  void findWakeups(const std::vector<int>& before);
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
  [[nodiscard]] QString reasonOf(int rc) const;

  struct Subscription {
    QString pattern;
    int qos = 1;
  };

  ClientSettings m_settings;
  mosquitto* m_mosq = nullptr;
  int m_fd = -1;
  std::unique_ptr<QSocketNotifier> m_read;
  std::unique_ptr<QSocketNotifier> m_write;
  std::unique_ptr<timing::Timer> m_misc;
  std::unique_ptr<timing::Timer> m_retry;
  timing::Backoff m_backoff;
  bool m_wanted = false;
  bool m_connected = false;
  bool m_refusedLogged = false; // the broker said why; the loss that follows says nothing new
  std::vector<Subscription> m_subscriptions;
  std::map<int, QString> m_subscribing; // SUBSCRIBE sent, by message id: the pattern it asked for
  // Messages of QoS 1 or 2 published and not yet acknowledged, by id, with
  // their topics: stop() says goodbye only once they are, since the library
  // sends what is beyond the broker's in-flight window only as earlier ones
  // are acknowledged, and drops it at the disconnect. The library keeps them
  // over a reconnect and sends them again, so they are kept here too.
  std::unordered_map<int, QString> m_unacknowledged;
  bool m_disconnectWhenAcknowledged = false;
  bool m_overflowing = false;
  // The connect attempt: a lookup under way (its number, so that a late
  // answer to an earlier one is ignored), the CONNACK awaited.
  quint64 m_attempt = 0;
  bool m_resolving = false;
  std::unique_ptr<timing::Timer> m_connack;
  std::unique_ptr<PacketRelay> m_relay;
  QStringList m_refusals;
  std::size_t m_refusalsUnsaid = 0;
  // The library's internal wake-up socket pair, and whether its write end
  // has been pointed at /dev/null (silenceWakeups).
  std::array<int, 2> m_wakeupPair{-1, -1};
  bool m_wakeupSilenced = false;
};

} // namespace telvaro::mqtt
