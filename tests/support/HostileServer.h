// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A device server on 127.0.0.1 that misbehaves on purpose, the way broken or
// busy ones do. Connections before `hostileFrom` play a good server in front
// of a set that answers every frame with "OK" (for rfc2217:// agreeing to the
// option and confirming the line as asked); from that connection on (for
// `hostileCount` connections, or all) it follows the behaviour. Floods are written in bursts as the client takes
// them, so the server itself stays small whatever the amount.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <cstdint>

class QTcpSocket;

class HostileServer : public QObject {
  Q_OBJECT
public:
  enum class Behaviour {
    Good,
    RefuseWithText,    // `text` at once, then close (ser2net when busy)
    Silent,            // accepts, never sends anything
    Reset,             // accepts and resets the connection at once
    NeverRead,         // agrees, then reads nothing and floods requests that need an answer
    LineStateStorm,    // agrees, then NOTIFY-LINESTATE with all four errors, over and over
    FloodWithoutCr,    // answers a frame with `flood` bytes without CR, then "OK"
    WillEchoFlood,     // agrees, then WILL ECHO over and over
    ToggleComPort,     // agrees, then DO and DONT COM-PORT in turn, over and over
    OtherLineSettings, // confirms 19200 baud, even parity, whatever is asked
    CloseMidReply,     // answers the first frame with `text` and closes
  };

  struct Script {
    Behaviour behaviour = Behaviour::Good;
    bool telnet = false;     // speaks RFC 2217 (for rfc2217:// ports)
    QByteArray text;         // the refusal or the cut reply
    qint64 flood = 64 << 20; // bytes a flood sends; 0 for as long as the connection lasts
    int hostileFrom = 1;     // the first connection (counted from 1) that misbehaves
    int hostileCount = 0;    // how many do from there; 0 for all
  };

  explicit HostileServer(Script script, QObject* parent = nullptr);

  [[nodiscard]] bool listening() const { return m_server.isListening(); }
  [[nodiscard]] std::uint16_t port() const { return m_server.serverPort(); }
  // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT, as the script speaks.
  [[nodiscard]] QString url() const;
  // Stops accepting; later connections are refused by the kernel.
  void stopListening() { m_server.close(); }

  [[nodiscard]] int connections() const { return m_connections; }
  // Everything the last connection received (telnet commands included).
  [[nodiscard]] const QByteArray& received() const { return m_received; }
  // Bytes received over all connections.
  [[nodiscard]] qint64 receivedTotal() const { return m_receivedTotal; }
  // Line data (frames) the last connection received, telnet commands taken out.
  [[nodiscard]] const QByteArray& frames() const { return m_frames; }

private:
  void accept();
  void onData(QTcpSocket* socket, bool hostile);
  void parse(QTcpSocket* socket, const QByteArray& bytes, bool hostile);
  void answerFrame(QTcpSocket* socket, bool hostile);
  void startFlood(QTcpSocket* socket, QByteArray pattern, qint64 total, QByteArray after);
  void topUp(QTcpSocket* socket);

  Script m_script;
  QTcpServer m_server;
  int m_connections = 0;
  QByteArray m_received;
  qint64 m_receivedTotal = 0;
  QByteArray m_frames;
  int m_framesAnswered = 0;
  // The parser's state across reads: bytes of an unfinished command.
  QByteArray m_pending;
  // The flood of the current connection.
  QByteArray m_pattern;
  QByteArray m_after;
  qint64 m_left = 0;
  bool m_forever = false;
};
