// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// telvarod's HTTP side: the web remote's page, the API that hands command
// lines to the bridge exactly as a payload on a cmd topic is handed to it
// (same checks, same queue, the same result JSON), the live updates of
// every page over a WebSocket, and the metrics. Qt HttpServer parses the
// requests; what reaches it is capped first (RequestGate), and every
// response is written here, in the order of the requests, so that an
// answer that waits for a set keeps its place on its connection.
//
// With a token every request but the page's own files needs
// "Authorization: Bearer TOKEN" (the event stream takes ?access_token=, as
// a browser cannot give a WebSocket a header); a wrong one is answered 401
// after a second, and logged once per source a minute.

#include "Config.h"
#include "RequestGate.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>

class QWebSocket;

namespace telvaro::service {
class Bridge;
}

namespace telvaro::http {

class Metrics;

class WebServer : public QAbstractHttpServer {
  Q_OBJECT
public:
  // `token` empty: no authentication (loopback only, as the configuration checks).
  WebServer(service::Bridge& bridge, QByteArray token, QObject* parent = nullptr);
  ~WebServer() override;

  // Listens as [http] says (HTTPS with cert_file and key_file); false with `error`.
  bool start(const config::HttpSettings& settings, QString* error);
  [[nodiscard]] quint16 port() const { return m_port; }
  [[nodiscard]] qsizetype clientCount() const { return m_clients.size(); }

  static constexpr int kMaxConnections = 64;        // HTTP connections at once
  static constexpr int kMaxClients = 128;           // WebSocket clients at once
  static constexpr int kMaxReplies = 8;             // requests waiting for their answer on one connection
  static constexpr int kIdleMs = 15000;             // a connection without a complete request for this long is closed
  static constexpr int kAuthDelayMs = 1000;         // before a 401
  static constexpr qint64 kClientBacklog = 1 << 20; // unsent bytes before a WebSocket client is dropped
  static constexpr qsizetype kMaxSourcesLogged = 4096; // addresses whose last failed authentication is kept

signals:
  void logLine(const QString& line);

protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
  struct Reply {
    bool ready = false;
    QByteArray bytes; // status line, headers and body
    bool close = false;
  };
  struct Connection {
    QPointer<QTcpSocket> socket;
    RequestGate gate;
    std::deque<std::shared_ptr<Reply>> replies; // in the order of the requests
    QTimer idle;
    bool closing = false; // refused: nothing more is read or answered
    explicit Connection(qsizetype maxBody) : gate(maxBody) {}
  };

  bool admit(QTcpSocket* socket);
  void screen(QTcpSocket* socket);
  void route(const QHttpServerRequest& request, Connection& connection, const std::shared_ptr<Reply>& reply);
  void command(const QString& target, bool group, const QByteArray& body, Connection& connection,
               const std::shared_ptr<Reply>& reply);
  // The token of an Authorization: Bearer header, or else of ?access_token=.
  [[nodiscard]] bool authorized(const QByteArray& header, const QString& queryToken) const;
  void failedAuthentication(const QHostAddress& from);
  void refuseAuthentication(const QHttpServerRequest& request, Connection& connection,
                            const std::shared_ptr<Reply>& reply);
  void flush(QTcpSocket* socket);
  void acceptClients();
  void changed(const QString& id);
  void sendChanges();
  void broadcast(const QJsonObject& message);
  [[nodiscard]] QJsonObject setJson(const QString& id) const;
  [[nodiscard]] QJsonObject setsMessage() const;
  [[nodiscard]] static QJsonObject vocabulary();

  service::Bridge& m_bridge;
  QByteArray m_tokenHash; // SHA-256 of the token; empty: none
  std::unique_ptr<Metrics> m_metrics;
  std::map<QTcpSocket*, std::unique_ptr<Connection>> m_connections;
  QHash<QTcpSocket*, QByteArray> m_refusals; // of WebSocket upgrades, written by missingHandler
  QList<QWebSocket*> m_clients;
  QList<QWebSocket*> m_unauthorized; // a wrong token: closed after kAuthDelayMs
  QSet<QString> m_changed;           // sets whose news is still to go out
  QTimer m_sendChanges;
  QHash<QString, qint64> m_failuresLogged; // source address: when its last failed authentication was logged
  QHash<QString, QByteArray> m_files;      // the page's own files, by path
  quint16 m_port = 0;
};

} // namespace telvaro::http
