// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PacketRelay.h"

#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvaro::mqtt {

namespace {

// The size of one read in either direction. The room in a buffer is checked before a read and not
// after it, so m_toBroker at 65535 bytes still takes a whole chunk and ends at 81919.
constexpr qsizetype kReadChunk = 16 * 1024;

QString ErrnoText(int error)
{
  return QString::fromLocal8Bit(std::strerror(error));
}

// OpenSSL's reason for the last failure, without its codes.
QString SslReason()
{
  // Takes the newest entry of this thread's error queue and then empties the queue, so a second
  // call for the same failure finds nothing and returns an empty string.
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0)
    return {};
  const char* reason = ERR_reason_error_string(e);
  return reason ? QString::fromUtf8(reason) : QStringLiteral("error %1").arg(e);
}

} // namespace

TlsContext PacketRelay::MakeTlsContext(const QString& caFile, const QString& certFile, const QString& keyFile,
                                       QString* error)
{
  ERR_clear_error();
  TlsContext context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) {
    *error = SslReason();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // A broker that closes without close_notify has ended the connection;
  // it is not an attack on what was already read.
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // m_toBroker can grow, and so move in memory, between an SSL_write that has to wait and its
  // repeat; without the moving-buffer mode OpenSSL refuses the repeat. Partial writes let
  // flushToBroker remove what has gone record by record.
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  const QByteArray ca = QFile::encodeName(caFile);
  if (SSL_CTX_load_verify_locations(context.get(), ca.constData(), nullptr) != 1) {
    *error = QStringLiteral("ca_file %1 cannot be used: %2").arg(caFile, SslReason());
    return nullptr;
  }
  if (!certFile.isEmpty()) {
    const QByteArray cert = QFile::encodeName(certFile);
    // With no key file named, the key is looked for in the certificate's own file, which may hold
    // both in PEM form.
    const QByteArray key = QFile::encodeName(keyFile.isEmpty() ? certFile : keyFile);
    if (SSL_CTX_use_certificate_chain_file(context.get(), cert.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), key.constData(), SSL_FILETYPE_PEM) != 1) {
      *error = QStringLiteral("cert_file %1 or key_file %2 cannot be used: %3").arg(certFile, keyFile, SslReason());
      return nullptr;
    }
  }
  return context;
}

std::unique_ptr<PacketRelay> PacketRelay::interpose(int libraryFd, std::uint32_t maxPacket, TlsContext tls,
                                                    const QString& peerName, QString* error)
{
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = ErrnoText(errno);
    return nullptr;
  }
  // The TCP socket moves to a descriptor of ours; the library's number now
  // names its end of the pair, so nothing of the library's changes.
  const int broker = ::fcntl(libraryFd, F_DUPFD_CLOEXEC, 0);
  if (broker < 0 || ::dup3(pair[0], libraryFd, O_CLOEXEC) < 0) {
    *error = ErrnoText(errno);
    if (broker >= 0)
      ::close(broker);
    ::close(pair[0]);
    ::close(pair[1]);
    return nullptr;
  }
  ::close(pair[0]);
  std::unique_ptr<PacketRelay> relay(new PacketRelay(broker, pair[1], maxPacket));
  if (tls) {
    relay->m_context = std::move(tls);
    relay->m_peerName = peerName;
    relay->m_ssl = SSL_new(relay->m_context.get());
    const QByteArray name = peerName.toUtf8();
    bool ready = relay->m_ssl && SSL_set_fd(relay->m_ssl, broker) == 1;
    // SNI carries host names only, so a broker given by address is checked against the addresses
    // in its certificate and no server name is sent. The checks are set before the first
    // SSL_connect, which enforces them during the handshake.
    if (ready && QHostAddress(peerName).isNull()) {
      ready = SSL_set_tlsext_host_name(relay->m_ssl, name.constData()) == 1 &&
              X509_VERIFY_PARAM_set1_host(SSL_get0_param(relay->m_ssl), name.constData(), name.size()) == 1;
    } else if (ready) {
      ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(relay->m_ssl), name.constData()) == 1;
    }
    // The library's descriptor already names the pair here and does not get the TCP socket back.
    // The relay's destructor closes the broker's socket and the far end of the pair, so the
    // library finds its connection ended.
    if (!ready) {
      *error = SslReason();
      return nullptr;
    }
  }
  relay->update();
  return relay;
}

PacketRelay::PacketRelay(int broker, int library, std::uint32_t maxPacket)
    : m_broker(broker), m_library(library), m_maxPacket(maxPacket)
{
  m_brokerRead = std::make_unique<QSocketNotifier>(m_broker, QSocketNotifier::Read);
  m_brokerWrite = std::make_unique<QSocketNotifier>(m_broker, QSocketNotifier::Write);
  m_libraryRead = std::make_unique<QSocketNotifier>(m_library, QSocketNotifier::Read);
  m_libraryWrite = std::make_unique<QSocketNotifier>(m_library, QSocketNotifier::Write);
  connect(m_brokerRead.get(), &QSocketNotifier::activated, this, &PacketRelay::brokerReadable);
  connect(m_brokerWrite.get(), &QSocketNotifier::activated, this, &PacketRelay::brokerWritable);
  connect(m_libraryRead.get(), &QSocketNotifier::activated, this, &PacketRelay::libraryReadable);
  connect(m_libraryWrite.get(), &QSocketNotifier::activated, this, &PacketRelay::libraryWritable);
}

PacketRelay::~PacketRelay()
{
  // The notifiers go before the descriptors close: one left watching a closed number could report
  // on an unrelated file that is given the same number.
  for (auto* n : {&m_brokerRead, &m_brokerWrite, &m_libraryRead, &m_libraryWrite})
    n->reset();
  if (m_ssl)
    SSL_free(m_ssl);
  ::close(m_broker);
  ::close(m_library);
}

// Sets the four notifiers from the present state; it has to run after whatever changes a buffer or
// a flag. A write notifier left on with nothing to send would fire without pause, and a read
// notifier turned off at a full buffer is what makes the sending side wait.
void PacketRelay::update()
{
  if (m_failed) {
    for (auto* n : {&m_brokerRead, &m_brokerWrite, &m_libraryRead, &m_libraryWrite})
      (*n)->setEnabled(false);
    return;
  }
  const bool open = !m_ssl || m_handshaken;
  // Writable while connecting means the connect has settled.
  m_brokerWrite->setEnabled(!m_connected || m_sslWantsWrite || (open && !m_toBroker.isEmpty()));
  // During the handshake reading goes on whatever m_toLibrary holds, since the handshake cannot
  // finish without the broker's answers.
  m_brokerRead->setEnabled(m_connected && !m_brokerEnded && (!open || m_toLibrary.size() < kBuffer));
  m_libraryWrite->setEnabled(!m_toLibrary.isEmpty());
  m_libraryRead->setEnabled(!m_libraryEnded && m_toBroker.size() < kBuffer);
}

// Only the first failure counts. The library's end stays open until the relay is destroyed, so the
// owner has to act on failed(). Callers such as pump() still use the object once this returns: a
// directly connected slot must not delete the relay.
void PacketRelay::fail(const QString& reason)
{
  if (m_failed)
    return;
  m_failed = true;
  update();
  ::shutdown(m_broker, SHUT_RDWR);
  if (!reason.isEmpty())
    emit failed(reason);
}

// Ends through fail() with an empty reason, which shuts the broker's socket without a signal. An
// error met while sending the last bytes can still emit failed(). Before the connect has completed
// nothing is sent.
void PacketRelay::finish()
{
  if (m_failed)
    return;
  while (!m_libraryEnded && m_toBroker.size() < kBuffer) {
    const qsizetype before = m_toBroker.size();
    libraryReadable();
    if (m_toBroker.size() == before)
      break;
  }
  if (m_connected)
    flushToBroker();
  fail(QString());
}

void PacketRelay::brokerWritable()
{
  if (!m_connected) {
    int error = 0;
    socklen_t length = sizeof error;
    // A non-blocking connect reports its result here: the socket turns writable on failure as well
    // as on success, and only SO_ERROR tells which.
    if (::getsockopt(m_broker, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      error = errno;
    if (error != 0) {
      fail(ErrnoText(error));
      return;
    }
    m_connected = true;
  }
  pump();
}

void PacketRelay::brokerReadable()
{
  pump();
}

void PacketRelay::pump()
{
  if (m_failed || !m_connected)
    return;
  // Each pass tries the waiting OpenSSL calls again, and one that still needs a writable socket
  // sets the flag anew. Left set, it would keep the write notifier firing.
  m_sslWantsWrite = false;
  if (m_ssl && !m_handshaken && !handshake()) {
    update();
    return;
  }
  readBroker();
  // After a failure nothing more is handed over, not even good packets that came in the same read
  // ahead of the one refused.
  if (m_failed)
    return;
  flushToLibrary();
  flushToBroker();
  update();
}

bool PacketRelay::handshake()
{
  // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
  // could make a plain wait look like a failure.
  ERR_clear_error();
  const int rc = SSL_connect(m_ssl);
  if (rc == 1) {
    m_handshaken = true;
    return true;
  }
  switch (SSL_get_error(m_ssl, rc)) {
  case SSL_ERROR_WANT_READ: return false;
  case SSL_ERROR_WANT_WRITE: m_sslWantsWrite = true; return false;
  default: fail(tlsFailure(rc)); return false;
  }
}

QString PacketRelay::tlsFailure(int result) const
{
  // The certificate's result comes first because a rejected certificate otherwise shows only as a
  // general TLS error. It is X509_V_OK when the handshake broke before any certificate was
  // checked, and the tests below then apply.
  const long verify = SSL_get_verify_result(m_ssl);
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return QStringLiteral("the broker's certificate is not for %1").arg(m_peerName);
  if (verify != X509_V_OK)
    return QStringLiteral("the broker's certificate was not accepted (not signed by the CA of ca_file?): %1")
        .arg(QString::fromUtf8(X509_verify_cert_error_string(verify)));
  // Asked before SslReason(), which empties the queue this answer depends on.
  const int error = SSL_get_error(m_ssl, result);
  const QString reason = SslReason();
  if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || reason.contains(QLatin1String("wrong version")) ||
      reason.contains(QLatin1String("packet length too long")) || reason.contains(QLatin1String("record layer")) ||
      reason.contains(QLatin1String("unexpected eof")))
    return QStringLiteral("the TLS handshake failed: the broker's port does not seem to speak TLS%1")
        .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
  return QStringLiteral("TLS failed: %1").arg(reason.isEmpty() ? QStringLiteral("no reason given") : reason);
}

void PacketRelay::readBroker()
{
  char buffer[kReadChunk];
  if (!m_ssl) {
    const ssize_t n = ::recv(m_broker, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        fail(ErrnoText(errno));
    } else if (n == 0) {
      // The broker closed: the library reads what came before, then the end.
      m_brokerEnded = true;
    } else {
      (void)take(buffer, n);
    }
    return;
  }
  // OpenSSL may hold decrypted bytes the socket no longer announces: read
  // until it wants more from the socket, or the library's side is full.
  while (!m_brokerEnded && m_toLibrary.size() < kBuffer) {
    ERR_clear_error();
    const int n = SSL_read(m_ssl, buffer, sizeof buffer);
    if (n > 0) {
      if (!take(buffer, n))
        return;
      continue;
    }
    switch (SSL_get_error(m_ssl, n)) {
    case SSL_ERROR_WANT_READ: return;
    case SSL_ERROR_WANT_WRITE: m_sslWantsWrite = true; return;
    case SSL_ERROR_ZERO_RETURN: m_brokerEnded = true; return;
    case SSL_ERROR_SYSCALL:
      // A system-level end with no OpenSSL error queued counts as the broker closing: what was
      // read before still reaches the library, followed by the end of its stream.
      if (ERR_peek_error() == 0) {
        m_brokerEnded = true;
        return;
      }
      [[fallthrough]];
    default: fail(QStringLiteral("TLS failed: %1").arg(SslReason())); return;
    }
  }
}

// Follows packet borders across reads of any size: m_header and m_bodyLeft keep the place between
// calls. A header is held back until its length is known and accepted. False means fail() has been
// called.
bool PacketRelay::take(const char* data, qsizetype n)
{
  qsizetype at = 0;
  while (at < n) {
    if (m_bodyLeft > 0) {
      const qsizetype part = std::min<qsizetype>(m_bodyLeft, n - at);
      m_toLibrary.append(data + at, part);
      m_bodyLeft -= part;
      at += part;
      continue;
    }
    // A fixed header: one byte of type and flags, then one to four bytes of
    // remaining length, seven bits each, low first.
    const auto byte = static_cast<std::uint8_t>(data[at++]);
    m_header.append(static_cast<char>(byte));
    // The first byte is the type, whose high bit says nothing about length. In later bytes that
    // bit means another follows; still set in the fifth byte, it would make a fifth length byte,
    // which MQTT does not allow.
    if (m_header.size() == 1 || (byte & 0x80)) {
      if (m_header.size() == 5) {
        fail(QStringLiteral("the broker sent a malformed packet length"));
        return false;
      }
      continue;
    }
    qint64 length = 0;
    // Goes from the last length byte to the first, as the last is the most significant. Header 30
    // 80 80 04 (hex): 4, then 512, then 65536; with the 4 header bytes the total is 65540, refused
    // at a limit of 65536. A total equal to the limit passes.
    for (qsizetype i = m_header.size() - 1; i >= 1; --i)
      length = (length << 7) | (static_cast<std::uint8_t>(m_header[i]) & 0x7f);
    const qint64 total = m_header.size() + length;
    if (total > m_maxPacket) {
      fail(QStringLiteral("the broker sent a packet of %1 bytes, beyond the %2 announced; dropped unread")
               .arg(total)
               .arg(m_maxPacket));
      return false;
    }
    m_toLibrary += m_header;
    m_header.clear();
    // Zero for a packet without a body, so the next byte starts a new header.
    m_bodyLeft = length;
  }
  return true;
}

void PacketRelay::libraryWritable()
{
  flushToLibrary();
  // Room again: what OpenSSL holds decrypted is read now, since the socket
  // will not say so.
  if (m_ssl && m_handshaken && SSL_pending(m_ssl) > 0 && m_toLibrary.size() < kBuffer)
    pump();
  else
    update();
}

void PacketRelay::flushToLibrary()
{
  while (!m_toLibrary.isEmpty()) {
    const ssize_t n = ::send(m_library, m_toLibrary.constData(), m_toLibrary.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return; // full: the library reads on
      // The library has let go of its end and knows; a socket whose peer is
      // gone stays writable, so nothing may wait for it.
      m_toLibrary.clear();
      m_libraryEnded = true;
      return;
    }
    m_toLibrary.remove(0, n);
  }
  // Reached only with m_toLibrary empty, so the library sees the end after the last byte and not
  // before it.
  if (m_brokerEnded)
    ::shutdown(m_library, SHUT_WR);
}

void PacketRelay::flushToBroker()
{
  // What the library writes early, its CONNECT included, waits in m_toBroker until the TCP connect
  // and any handshake are done; pump() then sends it.
  if (!m_connected || (m_ssl && !m_handshaken))
    return;
  while (!m_toBroker.isEmpty()) {
    if (m_ssl) {
      ERR_clear_error();
      const int n = SSL_write(m_ssl, m_toBroker.constData(), static_cast<int>(m_toBroker.size()));
      if (n > 0) {
        m_toBroker.remove(0, n);
        continue;
      }
      switch (SSL_get_error(m_ssl, n)) {
      case SSL_ERROR_WANT_WRITE: m_sslWantsWrite = true; return;
      case SSL_ERROR_WANT_READ: return;
      default: fail(QStringLiteral("TLS failed: %1").arg(SslReason())); return;
      }
    }
    const ssize_t n = ::send(m_broker, m_toBroker.constData(), m_toBroker.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
      fail(ErrnoText(errno));
      return;
    }
    m_toBroker.remove(0, n);
  }
  // Closes only the sending direction, and only once everything is sent; the broker's remaining
  // bytes can still be read. With TLS the close_notify has to go out before the socket's end.
  if (m_libraryEnded) {
    if (m_ssl)
      (void)SSL_shutdown(m_ssl);
    ::shutdown(m_broker, SHUT_WR);
  }
}

void PacketRelay::libraryReadable()
{
  char buffer[kReadChunk];
  const ssize_t n = ::recv(m_library, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return;
    m_libraryEnded = true;
  } else if (n == 0) {
    m_libraryEnded = true;
  } else {
    m_toBroker.append(buffer, n);
  }
  flushToBroker();
  update();
}

} // namespace telvaro::mqtt
