// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The broker's bytes checked before the MQTT library sees them. libmosquitto
// allocates a packet whole from its header, whatever its size, and reads
// several packets a call: a broker that ignores the Maximum Packet Size the
// client announced could make it take hundreds of megabytes. So the relay
// takes the library's connected socket over (the library's descriptor then
// names one end of a socket pair), reads the broker itself, follows the
// packets' fixed headers and hands the library only packets within the
// limit; the first larger header ends the connection before its body is
// read. What the library writes goes to the broker unchanged. Both ways
// hold at most kBuffer bytes; past that the side that writes waits.
//
// With TLS the relay is the TLS end (OpenSSL): the library speaks plain
// MQTT into the pair, the packets are checked after decryption, and the
// certificate is checked against the name the broker was configured by
// (also sent as SNI), though the connect went to an address.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QSocketNotifier;
struct ssl_ctx_st;
struct ssl_st;

namespace telvaro::mqtt {

using TlsContext = std::shared_ptr<ssl_ctx_st>;

class PacketRelay : public QObject {
  Q_OBJECT
public:
  // The context of TLS connections whose certificate must chain to
  // `caFile`, presenting `certFile` and `keyFile` when given; none (with
  // `error`) when a file cannot be used.
  static TlsContext MakeTlsContext(const QString& caFile, const QString& certFile, const QString& keyFile,
                                   QString* error);

  // Takes over `libraryFd`, a TCP socket whose connect may still be under
  // way; with `tls`, TLS to the broker named `peerName` (a host name or an
  // address). None (with `error`) when no socket pair could be made, and
  // the library keeps its socket.
  static std::unique_ptr<PacketRelay> interpose(int libraryFd, std::uint32_t maxPacket, TlsContext tls,
                                                const QString& peerName, QString* error);
  ~PacketRelay() override;
  PacketRelay(const PacketRelay&) = delete;
  PacketRelay& operator=(const PacketRelay&) = delete;

  // Stops relaying: what the library has written (its goodbye) goes to the
  // broker as far as the socket takes it now, then nothing more is read or
  // written; the descriptors close with the object.
  void finish();

  static constexpr qsizetype kBuffer = 64 * 1024;

signals:
  // The connection is over for a reason the library cannot see: the
  // connect or the TLS handshake failed, a packet beyond the limit, a
  // malformed header. An end the library can see (the broker closed)
  // reaches it as the end of its socket, after everything that came before.
  void failed(const QString& reason);

private:
  PacketRelay(int broker, int library, std::uint32_t maxPacket);
  void brokerReadable();
  void brokerWritable();
  void libraryReadable();
  void libraryWritable();
  void pump();
  [[nodiscard]] bool handshake();
  void readBroker();
  [[nodiscard]] bool take(const char* data, qsizetype n);
  void flushToLibrary();
  void flushToBroker();
  void update();
  void fail(const QString& reason);
  [[nodiscard]] QString tlsFailure(int result) const;

  int m_broker = -1;  // the TCP socket
  int m_library = -1; // our end of the pair
  std::uint32_t m_maxPacket;
  TlsContext m_context;
  ssl_st* m_ssl = nullptr; // with TLS
  QString m_peerName;
  bool m_handshaken = false;
  bool m_sslWantsWrite = false; // an OpenSSL call waits for the socket to take more
  std::unique_ptr<QSocketNotifier> m_brokerRead, m_brokerWrite, m_libraryRead, m_libraryWrite;
  QByteArray m_toLibrary, m_toBroker;
  QByteArray m_header;      // the fixed header of the packet being read
  qint64 m_bodyLeft = 0;    // of its body, still to come
  bool m_connected = false; // the TCP connect has completed
  bool m_brokerEnded = false;
  bool m_libraryEnded = false;
  bool m_failed = false;
};

} // namespace telvaro::mqtt
