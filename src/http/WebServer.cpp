// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WebServer.h"

#include "Bridge.h"
#include "Catalogue.h"
#include "Metrics.h"
#include "Report.h"
#include "Topics.h"
#include "Vocabulary.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <functional>

namespace telvaro::http {

namespace {

// The page asks for nothing from anywhere but here, and nothing may frame it.
const QByteArray kPolicy("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

// Takes each connection Qt's server asks for only when `admit` lets it in.
template <class Base> class Listener : public Base {
public:
  explicit Listener(std::function<bool(QTcpSocket*)> admit) : m_admit(std::move(admit)) {}
  QTcpSocket* nextPendingConnection() override
  {
    // A refused socket does not end the search: the loop goes on to the next pending one, so a
    // null return still means that none is left.
    while (QTcpSocket* socket = Base::nextPendingConnection())
      if (m_admit(socket))
        return socket;
    return nullptr;
  }

private:
  std::function<bool(QTcpSocket*)> m_admit;
};

// The codes listed are the ones this file answers with; another one would go out with the phrase
// "Error".
const char* reasonPhrase(int status)
{
  switch (status) {
  case 200: return "OK";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 411: return "Length Required";
  case 413: return "Content Too Large";
  case 414: return "URI Too Long";
  case 431: return "Request Header Fields Too Large";
  case 503: return "Service Unavailable";
  default: return "Error";
  }
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Builds the whole answer, head and body, as one block of bytes. `close` only writes the header:
// the socket is closed by flush() from Reply::close, so the two must agree. `type` and `extra` go
// in as they are and must hold no line breaks.
QByteArray response(int status, const QByteArray& type, const QByteArray& body, bool close, const Headers& extra = {})
{
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  out += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
         "X-Frame-Options: DENY\r\nContent-Security-Policy: " +
         kPolicy + "\r\n";
  for (const auto& [name, value] : extra)
    out += name + ": " + value + "\r\n";
  out += close ? "Connection: close\r\n\r\n" : "\r\n";
  return out + body;
}

QByteArray jsonBody(const QJsonDocument& document)
{
  return document.toJson(QJsonDocument::Compact) + '\n';
}

QByteArray json(int status, const QJsonDocument& document, bool close = false, const Headers& extra = {})
{
  return response(status, "application/json", jsonBody(document), close, extra);
}

// The text passes through QJsonObject, so a quote or control character in a path or a set's name
// comes out escaped.
QByteArray error(int status, const QString& why, bool close = false, const Headers& extra = {})
{
  return json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), why}}), close, extra);
}

// The 32 raw bytes of the digest, not hex. Tokens of different lengths give hashes of one length,
// so the size check in sameHash() does not reveal the length of the token.
QByteArray hashOf(const QByteArray& token)
{
  return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// Equal hashes, compared without stopping at the first difference: how
// long the comparison takes says nothing about the token.
bool sameHash(const QByteArray& a, const QByteArray& b)
{
  if (a.size() != b.size())
    return false;
  unsigned char differ = 0;
  // Each differing bit stays set in `differ`, whichever byte it came from, so the result is 0 only
  // when all bytes match.
  for (qsizetype i = 0; i < a.size(); ++i)
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

bool isLoopbackName(const QByteArray& host)
{
  // Host as the client sent it: NAME or NAME:PORT, [v6] or [v6]:PORT.
  QByteArray name = host;
  if (name.startsWith('[')) {
    // For "[::1]:8080" the bracket closes at index 4, so three characters from index 1 are kept:
    // "::1".
    name = name.mid(1, name.indexOf(']') - 1);
  } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
    name.truncate(colon);
  }
  if (name.toLower() == "localhost")
    return true;
  // QHostAddress reads literal addresses and looks nothing up, so a DNS name gives a null address
  // and is refused, even one that resolves to 127.0.0.1. An empty Host ends the same way.
  const QHostAddress address(QString::fromLatin1(name));
  return !address.isNull() && address.isLoopback();
}

QString verdictText(RequestGate::Verdict v, int* status)
{
  // Every path sets *status. screen() returns before this for Pass, so the empty text does not
  // reach a client.
  switch (v) {
  case RequestGate::Verdict::HeadTooLarge:
    *status = 431;
    return QStringLiteral("the request's head is over %1 bytes").arg(kMaxHeadBytes);
  case RequestGate::Verdict::UrlTooLong:
    *status = 414;
    return QStringLiteral("the request line is over %1 bytes").arg(kMaxUrlBytes);
  case RequestGate::Verdict::BodyTooLarge:
    *status = 413;
    return QStringLiteral("a body of more than %1 bytes").arg(service::kMaxPayloadBytes);
  case RequestGate::Verdict::NoLength:
    *status = 411;
    return QStringLiteral("a body needs Content-Length (no chunked encoding)");
  case RequestGate::Verdict::Malformed: *status = 400; return QStringLiteral("Content-Length is not a number of bytes");
  case RequestGate::Verdict::Pass: break;
  }
  *status = 400;
  return {};
}

} // namespace

// An empty m_tokenHash means that no token is asked for; authorized(), route() and handleRequest()
// all test it. That is why an empty token must not be hashed: its digest would be 32 bytes long
// and read as a token being set.
WebServer::WebServer(service::Bridge& bridge, QByteArray token, QObject* parent)
    : QAbstractHttpServer(parent), m_bridge(bridge), m_tokenHash(token.isEmpty() ? QByteArray() : hashOf(token)),
      m_metrics(std::make_unique<Metrics>(bridge))
{
  // Qt's server warns on stderr of every upgrade it is told to refuse,
  // blaming a missing slot; each refusal here is answered with its reason.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
  // The page is read once into memory, keyed by the path it is asked for, such as "/index.html". A
  // file that does not open is left out, and route() then answers 404 for it.
  for (const char* name : {"index.html", "remote.js", "remote.css"}) {
    QFile file(QStringLiteral(":/telvaro/web/") + QLatin1String(name));
    if (file.open(QIODevice::ReadOnly))
      m_files.insert(QLatin1Char('/') + QLatin1String(name), file.readAll());
  }
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::acceptClients);
  connect(&m_bridge, &service::Bridge::availabilityChanged, this, [this](const QString& id) { changed(id); });
  connect(&m_bridge, &service::Bridge::stateChanged, this, &WebServer::changed);
  // A command's result goes to every live page, whoever gave the command; the one who asked over
  // HTTP gets it through the callback in command() as well.
  connect(&m_bridge, &service::Bridge::answered, this, [this](const QString& id, const QJsonObject& result) {
    if (!m_clients.isEmpty())
      broadcast(QJsonObject{{QStringLiteral("type"), QStringLiteral("result")},
                            {QStringLiteral("set"), id},
                            {QStringLiteral("result"), result}});
  });
  // Every change of one turn of the event loop goes out together, once per
  // set: a group command changes many sets at once, a set many fields.
  m_sendChanges.setSingleShot(true);
  m_sendChanges.setInterval(0);
  connect(&m_sendChanges, &QTimer::timeout, this, &WebServer::sendChanges);
}

WebServer::~WebServer()
{
  // The disconnect comes first because closing may emit disconnected(), whose handler takes the
  // client out of m_clients while this loop walks it.
  for (QWebSocket* client : std::as_const(m_clients)) {
    client->disconnect(this);
    client->close();
    delete client;
  }
}

bool WebServer::start(const config::HttpSettings& settings, QString* error)
{
  // QHostAddress resolves no names, so "localhost" is mapped by hand, to IPv4 loopback alone. It
  // also wants IPv6 without brackets: "[::1]" is stripped to "::1". Any other name gives a null
  // address and is reported below.
  const QHostAddress address =
      settings.host == QLatin1String("localhost")
          ? QHostAddress(QHostAddress::LocalHost)
          : QHostAddress(QString(settings.host).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
  if (address.isNull()) {
    *error = QStringLiteral("listen %1: not an address").arg(remote::Outside(settings.listen));
    return false;
  }
  const auto admit = [this](QTcpSocket* socket) { return this->admit(socket); };
  QTcpServer* server = nullptr;
  if (!settings.certFile.isEmpty()) {
    QFile certFile(settings.certFile);
    QFile keyFile(settings.keyFile);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("cert_file or key_file cannot be read");
      return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    // QSslKey has to be told the algorithm, so RSA is tried first and EC after it. The first
    // readAll() left the file at its end, hence the seek back to 0 before the second.
    QSslKey anyKey = key;
    if (anyKey.isNull()) {
      keyFile.seek(0);
      anyKey = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    }
    if (chain.isEmpty() || anyKey.isNull()) {
      *error = chain.isEmpty() ? QStringLiteral("cert_file holds no PEM certificate")
                               : QStringLiteral("key_file holds no PEM private key (RSA or EC)");
      return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(anyKey);
    // No certificate is asked of the client: who may use the API is decided for each request, by
    // its token or its Host.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto* sslServer = new Listener<QSslServer>(admit);
    sslServer->setSslConfiguration(tls);
    server = sslServer;
  } else {
    server = new Listener<QTcpServer>(admit);
  }
  // The parent owns the server from here on; when listen() fails it is deleted at once instead of
  // staying behind until the WebServer goes.
  server->setParent(this);
  if (!server->listen(address, settings.port)) {
    *error = QStringLiteral("cannot listen on %1: %2").arg(remote::Outside(settings.listen), server->errorString());
    delete server;
    return false;
  }
  // Read back from the server, because a configured port of 0 lets the system choose one.
  m_port = server->serverPort();
  // Qt's server takes its connections from the Listener from here on, so each one passes admit()
  // before Qt sees it.
  bind(server);
  const QString scheme = settings.certFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                           : address.toString();
  emit logLine(QStringLiteral("HTTP: serving %1://%2:%3/ (%4)")
                   .arg(scheme, host)
                   .arg(m_port)
                   .arg(m_tokenHash.isEmpty() ? QStringLiteral("no token: loopback only")
                                              : QStringLiteral("a token is required")));
  return true;
}

bool WebServer::admit(QTcpSocket* socket)
{
  // m_connections holds HTTP connections only: an accepted upgrade leaves it in handleRequest()
  // and counts against kMaxClients instead.
  if (static_cast<int>(m_connections.size()) >= kMaxConnections) {
    socket->setReadBufferSize(1024); // what it sends meanwhile is not kept
    socket->write(error(503, QStringLiteral("too many connections (%1)").arg(kMaxConnections), true));
    socket->disconnectFromHost();
    // The refused socket belongs to nobody else, so it deletes itself: when the 503 is out and the
    // connection has closed, or after kIdleMs if the peer never lets it close. The timer has the
    // socket as its context and goes with it.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kIdleMs, socket, &QObject::deleteLater);
    return false;
  }
  auto connection = std::make_unique<Connection>(service::kMaxPayloadBytes);
  connection->socket = socket;
  // Room for the largest request the gate lets through, and a little: Qt
  // keeps a request in the read buffer until it is whole.
  socket->setReadBufferSize(kMaxHeadBytes + service::kMaxPayloadBytes + 4096);
  // Before Qt's own: the gate sees each byte first.
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { screen(socket); });
  // The entry lives as long as the socket object, not just until the disconnect. Erasing it frees
  // the Connection with its timer and queued replies, so a late answer finds its weak_ptr expired.
  // The pointer serves only as a key here; the socket is already being destroyed.
  connect(socket, &QObject::destroyed, this, [this, socket] {
    m_connections.erase(socket);
    m_refusals.remove(socket);
  });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connection->idle.setSingleShot(true);
  // Looked up afresh rather than holding the Connection, which may be gone. While an answer is
  // still owed the clock starts over, so a slow command is not cut off before its reply.
  connect(&connection->idle, &QTimer::timeout, this, [this, socket] {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
      return;
    if (!it->second->replies.empty()) {
      it->second->idle.start(kIdleMs); // an answer is on its way
      return;
    }
    socket->disconnectFromHost();
  });
  // The clock starts again with each whole request in handleRequest(), not with each byte, so a
  // client that sends its request very slowly is still disconnected after kIdleMs.
  connection->idle.start(kIdleMs);
  m_connections[socket] = std::move(connection);
  return true;
}

void WebServer::screen(QTcpSocket* socket)
{
  const auto it = m_connections.find(socket);
  if (it == m_connections.end())
    return;
  Connection& c = *it->second;
  if (c.closing) {
    (void)socket->readAll(); // refused: whatever else comes is dropped
    return;
  }
  // The gate knows of an upgrade as soon as its head has passed, before handleRequest() has taken
  // the connection out of m_connections.
  if (c.gate.upgraded())
    return;
  const RequestGate::Verdict v = c.gate.feed(socket->peek(socket->bytesAvailable()));
  // In the condition below takeContinue() stands first, so the flag is cleared even when an
  // earlier answer is owed; the 100 is then not sent later for this request.
  if (v == RequestGate::Verdict::Pass) {
    // Qt's server does not answer it, and the client would wait a second
    // for it; not ahead of an answer still owed to an earlier request.
    if (c.gate.takeContinue() && c.replies.empty())
      socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return;
  }
  int status = 400;
  const QString why = verdictText(v, &status);
  (void)socket->readAll(); // Qt's parser never sees it
  // The refusal takes its place in the queue instead of being written directly: answers owed to
  // earlier requests go out before it. Setting `closing` makes later bytes be dropped above and
  // later requests be ignored in handleRequest().
  auto reply = std::make_shared<Reply>();
  reply->ready = true;
  reply->bytes = error(status, why, true);
  reply->close = true;
  c.replies.push_back(reply);
  c.closing = true;
  flush(socket);
}

bool WebServer::authorized(const QByteArray& header, const QString& queryToken) const
{
  if (m_tokenHash.isEmpty())
    return true;
  // A Bearer header wins over the query token, even if it is wrong. The scheme is matched in any
  // case, and "Bearer abc" leaves "abc" after its 7 characters. The size is tested first because
  // first(7) needs that many bytes.
  QByteArray presented;
  if (header.size() > 7 && header.first(7).toLower() == "bearer ")
    presented = header.mid(7).trimmed();
  else
    presented = queryToken.toUtf8();
  if (presented.isEmpty())
    return false;
  return sameHash(hashOf(presented), m_tokenHash);
}

void WebServer::failedAuthentication(const QHostAddress& from)
{
  const QString source = from.toString();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // The table is swept only once it has grown past its cap, so it holds at most kMaxSourcesLogged
  // + 1 addresses. The sweep drops entries a minute old, which no longer hold back a line.
  if (m_failuresLogged.size() > kMaxSourcesLogged) {
    for (auto it = m_failuresLogged.begin(); it != m_failuresLogged.end();)
      it = now - it.value() >= 60000 ? m_failuresLogged.erase(it) : std::next(it);
    if (m_failuresLogged.size() > kMaxSourcesLogged)
      m_failuresLogged.clear(); // that many sources a minute: each is told again
  }
  const auto last = m_failuresLogged.constFind(source);
  // The time is stored only when a line is logged, so silent failures do not extend the minute:
  // after one at 0 ms, a failure at 59999 ms is silent and one at 60000 ms is logged.
  if (last == m_failuresLogged.cend() || now - *last >= 60000) {
    m_failuresLogged.insert(source, now);
    emit logLine(
        QStringLiteral("HTTP: a request from %1 without a valid token (logged once a minute per address)").arg(source));
  }
}

void WebServer::refuseAuthentication(const QHttpServerRequest& request, Connection& connection,
                                     const std::shared_ptr<Reply>& reply)
{
  failedAuthentication(request.remoteAddress());
  // Slowed: a guess costs a second, on a connection that holds its place meanwhile.
  const QPointer<QTcpSocket> socket = connection.socket;
  // The reply is already in the connection's queue, not ready, so flush() stops at it and answers
  // to later requests wait too. Only a weak pointer is kept: if the connection goes within the
  // delay, the reply goes with it and the timer does nothing. The event loop is not blocked
  // meanwhile.
  const std::weak_ptr<Reply> slot = reply;
  const bool close = reply->close;
  QTimer::singleShot(kAuthDelayMs, this, [this, socket, slot, close] {
    const auto r = slot.lock();
    if (!r || !socket)
      return;
    r->bytes = error(401, QStringLiteral("a valid token is needed (Authorization: Bearer TOKEN)"), close,
                     {{"WWW-Authenticate", "Bearer realm=\"telvaro\""}});
    r->ready = true;
    flush(socket);
  });
}

// True tells Qt that the request is dealt with, even if its answer comes later through flush().
// False is returned for a refused upgrade alone, and leads to missingHandler().
bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
  const auto it = m_connections.find(socket);
  if (it == m_connections.end() || it->second->closing)
    return true; // refused already: nothing more is answered
  Connection& c = *it->second;
  c.idle.start(kIdleMs);
  const QString path = request.url().path(QUrl::FullyEncoded);

  if (!request.value(QByteArrayLiteral("upgrade")).isEmpty()) {
    const bool websocket = request.value(QByteArrayLiteral("upgrade")).toLower() == "websocket";
    // Empty means that the upgrade is let through. The origin has to be checked here because
    // browsers let a page open a WebSocket to any host; a client that sends no Origin passes.
    // Sockets in m_unauthorized count as live pages, so wrong tokens hold places during their
    // delay. The token itself is checked in acceptClients().
    QByteArray refusal;
    const QByteArray origin = request.value(QByteArrayLiteral("origin"));
    const QByteArray host = request.value(QByteArrayLiteral("host"));
    if (!websocket || path != QLatin1String("/api/events"))
      refusal = error(400, QStringLiteral("only /api/events takes an upgrade, to a WebSocket"), true);
    else if (!origin.isEmpty() && origin != "http://" + host && origin != "https://" + host)
      refusal = error(403, QStringLiteral("a page of another site may not use this stream"), true);
    else if (m_tokenHash.isEmpty() && !isLoopbackName(host))
      refusal = error(403, QStringLiteral("without a token only a loopback name is served"), true);
    else if (m_clients.size() + m_unauthorized.size() >= kMaxClients)
      refusal = error(503, QStringLiteral("too many live pages (%1)").arg(kMaxClients), true);
    if (!refusal.isEmpty()) {
      // Kept for missingHandler(), which Qt calls after the false and which sends these bytes.
      m_refusals.insert(socket, refusal);
      return false;
    }
    // The socket is the WebSocket's from here on: no longer an HTTP connection.
    socket->disconnect(this);
    // This frees the Connection, so `c` and `it` must not be used after it. Its idle timer goes
    // too, which is what keeps a quiet event stream open.
    m_connections.erase(it);
    return true;
  }

  // Requests sent without waiting for answers pile up here. The 503 goes behind those already
  // waiting and is the last answer on this connection.
  if (static_cast<int>(c.replies.size()) >= kMaxReplies) {
    auto reply = std::make_shared<Reply>();
    reply->ready = true;
    reply->close = true;
    reply->bytes = error(503, QStringLiteral("too many requests wait on this connection"), true);
    c.replies.push_back(reply);
    c.closing = true;
    flush(socket);
    return true;
  }
  auto reply = std::make_shared<Reply>();
  reply->close = request.value(QByteArrayLiteral("connection")).toLower().contains("close");
  // Queued before route() runs, so the answer keeps the place of its request even if it is ready
  // later than the next one: HTTP/1.1 wants answers in the order of the requests. The queue holds
  // the reply; callbacks that finish later keep only weak pointers.
  c.replies.push_back(reply);
  route(request, c, reply);
  flush(socket);
  return true;
}

void WebServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
  // Only a refused upgrade comes here; Qt closes the connection after it.
  const QByteArray refusal = m_refusals.take(socket);
  socket->write(refusal.isEmpty() ? error(404, QStringLiteral("not found"), true) : refusal);
  // From now on screen() drops what else arrives, while disconnectFromHost() still sends what was
  // written before it closes.
  if (const auto it = m_connections.find(socket); it != m_connections.end())
    it->second->closing = true;
  socket->disconnectFromHost();
}

// Either fills the reply before returning, or leaves it unready for refuseAuthentication() or
// command() to complete and flush. The order matters: page files and unknown paths are answered
// without a token, then come the origin, the host and the token, and only past those are the
// resources looked at.
void WebServer::route(const QHttpServerRequest& request, Connection& connection, const std::shared_ptr<Reply>& reply)
{
  const auto done = [&](const QByteArray& bytes) {
    reply->bytes = bytes;
    reply->ready = true;
  };
  // Kept percent-encoded, so a "%2F" inside a name is not taken for a separator when the path is
  // split below.
  const QString path = request.url().path(QUrl::FullyEncoded);
  const QHttpServerRequest::Method method = request.method();
  const bool get = method == QHttpServerRequest::Method::Get;
  const bool post = method == QHttpServerRequest::Method::Post;
  const bool close = reply->close;
  // A 405 has to name the methods that are allowed, hence the Allow header.
  const auto wrongMethod = [&](const char* allowed) {
    done(error(405, QStringLiteral("%1 takes %2").arg(path, QLatin1String(allowed)), close,
               {{"Allow", QByteArray(allowed)}}));
  };

  // The page's own files hold nothing secret: they are served without a token.
  const QString file = path == QLatin1String("/") ? QStringLiteral("/index.html") : path;
  if (const auto f = m_files.constFind(file); f != m_files.cend()) {
    if (!get)
      return wrongMethod("GET");
    // The constructor loads one file of each kind, so what is neither .html nor .js is the style
    // sheet.
    const QByteArray type = file.endsWith(QLatin1String(".html")) ? "text/html; charset=utf-8"
                            : file.endsWith(QLatin1String(".js")) ? "text/javascript; charset=utf-8"
                                                                  : "text/css; charset=utf-8";
    return done(response(200, type, *f, close));
  }
  const bool api = path.startsWith(QLatin1String("/api/")) || path == QLatin1String("/metrics");
  if (!api)
    return done(error(404, QStringLiteral("no such page"), close));

  // No other site's page may use the API (no CORS), nor a name that only
  // looks like this host to the browser (DNS rebinding) when there is no token.
  const QByteArray host = request.value(QByteArrayLiteral("host"));
  const QByteArray origin = request.value(QByteArrayLiteral("origin"));
  if (!origin.isEmpty() && origin != "http://" + host && origin != "https://" + host)
    return done(error(403, QStringLiteral("a page of another site may not use this API"), close));
  // A cross-site GET may carry no Origin; browsers that send Sec-Fetch-Site still give it away.
  // Clients that send neither header, such as command-line tools, pass on to the token.
  if (request.value(QByteArrayLiteral("sec-fetch-site")) == "cross-site")
    return done(error(403, QStringLiteral("a page of another site may not use this API"), close));
  if (m_tokenHash.isEmpty() && !isLoopbackName(host))
    return done(error(403, QStringLiteral("without a token only a loopback name is served"), close));
  // The empty second argument means that a token in the query does not count here; only the
  // WebSocket takes one that way.
  if (!authorized(request.value(QByteArrayLiteral("authorization")), {}))
    return refuseAuthentication(request, connection, reply);

  if (path == QLatin1String("/metrics")) {
    if (!get)
      return wrongMethod("GET");
    return done(response(200, "text/plain; version=0.0.4; charset=utf-8", m_metrics->render(), close));
  }
  // Drops "/api/": "/api/sets/a/cmd" becomes "sets", "a", "cmd". A trailing slash adds an empty
  // part, so "/api/sets/" is looked up as a set with an empty id.
  const QStringList parts = path.mid(5).split(QLatin1Char('/'));
  if (parts == QStringList{QStringLiteral("sets")}) {
    if (!get)
      return wrongMethod("GET");
    QJsonArray all;
    for (const service::Bridge::SetView& s : m_bridge.sets())
      all.append(setJson(s.settings->id));
    return done(json(200, QJsonDocument(all), close));
  }
  if (parts.size() == 2 && parts[0] == QLatin1String("sets")) {
    if (!get)
      return wrongMethod("GET");
    const QJsonObject one = setJson(parts[1]);
    // setJson() returns an empty object only for an unknown id; a known set has at least its "set"
    // field.
    if (one.isEmpty())
      return done(error(404, QStringLiteral("no set '%1'").arg(remote::Capped(parts[1], 64)), close));
    return done(json(200, QJsonDocument(one), close));
  }
  if (parts.size() == 3 && (parts[0] == QLatin1String("sets") || parts[0] == QLatin1String("groups")) &&
      parts[2] == QLatin1String("cmd")) {
    if (!post)
      return wrongMethod("POST");
    return command(parts[1], parts[0] == QLatin1String("groups"), request.body(), connection, reply);
  }
  if (parts == QStringList{QStringLiteral("vocabulary")}) {
    if (!get)
      return wrongMethod("GET");
    return done(json(200, QJsonDocument(vocabulary()), close));
  }
  if (parts == QStringList{QStringLiteral("events")})
    return done(error(400, QStringLiteral("/api/events is a WebSocket"), close));
  done(error(404, QStringLiteral("no such resource"), close));
}

void WebServer::command(const QString& target, bool group, const QByteArray& body, Connection& connection,
                        const std::shared_ptr<Reply>& reply)
{
  const bool close = reply->close;
  if (body.size() > service::kMaxPayloadBytes) {
    reply->bytes = error(413, QStringLiteral("a body of more than %1 bytes").arg(service::kMaxPayloadBytes), true);
    reply->close = true;
    reply->ready = true;
    return;
  }
  // Gathers the answers of all sets addressed. The callbacks share it, so it outlives this call.
  // While `expected` is SIZE_MAX no count can match it, which keeps finish() from running before
  // the number of sets is known.
  struct Collect {
    QJsonArray results;
    std::size_t expected = SIZE_MAX; // known once submit() returns
  };
  auto collect = std::make_shared<Collect>();
  // Answers may come after the server, the connection or the socket has gone, so each is held by a
  // pointer that shows it.
  const QPointer<WebServer> self(this);
  const QPointer<QTcpSocket> socket = connection.socket;
  const std::weak_ptr<Reply> slot = reply;
  const auto finish = [self, socket, slot, collect, group, close] {
    const auto r = slot.lock();
    if (!self || !r)
      return;
    // 400 when nothing went to any set: every answer is a refusal.
    bool refused = true;
    // One outcome other than "usage" is enough for 200, so a group command that some sets refused
    // still succeeds as a whole.
    for (const QJsonValue& v : std::as_const(collect->results))
      refused = refused && v.toObject().value(QStringLiteral("outcome")).toString() == QLatin1String("usage");
    // A single set answers with a bare object; a group always gets an array, even with one member.
    const QJsonDocument document = !group && collect->results.size() == 1
                                       ? QJsonDocument(collect->results.first().toObject())
                                       : QJsonDocument(collect->results);
    r->bytes = json(refused ? 400 : 200, document, close);
    r->ready = true;
    if (socket)
      self->flush(socket);
  };
  // The callback may run before submit() returns, or later. With 3 sets and 2 answers inside the
  // call, the test at the end sees 2 of 3 and the third callback finishes; with all 3 inside, the
  // test at the end does.
  const std::size_t count = m_bridge.submit(target, group, body, [collect, finish](const QJsonObject& result) {
    collect->results.append(result);
    if (static_cast<std::size_t>(collect->results.size()) == collect->expected)
      finish();
  });
  if (count == 0) {
    reply->bytes = error(404,
                         group ? QStringLiteral("no group '%1'").arg(remote::Capped(target, 64))
                               : QStringLiteral("no set '%1'").arg(remote::Capped(target, 64)),
                         close);
    reply->ready = true;
    return;
  }
  collect->expected = count;
  if (static_cast<std::size_t>(collect->results.size()) == count)
    finish();
}

// Writes answers from the front and stops at the first that is not ready. With A waiting and B
// ready nothing is sent; once A is ready, one call sends both. Whoever completes a reply must
// therefore call this.
void WebServer::flush(QTcpSocket* socket)
{
  const auto it = m_connections.find(socket);
  if (it == m_connections.end())
    return;
  Connection& c = *it->second;
  while (!c.replies.empty() && c.replies.front()->ready) {
    const std::shared_ptr<Reply> r = c.replies.front();
    c.replies.pop_front();
    socket->write(r->bytes);
    // Nothing may follow an answer that closes. Clearing the queue frees the replies behind it, so
    // their late callbacks find them expired.
    if (r->close) {
      c.closing = true;
      c.replies.clear();
      socket->disconnectFromHost();
      return;
    }
  }
}

QJsonObject WebServer::vocabulary()
{
  // The page's controls from the table the commands are parsed by: a
  // command added to it is on the page, behind the fold, with its words.
  QJsonObject words;
  for (const char* command : {"input", "band"})
    words.insert(QLatin1String(command), QJsonArray::fromStringList(remote::ChoiceWords(QLatin1String(command))));
  // A pair, lowest then highest volume, unlike the word lists beside it.
  words.insert(QStringLiteral("volume"), QJsonArray{kVolumeMin, kVolumeMax});
  QJsonArray commands;
  for (const CommandEntry* c : kCommands) {
    switch (c->takes) {
    case Takes::Nothing:
    case Takes::Choice:
    case Takes::Picture:
      commands.append(QJsonObject{
          {QStringLiteral("command"), remote::WordOf(*c)},
          {QStringLiteral("title"), QString::fromUtf8(c->title.data(), c->title.size())},
          {QStringLiteral("choices"), QJsonArray::fromStringList(remote::ChoiceWords(remote::WordOf(*c)))}});
      break;
    case Takes::Channel: // the page's own row, with its band and number
    case Takes::Volume:  // the page's slider and steps
    case Takes::Text:    // raw: not offered
      break;
    }
  }
  words.insert(QStringLiteral("commands"), commands);
  return words;
}

QJsonObject WebServer::setJson(const QString& id) const
{
  for (const service::Bridge::SetView& s : m_bridge.sets()) {
    if (s.settings->id != id)
      continue;
    // A set whose port cannot be used has no link. It is still listed, as offline with an empty
    // state and a "reason"; an online set carries no "reason".
    const bool online = s.link && s.link->online();
    QJsonObject o{{QStringLiteral("set"), id},
                  {QStringLiteral("name"), s.settings->name},
                  {QStringLiteral("groups"), QJsonArray::fromStringList(s.settings->groups)},
                  {QStringLiteral("availability"), online ? QStringLiteral("online") : QStringLiteral("offline")},
                  {QStringLiteral("state"), s.link ? s.link->state().json() : QJsonObject{}}};
    if (!online)
      o.insert(QStringLiteral("reason"),
               s.link ? s.link->offlineReason()
                      : QStringLiteral("the set's port %1 cannot be used").arg(remote::Capped(s.settings->port)));
    return o;
  }
  return {};
}

// The full picture a page gets when it joins; the "set" messages of sendChanges() then replace one
// set at a time.
QJsonObject WebServer::setsMessage() const
{
  QJsonArray all;
  for (const service::Bridge::SetView& s : m_bridge.sets())
    all.append(setJson(s.settings->id));
  return QJsonObject{{QStringLiteral("type"), QStringLiteral("sets")}, {QStringLiteral("sets"), all}};
}

void WebServer::acceptClients()
{
  // One signal may stand for several waiting sockets, so all are taken.
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
    if (!socket)
      break;
    // Ownership moves from the unique_ptr to this object as parent; the disconnected() handler
    // below deletes the client earlier, by deleteLater() since the signal comes from the client
    // itself.
    QWebSocket* client = socket.release();
    client->setParent(this);
    // The page sends nothing; a client that does is not given room for it.
    client->setMaxAllowedIncomingFrameSize(1024);
    client->setMaxAllowedIncomingMessageSize(1024);
    client->setReadBufferSize(4096);
    // A client is in one of the two lists; removing it from the other does nothing.
    connect(client, &QWebSocket::disconnected, this, [this, client] {
      m_clients.removeOne(client);
      m_unauthorized.removeOne(client);
      client->deleteLater();
    });
    // The token is checked here, where a refusal can be slowed as the API's
    // is (Qt closes a refused upgrade at once): told nothing, closed after a second.
    const QNetworkRequest asked = client->request();
    if (!authorized(asked.rawHeader("Authorization"),
                    QUrlQuery(asked.url()).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded))) {
      failedAuthentication(client->peerAddress());
      // In this list it gets no broadcasts but still counts against kMaxClients. The timer has the
      // client as context and is dropped if the client leaves first.
      m_unauthorized.append(client);
      QTimer::singleShot(kAuthDelayMs, client, [client] {
        client->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("a valid token is needed"));
      });
      continue;
    }
    m_clients.append(client);
    // Joining the list and sending the snapshot happen in one turn of the event loop, so no change
    // can fall between them.
    client->sendTextMessage(QString::fromUtf8(jsonBody(QJsonDocument(setsMessage()))));
  }
}

void WebServer::changed(const QString& id)
{
  if (m_clients.isEmpty())
    return;
  // A set of ids, so repeats merge: three changes of one set and one of another in a turn make two
  // messages. Without clients nothing is kept, since a new page starts from the full snapshot.
  m_changed.insert(id);
  if (!m_sendChanges.isActive())
    m_sendChanges.start();
}

void WebServer::sendChanges()
{
  // Emptied before sending, so changes that arise meanwhile gather for the next round. setJson()
  // reads the state as it is now, not as it was at each change; an id no longer known is skipped.
  const QSet<QString> ids = std::exchange(m_changed, {});
  for (const QString& id : ids) {
    const QJsonObject set = setJson(id);
    if (!set.isEmpty())
      broadcast(QJsonObject{{QStringLiteral("type"), QStringLiteral("set")}, {QStringLiteral("set"), set}});
  }
}

void WebServer::broadcast(const QJsonObject& message)
{
  const QString text = QString::fromUtf8(jsonBody(QJsonDocument(message)));
  // A copy, because abort() may emit disconnected() at once, and its handler removes the client
  // from m_clients. The pointers in the copy stay valid, as deletion waits for the event loop.
  const QList<QWebSocket*> clients = m_clients;
  for (QWebSocket* client : clients) {
    // A page that does not read is not queued for without bound.
    if (client->bytesToWrite() > kClientBacklog) {
      client->abort();
      continue;
    }
    client->sendTextMessage(text);
  }
}

} // namespace telvaro::http
