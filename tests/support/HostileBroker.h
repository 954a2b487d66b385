// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// An MQTT 5 broker on 127.0.0.1 that speaks just enough of the protocol to
// misbehave the way broken or hostile brokers do: it never answers the
// connect, never acknowledges a publish, refuses every subscription or every
// publish, or sends a message far beyond the Maximum Packet Size the client
// announced. It keeps what the client sent (the announced limits, the
// client id, every publish with its user properties), and once the client
// subscribes to a filter that matches `inject.topic` it sends what the mode
// asks for there (a command, a flood of them, or one huge message written
// as the client takes it, so that the test itself stays small).
//
// kHostileCases below is the one table of what telvarod must do against
// each mode; tst_hostilebroker runs it.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

class HostileBroker : public QObject {
  Q_OBJECT
public:
  enum class Mode {
    Polite,          // a broker as it should be, for comparison
    NeverConnack,    // reads the connect, answers nothing, keeps the connection
    NeverPuback,     // acknowledges nothing the client publishes
    HugePublish,     // a PUBLISH of `inject.hugeBytes`, whatever the client announced
    RefuseSubscribe, // SUBACK 0x87 (not authorised) for every filter
    RefusePublish,   // PUBACK 0x87 for every publish of QoS 1
    TakeOver,        // at the first subscription, DISCONNECT 0x8e (another client took the id)
    NeverPingresp,   // answers everything but the keep-alive's PINGREQ
  };

  struct Inject {
    QString topic;        // sent once a subscription matches it; empty: nothing
    QByteArray payload;   // each message's
    int count = 1;        // how many
    qint64 hugeBytes = 0; // Mode::HugePublish: the one message's announced size
  };

  struct Published {
    QString topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;
    std::vector<std::pair<QString, QString>> userProperties;
  };

  // With `certFile` and `keyFile`, every connection is TLS with that certificate.
  HostileBroker(Mode mode, Inject inject, const QString& certFile = {}, const QString& keyFile = {},
                QObject* parent = nullptr);
  ~HostileBroker() override;

  [[nodiscard]] bool listening() const { return m_server.isListening(); }
  [[nodiscard]] std::uint16_t port() const { return m_server.serverPort(); }

  [[nodiscard]] int connects() const { return m_connects; }       // CONNECT packets received
  [[nodiscard]] int disconnects() const { return m_disconnects; } // connections the client ended
  // The Maximum Packet Size of the last CONNECT; none when it had none.
  [[nodiscard]] std::optional<std::uint32_t> announcedMaxPacket() const { return m_maxPacket; }
  [[nodiscard]] const QString& clientId() const { return m_clientId; }
  [[nodiscard]] const std::vector<Published>& published() const { return m_published; }
  [[nodiscard]] const QStringList& subscriptions() const { return m_filters; }
  // Bytes of the huge message the client took before it let go.
  [[nodiscard]] qint64 hugeBytesTaken() const { return m_hugeSent; }
  // The last message published on `topic`, or none.
  [[nodiscard]] const Published* last(const QString& topic) const;

  // Whether `filter` (with + and #) matches `topic`.
  [[nodiscard]] static bool matches(const QString& filter, const QString& topic);

private:
  struct Connection;
  class Server;
  void accepted(QTcpSocket* socket);
  void readable(Connection& c);
  void packet(Connection& c, std::uint8_t header, const QByteArray& body);
  void injectOn(Connection& c);
  void feedHuge(Connection& c);

  Mode m_mode;
  Inject m_inject;
  std::unique_ptr<Server> m_serverOwner;
  QTcpServer& m_server;
  std::vector<std::unique_ptr<Connection>> m_connections;
  int m_connects = 0;
  int m_disconnects = 0;
  std::optional<std::uint32_t> m_maxPacket;
  QString m_clientId;
  std::vector<Published> m_published;
  QStringList m_filters;
  qint64 m_hugeSent = 0;
};

// What telvarod must do against each mode (one set `tv1`, base `telvaro`,
// node `hostA`): the line it logs, what its bridge status carries, how far
// its peak memory may rise over a quiet run, and which frames reach the set.
struct HostileCase {
  const char* tag;
  HostileBroker::Mode mode;
  HostileBroker::Inject inject;
  const char* logLine;        // a line of telvarod's must contain this
  const char* statusProperty; // a user property of the retained status must contain this; "" none
  int memoryBoundKb;          // VmHWM may exceed the polite run's by this much
  QStringList frames;         // the frames the set receives after the check, in order
  int reconnectsAtLeast = 1;  // CONNECTs the broker sees within the run
  int logLinesAtMost = 0;     // times the line may appear (once per kind of refusal); 0: not counted
  bool tls = false;           // the broker speaks TLS, and telvarod is given its CA
};

const std::vector<HostileCase>& HostileCases();
