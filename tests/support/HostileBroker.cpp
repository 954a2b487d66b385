// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/HostileBroker.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace {

// Plays the server end of MQTT 5 for a test and misbehaves as the mode says. Server hands each new
// socket to accepted(), which wires its signals; readable() then cuts the byte stream into whole
// packets, and packet() takes them apart with Reader and answers. A subscription that matches the
// inject topic leads to injectOn(), and a huge message is carried on by feedHuge() as earlier
// bytes leave the socket. A Connection stays in the list after its socket has gone, with a null
// socket pointer, so the handlers test that pointer first.
constexpr std::uint8_t kConnect = 1, kConnack = 2, kPublish = 3, kPuback = 4, kSubscribe = 8, kSuback = 9,
                       kPingreq = 12, kPingresp = 13, kDisconnect = 14;
constexpr std::uint8_t kNotAuthorised = 0x87;
constexpr qint64 kHugeChunk = 64 * 1024;

// Seven bits go in each byte, lowest group first, and the top bit says that another byte follows:
// 200 becomes 0xc8 0x01. The loop tests at its end so that zero still gives one byte. The number
// must not be negative.
QByteArray VarInt(qint64 n)
{
  QByteArray out;
  do {
    std::uint8_t b = n % 128;
    n /= 128;
    if (n > 0)
      b |= 0x80;
    out.append(static_cast<char>(b));
  } while (n > 0);
  return out;
}

// The two length bytes, high one first, count UTF-8 bytes and not characters, so the text must
// encode to at most 65535 bytes. "telvaro/tv1/cmd" gets 0x00 0x0f in front.
QByteArray Utf8String(const QString& s)
{
  const QByteArray u = s.toUtf8();
  return QByteArray(1, static_cast<char>(u.size() >> 8)) + QByteArray(1, static_cast<char>(u.size() & 0xff)) + u;
}

// The header byte carries the packet type in its upper four bits and the flags in its lower four,
// hence the shifted constants at the callers.
QByteArray Packet(std::uint8_t header, const QByteArray& body)
{
  return QByteArray(1, static_cast<char>(header)) + VarInt(body.size()) + body;
}

// Reads the parts of a packet body in order; any overrun marks it bad.
struct Reader {
  // Only a reference: the byte array must outlive the reader.
  const QByteArray& data;
  qsizetype at = 0;
  bool bad = false;

  // Big-endian, for at most four bytes. An overrun returns 0 and leaves the position alone, and
  // the mark is never cleared, so a caller can read several fields and test it once.
  std::uint32_t bytes(int n)
  {
    if (at + n > data.size()) {
      bad = true;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 8) | static_cast<std::uint8_t>(data[at++]);
    return v;
  }
  qint64 varInt()
  {
    qint64 v = 0;
    // Four bytes at most. When the data runs out, bytes() gives 0, whose clear top bit ends the
    // loop with the mark already set.
    for (int shift = 0; shift < 28; shift += 7) {
      const std::uint32_t b = bytes(1);
      v |= qint64(b & 0x7f) << shift;
      if (!(b & 0x80))
        return v;
    }
    bad = true;
    return 0;
  }
  QByteArray binary()
  {
    const int n = static_cast<int>(bytes(2));
    // The mark has to be tested too: a length that could not be read comes back as 0 and would
    // pass for an empty value.
    if (bad || at + n > data.size()) {
      bad = true;
      return {};
    }
    const QByteArray out = data.mid(at, n);
    at += n;
    return out;
  }
  QString string() { return QString::fromUtf8(binary()); }

  // The properties that follow, calling `seen` for each (id, four-byte value
  // or user property pair); false when they do not parse.
  template <typename Seen> bool properties(Seen seen)
  {
    const qint64 length = varInt();
    // Counted from behind the length itself, which varInt() has just stepped over. The bytes 05 27
    // 00 01 00 00 give a length of 5 and one call with id 0x27 and value 65536.
    const qsizetype end = at + length;
    while (!bad && at < end) {
      const auto id = static_cast<std::uint8_t>(varInt());
      // A property does not carry its own size; the id alone tells how much to step over. After an
      // unknown id nothing further can be located, so the block is marked bad.
      switch (id) {
      case 0x01:
      case 0x17:
      case 0x19:
      case 0x24:
      case 0x25:
      case 0x28:
      case 0x29:
      case 0x2a: bytes(1); break;
      case 0x13:
      case 0x21:
      case 0x22:
      case 0x23: bytes(2); break;
      case 0x02:
      case 0x11:
      case 0x18: seen(id, bytes(4), QString(), QString()); break;
      case 0x27: seen(id, bytes(4), QString(), QString()); break;
      case 0x0b: varInt(); break;
      case 0x03:
      case 0x08:
      case 0x12:
      case 0x15:
      case 0x1a:
      case 0x1c:
      case 0x1f: string(); break;
      case 0x09:
      case 0x16: binary(); break;
      case 0x26: {
        const QString key = string();
        const QString value = string();
        seen(id, 0, key, value);
        break;
      }
      default: bad = true; break;
      }
    }
    // A last property that reached past the declared end leaves the position beyond it, and that
    // counts as a failure as well.
    return !bad && at == end;
  }
};

} // namespace

// Hands each connection over as it comes, plain or as the TLS server end.
class HostileBroker::Server : public QTcpServer {
public:
  Server(HostileBroker& owner, const QString& certFile, const QString& keyFile) : m_owner(owner)
  {
    QFile cert(certFile), key(keyFile);
    // TLS is turned on only when a certificate file is named and both files open; otherwise
    // connections are served plain.
    if (!certFile.isEmpty() && cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
      m_certificate = QSslCertificate(&cert, QSsl::Pem);
      m_key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
      m_tls = true;
    }
  }

protected:
  void incomingConnection(qintptr descriptor) override
  {
    if (!m_tls) {
      auto* socket = new QTcpSocket(&m_owner);
      socket->setSocketDescriptor(descriptor);
      m_owner.accepted(socket);
      return;
    }
    auto* socket = new QSslSocket(&m_owner);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // The signals are connected before the handshake begins, so nothing the socket reports from
    // then on is missed.
    m_owner.accepted(socket);
    socket->startServerEncryption();
  }

private:
  HostileBroker& m_owner;
  QSslCertificate m_certificate;
  QSslKey m_key;
  bool m_tls = false;
};

struct HostileBroker::Connection {
  QTcpSocket* socket = nullptr;
  QByteArray in;
  bool injected = false;
  qint64 hugeLeft = 0; // of the huge message, still to write
};

HostileBroker::HostileBroker(Mode mode, Inject inject, const QString& certFile, const QString& keyFile, QObject* parent)
    : QObject(parent), m_mode(mode), m_inject(std::move(inject)),
      m_serverOwner(std::make_unique<Server>(*this, certFile, keyFile)), m_server(*m_serverOwner)
{
  // Port 0 lets the system pick a free one, which port() then reports.
  m_server.listen(QHostAddress::LocalHost, 0);
}

HostileBroker::~HostileBroker()
{
  // The sockets are children of this object and are deleted after its members, while the lambdas
  // on their signals point into m_connections. They are cut off here, before that list goes.
  for (const auto& c : m_connections)
    if (c->socket)
      c->socket->disconnect(this);
}

// Searches from the newest back. The pointer leads into m_published and may dangle once another
// publish arrives, as the vector can then grow or be trimmed.
const HostileBroker::Published* HostileBroker::last(const QString& topic) const
{
  for (auto it = m_published.rbegin(); it != m_published.rend(); ++it)
    if (it->topic == topic)
      return &*it;
  return nullptr;
}

bool HostileBroker::matches(const QString& filter, const QString& topic)
{
  const QStringList f = filter.split(QLatin1Char('/'));
  const QStringList t = topic.split(QLatin1Char('/'));
  for (qsizetype i = 0; i < f.size(); ++i) {
    // Tested before the topic's length, so "telvaro/#" matches plain "telvaro" as well as
    // everything below it.
    if (f[i] == QLatin1String("#"))
      return true;
    if (i >= t.size() || (f[i] != QLatin1String("+") && f[i] != t[i]))
      return false;
  }
  // Rejects a filter that is only the beginning of the topic: "telvaro/tv1" does not match
  // "telvaro/tv1/cmd", while "telvaro/+/cmd" does.
  return f.size() == t.size();
}

void HostileBroker::accepted(QTcpSocket* socket)
{
  auto c = std::make_unique<Connection>();
  c->socket = socket;
  // The lambdas below keep this pointer. It stays valid because the vector holds owning pointers,
  // so growing it does not move the Connection, and entries are not removed while the broker
  // lives.
  Connection* raw = c.get();
  m_connections.push_back(std::move(c));
  connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readable(*raw); });
  connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] { feedHuge(*raw); });
  if (auto* tls = qobject_cast<QSslSocket*>(socket))
    connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, raw] { feedHuge(*raw); });
  connect(socket, &QTcpSocket::disconnected, this, [this, raw] {
    // Counts a closed connection whichever side closed it.
    ++m_disconnects;
    raw->hugeLeft = 0;
    // This runs inside one of the socket's own signals, so the deletion has to wait for the event
    // loop.
    raw->socket->deleteLater();
    raw->socket = nullptr;
  });
}

void HostileBroker::readable(Connection& c)
{
  if (!c.socket)
    return;
  c.in += c.socket->readAll();
  for (;;) {
    // Fixed header: one byte, then the remaining length (one to four bytes).
    qint64 length = 0;
    // Ends up just behind the length field: for 0x30 0xc8 0x01 it is 3 and the length is 200, so
    // 203 bytes must be there before the packet is taken.
    qsizetype at = 1;
    bool complete = false;
    for (int shift = 0; at < c.in.size() && shift < 28; shift += 7) {
      const auto b = static_cast<std::uint8_t>(c.in[at++]);
      length |= qint64(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        complete = true;
        break;
      }
    }
    // A partial packet stays in the buffer, and the next readyRead parses it again from its first
    // byte.
    if (!complete || c.in.size() < at + length)
      return;
    const auto header = static_cast<std::uint8_t>(c.in[0]);
    const QByteArray body = c.in.mid(at, length);
    c.in.remove(0, at + length);
    packet(c, header, body);
    // Handling the packet may have closed the connection and cleared the pointer.
    if (!c.socket)
      return;
  }
}

void HostileBroker::packet(Connection& c, std::uint8_t header, const QByteArray& body)
{
  Reader r{body};
  switch (header >> 4) {
  case kConnect: {
    ++m_connects;
    r.string(); // "MQTT"
    r.bytes(1); // level
    const std::uint32_t flags = r.bytes(1);
    r.bytes(2); // keep-alive
    // Cleared first, so that a CONNECT without the property does not leave the value of an earlier
    // connection standing.
    m_maxPacket.reset();
    r.properties([this](std::uint8_t id, std::uint32_t value, const QString&, const QString&) {
      if (id == 0x27)
        m_maxPacket = value;
    });
    m_clientId = r.string();
    if (flags & 0x04) { // the will: its properties, topic and payload
      r.properties([](std::uint8_t, std::uint32_t, const QString&, const QString&) {});
      r.string();
      r.binary();
    }
    if (m_mode == Mode::NeverConnack)
      return;
    // No session present, reason 0 for success, no properties. The explicit 3 is needed because
    // the zero bytes would otherwise end the string.
    c.socket->write(Packet(kConnack << 4, QByteArray("\x00\x00\x00", 3)));
    return;
  }
  case kSubscribe: {
    const std::uint32_t id = r.bytes(2);
    r.properties([](std::uint8_t, std::uint32_t, const QString&, const QString&) {});
    QByteArray reasons;
    QStringList filters;
    // Each filter is followed by one options byte, whose low two bits are the QoS asked for. The
    // answer needs one reason per filter in the same order; granting means returning that QoS.
    while (!r.bad && r.at < body.size()) {
      filters << r.string();
      const auto qos = static_cast<char>(r.bytes(1) & 0x03);
      reasons.append(m_mode == Mode::RefuseSubscribe ? static_cast<char>(kNotAuthorised) : qos);
    }
    m_filters << filters;
    if (m_mode == Mode::TakeOver) {
      c.socket->write(Packet(kDisconnect << 4, QByteArray("\x8e\x00", 2)));
      // Closes only after the DISCONNECT just written has been sent.
      c.socket->disconnectFromHost();
      return;
    }
    QByteArray ack;
    ack.append(static_cast<char>(id >> 8)).append(static_cast<char>(id & 0xff)).append('\0').append(reasons);
    c.socket->write(Packet(kSuback << 4, ack));
    // The SUBACK is already written, so the client learns of its subscription before the message
    // comes. The mark is kept per connection: a client that reconnects and subscribes gets the
    // injection again.
    if (!c.injected && !m_inject.topic.isEmpty() &&
        std::any_of(filters.begin(), filters.end(), [this](const QString& f) { return matches(f, m_inject.topic); }))
      injectOn(c);
    return;
  }
  case kPublish: {
    Published p;
    // A header of 0x33 means QoS 1 with the retain flag set.
    p.qos = (header >> 1) & 0x03;
    p.retain = header & 0x01;
    p.topic = r.string();
    // A QoS 0 publish has no packet id on the wire; reading one would eat the start of the
    // properties. The 0 also tells the code below that nothing is to be acknowledged.
    const std::uint32_t id = p.qos > 0 ? r.bytes(2) : 0;
    r.properties([&p](std::uint8_t pid, std::uint32_t, const QString& key, const QString& value) {
      if (pid == 0x26)
        p.userProperties.emplace_back(key, value);
    });
    // The payload has no length of its own: it is whatever follows the properties.
    p.payload = body.mid(r.at);
    m_published.push_back(std::move(p));
    if (m_published.size() > 100000) // a flood's replies: the test needs the last ones only
      m_published.erase(m_published.begin(), m_published.begin() + 50000);
    if (id == 0 || m_mode == Mode::NeverPuback)
      return;
    QByteArray ack;
    // The id must come back unchanged, since the client pairs the acknowledgement with its publish
    // by it. The reason and an empty property length follow.
    ack.append(static_cast<char>(id >> 8)).append(static_cast<char>(id & 0xff));
    ack.append(m_mode == Mode::RefusePublish ? static_cast<char>(kNotAuthorised) : '\0');
    ack.append('\0');
    c.socket->write(Packet(kPuback << 4, ack));
    return;
  }
  case kPingreq:
    if (m_mode != Mode::NeverPingresp)
      c.socket->write(Packet(kPingresp << 4, {}));
    return;
  case kDisconnect: c.socket->disconnectFromHost(); return;
  default: return;
  }
}

void HostileBroker::injectOn(Connection& c)
{
  c.injected = true;
  const QByteArray topic = Utf8String(m_inject.topic);
  if (m_mode == Mode::HugePublish) {
    // The header says the whole size; the rest follows as the client reads it.
    const qint64 bodySize = m_inject.hugeBytes;
    // The announced size includes the topic and the property length byte. With 200 MiB and
    // "telvaro/tv1/cmd", 18 of the 209715200 bytes are used up here and 209715182 are left to
    // feed. It goes out as QoS 0, so it has no packet id.
    c.socket->write(QByteArray(1, static_cast<char>(kPublish << 4)) + VarInt(bodySize) + topic + QByteArray(1, '\0'));
    c.hugeLeft = bodySize - topic.size() - 1;
    m_hugeSent = 0;
    // If the header is still waiting to leave, this does nothing, and the socket's bytesWritten
    // signal calls it again.
    feedHuge(c);
    return;
  }
  const QByteArray one = Packet(kPublish << 4, topic + QByteArray(1, '\0') + m_inject.payload);
  // The whole flood is joined and handed over in a single write, so the client can find many
  // messages waiting at once.
  QByteArray all;
  all.reserve(one.size() * m_inject.count);
  for (int i = 0; i < m_inject.count; ++i)
    all += one;
  c.socket->write(all);
}

void HostileBroker::feedHuge(Connection& c)
{
  // One chunk at a time, only once the last has left: the test's memory
  // stays small whatever the size.
  if (!c.socket || c.hugeLeft <= 0 || c.socket->bytesToWrite() > 0)
    return;
  // With TLS, data that has left the plain buffer can still wait in encrypted form. Without this
  // test the message would pile up there, which is also why accepted() connects
  // encryptedBytesWritten.
  if (auto* tls = qobject_cast<QSslSocket*>(c.socket); tls && tls->encryptedBytesToWrite() > 0)
    return;
  const qint64 n = std::min(c.hugeLeft, kHugeChunk);
  c.socket->write(QByteArray(n, 'x'));
  c.hugeLeft -= n;
  // Counts filler bytes as they are handed to the socket, without the header and topic; some may
  // not have reached the client when it lets go.
  m_hugeSent += n;
}

// The table is built on the first call and lives until the program ends, so the reference can be
// kept. Rows follow the field order of HostileCase, and those that stop early take its defaults:
// one ending in "{}, 2" expects no frames and at least two connects, and leaves the log line
// uncounted.
const std::vector<HostileCase>& HostileCases()
{
  using Mode = HostileBroker::Mode;
  const QString cmd = QStringLiteral("telvaro/tv1/cmd");
  static const std::vector<HostileCase> cases{
      {"polite: the command goes out",
       Mode::Polite,
       {cmd, "mute on"},
       "mqtt: connected to",
       "",
       4096,
       {QStringLiteral("MUTE1")}},
      {"no CONNACK: said, and tried again", Mode::NeverConnack, {}, "sent no CONNACK", "", 4096, {}, 2},
      // A flood of refused commands whose results are never acknowledged:
      // the queue stops at its cap, and the connection is made again.
      {"no PUBACK: capped, reconnected",
       Mode::NeverPuback,
       {cmd, "no such command", 20000},
       "messages wait for the broker's acknowledgement",
       "",
       16384,
       {},
       2},
      {"a message beyond the announced size: dropped unread",
       Mode::HugePublish,
       {cmd, {}, 1, qint64(200) << 20},
       "beyond the 65536 announced",
       "",
       4096,
       {},
       1},
      {"subscriptions refused: said once and shown",
       Mode::RefuseSubscribe,
       {},
       "refused the subscription to telvaro/+/cmd",
       "subscribe telvaro/+/cmd: 0x87",
       4096,
       {},
       1,
       1},
      // The state is published at the connect and again after the command:
      // refused both times, said once.
      {"publishes refused: said once and shown, the command still runs",
       Mode::RefusePublish,
       {cmd, "mute on"},
       "refused a publish on telvaro/tv1/state",
       "publish telvaro/tv1/state: 0x87",
       4096,
       {QStringLiteral("MUTE1")},
       1,
       1},
      // What a second telvarod for the node on another host does through a real broker.
      {"the client id taken over: said by whom",
       Mode::TakeOver,
       {},
       "another client logged in with the client id telvarod-hostA",
       "",
       4096,
       {},
       2},
      // Over TLS the relay checks the packets after decryption.
      // TLS takes its own buffers (OpenSSL's, a record of 16 KiB each way).
      {"TLS: a message beyond the announced size: dropped unread",
       Mode::HugePublish,
       {cmd, {}, 1, qint64(200) << 20},
       "beyond the 65536 announced",
       "",
       8192,
       {},
       1,
       0,
       true},
  };
  return cases;
}
