// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/HostileServer.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

// Plays a serial server on a loopback port that misbehaves as its script says, on chosen
// connections. accept() resets the shared state, sends any opening negotiation and may start a
// flood. onData() passes bytes to parse(), which peels off the telnet layer and has answerFrame()
// reply at each carriage return. startFlood() and topUp() send long output in pieces as the socket
// drains. This state belongs to the server, not to a socket, so a new connection takes it over
// from the one before.
constexpr char kIac = '\xff';
constexpr std::uint8_t kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kComPort = 44;
// The client's SET-BAUDRATE ... SET-CONTROL; the server answers 100 higher.
constexpr std::uint8_t kSetBaud = 1, kSetParity = 3, kSetControl = 5, kServerOffset = 100;
constexpr std::uint8_t kNotifyLineState = 106;
// The queue size at which topUp() stops writing and waits for bytesWritten; without it an endless
// flood would never return to the event loop.
constexpr qint64 kBurst = 256 * 1024;

QByteArray bytes(std::initializer_list<int> values)
{
  QByteArray out;
  for (const int v : values)
    out += static_cast<char>(v);
  return out;
}

QByteArray command(std::uint8_t verb, std::uint8_t option)
{
  return bytes({0xFF, verb, option});
}

// A 0xFF in the payload is doubled, or the client would take it for the start of a command. Number
// 106 with payload 1E becomes FF FA 2C 6A 1E FF F0.
QByteArray sub(std::uint8_t commandNumber, const QByteArray& payload)
{
  QByteArray out = bytes({0xFF, kSb, kComPort, commandNumber});
  for (const char c : payload) {
    out += c;
    if (c == kIac)
      out += c;
  }
  return out + bytes({0xFF, kSe});
}

QByteArray agreement()
{
  return command(kDo, kBinary) + command(kWill, kBinary) + command(kDo, kComPort);
}

} // namespace

HostileServer::HostileServer(Script script, QObject* parent) : QObject(parent), m_script(std::move(script))
{
  connect(&m_server, &QTcpServer::newConnection, this, &HostileServer::accept);
  (void)m_server.listen(QHostAddress::LocalHost, 0);
  if (m_script.behaviour == Behaviour::NeverRead) {
    // Small from the handshake on, inherited by every accepted socket: the
    // client's bytes soon have nowhere to go but its own queue.
    const int small = 4096;
    (void)::setsockopt(static_cast<int>(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
}

QString HostileServer::url() const
{
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(m_script.telnet ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
      .arg(m_server.serverPort());
}

void HostileServer::accept()
{
  while (QTcpSocket* socket = m_server.nextPendingConnection()) {
    ++m_connections;
    // Connections count from 1. With hostileFrom 2 and hostileCount 1 only the second misbehaves;
    // a count of 0 sets no upper end.
    const bool hostile = m_connections >= m_script.hostileFrom &&
                         (m_script.hostileCount == 0 || m_connections < m_script.hostileFrom + m_script.hostileCount) &&
                         m_script.behaviour != Behaviour::Good;
    m_received.clear();
    m_frames.clear();
    m_pending.clear();
    m_framesAnswered = 0;
    m_left = 0;
    m_forever = false;
    m_after.clear();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { topUp(socket); });
    const Behaviour b = hostile ? m_script.behaviour : Behaviour::Good;
    if (b != Behaviour::NeverRead)
      connect(socket, &QTcpSocket::readyRead, this, [this, socket, hostile] { onData(socket, hostile); });
    switch (b) {
    case Behaviour::RefuseWithText:
      socket->write(m_script.text);
      socket->disconnectFromHost();
      continue;
    case Behaviour::Reset: {
      // Lingering for zero seconds makes the close send a reset instead of an orderly end.
      const linger hard{1, 0};
      (void)::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    case Behaviour::Silent: continue;
    case Behaviour::NeverRead: {
      // Nothing taken: what the client sends stays in the kernel's small
      // buffers and then in the client.
      const int small = 4096;
      (void)::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      // Qt would otherwise go on reading into its own unlimited buffer, even with no slot on
      // readyRead, and the client would never be held up.
      socket->setReadBufferSize(1);
      socket->write(agreement());
      startFlood(socket, command(kWill, kEcho) + command(kWont, kEcho), m_script.flood, {});
      continue;
    }
    default: break;
    }
    if (m_script.telnet)
      socket->write(agreement());
    switch (b) {
    case Behaviour::LineStateStorm:
      startFlood(socket, sub(kNotifyLineState, QByteArray(1, '\x1e')), m_script.flood, {});
      break;
    case Behaviour::WillEchoFlood: startFlood(socket, command(kWill, kEcho), m_script.flood, {}); break;
    case Behaviour::ToggleComPort:
      startFlood(socket, command(kDont, kComPort) + command(kDo, kComPort), m_script.flood, {});
      break;
    default: break;
    }
  }
}

void HostileServer::onData(QTcpSocket* socket, bool hostile)
{
  const QByteArray bytes = socket->readAll();
  // The kept copy stops at 1 MiB, while the total goes on counting.
  m_received += bytes.left(std::max<qsizetype>(0, (1 << 20) - m_received.size()));
  m_receivedTotal += bytes.size();
  parse(socket, bytes, hostile);
}

void HostileServer::parse(QTcpSocket* socket, const QByteArray& bytes, bool hostile)
{
  // A telnet sequence may be split between reads, so the unfinished tail of the last call goes in
  // front of the new bytes.
  QByteArray in = std::exchange(m_pending, {}) + bytes;
  qsizetype i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (!m_script.telnet || c != kIac) {
      if (m_script.telnet && c == '\0' && m_frames.endsWith('\r')) {
        ++i; // CR NUL outside binary mode
        continue;
      }
      m_frames += c;
      ++i;
      if (c == '\r')
        answerFrame(socket, hostile);
      continue;
    }
    if (i + 1 >= in.size())
      break;
    const auto verb = static_cast<std::uint8_t>(in[i + 1]);
    if (verb == 0xFF) {
      m_frames += kIac;
      i += 2;
    } else if (verb >= kWill) {
      if (i + 2 >= in.size())
        break;
      i += 3;
    } else if (verb == kSb) {
      QByteArray payload;
      qsizetype j = i + 2;
      bool complete = false;
      // Bytes are looked at in pairs, so a 0xFF at the very end stays undecided. Without the
      // closing pair, i remains at the opening 0xFF and the whole block is parsed again with the
      // next read.
      while (j + 1 < in.size()) {
        if (in[j] == kIac && in[j + 1] == kIac) {
          payload += kIac;
          j += 2;
        } else if (in[j] == kIac && static_cast<std::uint8_t>(in[j + 1]) == kSe) {
          complete = true;
          j += 2;
          break;
        } else {
          payload += in[j++];
        }
      }
      if (!complete)
        break;
      i = j;
      if (payload.size() >= 2 && static_cast<std::uint8_t>(payload[0]) == kComPort) {
        const auto number = static_cast<std::uint8_t>(payload[1]);
        QByteArray value = payload.mid(2);
        if (number >= kSetBaud && number <= kSetControl) {
          if (hostile && m_script.behaviour == Behaviour::OtherLineSettings) {
            if (number == kSetBaud)
              value = QByteArray::fromHex("00004b00"); // 19200
            else if (number == kSetParity)
              value = QByteArray(1, '\x03'); // even
          }
          // The reply repeats the client's value unless it was replaced above; request 1 is
          // answered as 101.
          socket->write(sub(number + kServerOffset, value));
        }
      }
    } else {
      i += 2;
    }
  }
  m_pending = in.mid(i);
}

void HostileServer::answerFrame(QTcpSocket* socket, bool hostile)
{
  ++m_framesAnswered;
  // Only the first frame of a connection is spoilt; later ones get the plain OK.
  if (hostile && m_framesAnswered == 1) {
    if (m_script.behaviour == Behaviour::CloseMidReply) {
      socket->write(m_script.text);
      socket->disconnectFromHost();
      return;
    }
    if (m_script.behaviour == Behaviour::FloodWithoutCr) {
      startFlood(socket, QByteArray(64 * 1024, 'A'), m_script.flood, QByteArrayLiteral("OK\r"));
      return;
    }
  }
  socket->write("OK\r");
}

void HostileServer::startFlood(QTcpSocket* socket, QByteArray pattern, qint64 total, QByteArray after)
{
  // Doubling keeps the pattern whole: three bytes grow to 24576, the first size not below 16384.
  // An empty pattern would loop forever.
  while (pattern.size() < 16 * 1024)
    pattern += pattern;
  m_pattern = std::move(pattern);
  m_forever = total == 0;
  m_left = total;
  m_after = std::move(after);
  topUp(socket);
}

void HostileServer::topUp(QTcpSocket* socket)
{
  while ((m_forever || m_left > 0) && socket->state() == QAbstractSocket::ConnectedState &&
         socket->bytesToWrite() < kBurst) {
    // Whole patterns only, so that nothing is left cut in half.
    socket->write(m_pattern);
    // May go below zero, as the last pattern is sent in full: a total of 100000 with 65536-byte
    // patterns sends 131072 bytes and leaves -31072.
    m_left -= m_pattern.size();
  }
  // Emptied as it is sent, because bytesWritten calls this again and the closing text must go out
  // once.
  if (!m_forever && m_left <= 0 && !m_after.isEmpty())
    socket->write(std::exchange(m_after, {}));
}
