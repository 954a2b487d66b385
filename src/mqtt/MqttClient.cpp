// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "MqttClient.h"

#include "PacketRelay.h"

#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Why libmosquitto is driven from our own loop and not from its thread
// (mosquitto_loop_start): the service is one event loop on one thread, and
// the library's thread would call back on another one, so every callback
// would have to be posted across, with a lock around the client's state.
// Idleness does not decide it: measured with 2.0.11 and a 30 s keep-alive,
// 10 s idle cost its thread one wake-up, and telvarod on this loop (one set,
// polls off) one wake-up and no CPU time counted. The socket wakes the loop;
// the housekeeping runs at a third of the keep-alive, never at a fast tick.

namespace telvaro::mqtt {

namespace {

// The library's texts are sentences of their own ("The connection was
// lost."); inside a log line they go without the capital and the full stop.
QString InSentence(QString text)
{
  if (text.endsWith(QLatin1Char('.')))
    text.chop(1);
  if (text.size() > 1 && text[0].isUpper() && text[1].isLower())
    text[0] = text[0].toLower();
  return text;
}

// A payload in a verbose log line: its start, as text.
QString Glimpse(const QByteArray& payload)
{
  constexpr qsizetype kShown = 200;
  QString text = QString::fromUtf8(payload.left(kShown));
  if (payload.size() > kShown)
    text += QStringLiteral("... (%1 bytes)").arg(payload.size());
  return text;
}

void InitLibraryOnce()
{
  static std::once_flag once;
  std::call_once(once, [] {
    mosquitto_lib_init();
    std::atexit([] { mosquitto_lib_cleanup(); });
  });
}

QByteArray Utf8(const QString& text)
{
  return text.toUtf8();
}

// The housekeeping sends the keep-alive's ping once that long has passed
// without traffic, and the broker gives up after one and a half times it:
// run at a third of it, the ping goes out no later than 4/3 of it.
int HousekeepingMs(int keepAliveSeconds)
{
  return std::max(1000, keepAliveSeconds * 1000 / 3);
}

#ifdef Q_OS_LINUX
// The unnamed, connected Unix stream sockets this process holds now, as
// socketpair() makes them.
std::vector<int> SocketPairEnds()
{
  std::vector<int> ends;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir)
    return ends;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own)
      continue;
    struct stat st {};
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof domain;
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    const int f = static_cast<int>(fd);
    if (::fstat(f, &st) != 0 || !S_ISSOCK(st.st_mode) || ::getsockopt(f, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 ||
        domain != AF_UNIX)
      continue;
    size = sizeof type;
    if (::getsockopt(f, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
      continue;
    // Connected, to a socket without a name: the other end of a pair.
    if (::getpeername(f, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || peerSize != sizeof(sa_family_t))
      continue;
    ends.push_back(f);
  }
  ::closedir(dir);
  std::sort(ends.begin(), ends.end());
  return ends;
}

int BytesWaiting(int fd)
{
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}
#endif

} // namespace

MqttClient::MqttClient(ClientSettings settings, QObject* parent)
    : MqttClient(std::move(settings), timing::SystemClock(), parent)
{
}

// The clock only makes the timers, here, and a system clock's live on
// without it.
MqttClient::MqttClient(ClientSettings settings, timing::Clock&& clock, QObject* parent)
    : MqttClient(std::move(settings), clock, parent)
{
}

MqttClient::MqttClient(ClientSettings settings, timing::Clock& clock, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_misc(clock.makeTimer(timing::Repeat::Every)),
      m_retry(clock.makeTimer(timing::Repeat::Once))
{
  InitLibraryOnce();
  if (!m_settings.resolver)
    m_settings.resolver = SystemResolver();
  makeLibrary();
  m_connack = clock.makeTimer(timing::Repeat::Once);
  connect(m_connack.get(), &timing::Timer::timeout, this, [this] {
    dropConnection(
        QStringLiteral("the broker took the connection but sent no CONNACK within %1 s").arg(kConnackTimeoutMs / 1000));
  });
  connect(m_misc.get(), &timing::Timer::timeout, this, &MqttClient::housekeeping);
  connect(m_retry.get(), &timing::Timer::timeout, this, &MqttClient::connectNow);
}

MqttClient::~MqttClient()
{
  unwatchSocket();
  if (m_mosq)
    mosquitto_destroy(m_mosq);
}

QString MqttClient::endpoint() const
{
  return QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
}

void MqttClient::makeLibrary()
{
  const QByteArray id = Utf8(m_settings.clientId);
#ifdef Q_OS_LINUX
  const std::vector<int> before = SocketPairEnds();
#else
  const std::vector<int> before;
#endif
  // mosquitto_reinitialise makes the client anew: its wake-up pair too (the
  // old one closed), and it forgets every option.
  if (m_mosq)
    mosquitto_reinitialise(m_mosq, id.isEmpty() ? nullptr : id.constData(), true, this);
  else
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
  findWakeups(before);
  setUpLibrary();
}

void MqttClient::setUpLibrary()
{
  // Also after mosquitto_reinitialise, which forgets every option.
  if (!m_mosq)
    return;
  mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Without it the state and result that follow a QoS 1 command wait
  // behind the command's PUBACK until the broker's delayed ACK: the result
  // round trip (bench/service_bench.c, "roundtrip") took 42.9 ms instead of
  // about 0.5 ms. telvaroctl --broker's client is this one too.
  mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
  // The library otherwise writes a packet the moment it is made, the
  // CONNECT inside mosquitto_connect_async included, before the relay has
  // taken the socket over (for TLS, before the handshake). Marked as driven
  // from a thread of our own, it only queues them, and the write notifier
  // sends them on this loop's next turn.
  mosquitto_threaded_set(m_mosq, true);
  mosquitto_connect_v5_callback_set(m_mosq, &MqttClient::onConnect);
  mosquitto_disconnect_v5_callback_set(m_mosq, &MqttClient::onDisconnect);
  mosquitto_message_v5_callback_set(m_mosq, &MqttClient::onMessage);
  mosquitto_publish_v5_callback_set(m_mosq, &MqttClient::onPublish);
  mosquitto_subscribe_v5_callback_set(m_mosq, &MqttClient::onSubscribe);
}

QString MqttClient::reasonOf(int rc) const
{
  switch (rc) {
  case MOSQ_ERR_ERRNO: return InSentence(QString::fromLocal8Bit(std::strerror(errno)));
  case MOSQ_ERR_KEEPALIVE:
    // The library has no text of its own for it ("Unknown error").
    return QStringLiteral("the broker did not answer within the keep-alive (%1 s)").arg(m_settings.keepAliveSeconds);
  default: break;
  }
  const QString text = QString::fromUtf8(mosquitto_strerror(rc));
  if (text.startsWith(QLatin1String("Unknown error")))
    return QStringLiteral("error %1 of the MQTT library").arg(rc);
  return InSentence(text);
}

void MqttClient::start()
{
  if (m_wanted)
    return;
  m_wanted = true;
  m_backoff.reset();
  connectNow();
}

void MqttClient::stop()
{
  m_wanted = false;
  m_retry->stop();
  if (m_resolving) {
    // Nothing to say goodbye on; the answer is ignored when it comes.
    m_resolving = false;
    return;
  }
  if (m_fd < 0)
    return;
  if (!m_connected) {
    // Still connecting: nothing to say goodbye on.
    unwatchSocket();
    mosquitto_disconnect(m_mosq);
    return;
  }
  if (!m_unacknowledged.empty()) {
    m_disconnectWhenAcknowledged = true;
    return;
  }
  disconnectNow();
}

void MqttClient::disconnectNow()
{
  // A normal disconnect: the broker drops the will. The socket stays until
  // the broker closes it, so what was published before goes out first.
  m_disconnectWhenAcknowledged = false;
  m_connected = false;
  settle(mosquitto_disconnect_v5(m_mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr));
}

void MqttClient::onPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*)
{
  // QoS 0: sent; QoS 1 and 2: acknowledged (or refused: either way it is done).
  auto* client = static_cast<MqttClient*>(self);
  const auto it = client->m_unacknowledged.find(mid);
  if (it != client->m_unacknowledged.end()) {
    if (reason >= MQTT_RC_UNSPECIFIED)
      client->refused(false, it->second, reason);
    client->m_unacknowledged.erase(it);
  }
  if (client->m_disconnectWhenAcknowledged && client->m_unacknowledged.empty())
    client->disconnectNow();
}

void MqttClient::connectNow()
{
  if (!m_wanted || m_fd >= 0 || m_resolving)
    return;
  if (!m_mosq) {
    emit logLine(QStringLiteral("mqtt: the client library could not make a client"), LOG_ERR);
    return;
  }
  if (!QHostAddress(m_settings.host).isNull()) {
    connectTo(m_settings.host);
    return;
  }
  // The library would look the name up itself, on this thread, before its
  // connect returns: a name server that takes seconds to fail would hold
  // every set's line still for as long. The lookup runs elsewhere, and the
  // library gets the address.
  m_resolving = true;
  const quint64 attempt = ++m_attempt;
  m_settings.resolver->resolve(m_settings.host, this,
                               [this, attempt](const QStringList& addresses, const QString& error) {
                                 if (attempt != m_attempt || !m_resolving)
                                   return;
                                 m_resolving = false;
                                 if (!m_wanted)
                                   return;
                                 if (addresses.isEmpty()) {
                                   lost(QStringLiteral("the name could not be resolved (%1)")
                                            .arg(error.isEmpty() ? QStringLiteral("no address") : error));
                                   return;
                                 }
                                 connectTo(addresses.first());
                               });
}

void MqttClient::connectTo(const QString& address)
{
  mosquitto_will_clear(m_mosq);
  if (m_settings.will) {
    const Will& will = *m_settings.will;
    const QByteArray topic = Utf8(will.topic);
    mosquitto_will_set_v5(m_mosq, topic.constData(), static_cast<int>(will.payload.size()), will.payload.constData(),
                          will.qos, will.retain, nullptr);
  }
  const QByteArray user = Utf8(m_settings.username);
  // Handed to the library only; no log line carries it.
  mosquitto_username_pw_set(m_mosq, user.isEmpty() ? nullptr : user.constData(),
                            m_settings.password ? m_settings.password->constData() : nullptr);
  TlsContext tls;
  if (!m_settings.caFile.isEmpty()) {
    QString error;
    tls = PacketRelay::MakeTlsContext(m_settings.caFile, m_settings.certFile, m_settings.keyFile, &error);
    if (!tls) {
      emit logLine(QStringLiteral("mqtt: TLS not set up (%1): not connecting").arg(error), LOG_ERR);
      return;
    }
  }
  announceLimits();
  // mosquitto_connect_async: the TCP connect does not wait (a broker that
  // does not answer would otherwise hold every set's line still for the
  // kernel's connect time-out); the address is numeric, so nothing is
  // looked up here.
  const QByteArray host = Utf8(address);
  m_refusedLogged = false;
  const int rc = mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, m_settings.keepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
    lost(reasonOf(rc));
    return;
  }
  silenceWakeups();
  if (!guardInbound(std::move(tls)))
    return;
  watchSocket();
  m_connack->start(std::chrono::milliseconds(kConnackTimeoutMs));
  settle(MOSQ_ERR_SUCCESS);
}

void MqttClient::announceLimits()
{
  // The library has no asynchronous connect that takes CONNECT properties,
  // but its v5 connect keeps them for the connection before it checks its
  // other arguments: given an impossible port, it keeps them and connects
  // nowhere, and the asynchronous connect that follows sends them.
  // tst_hostilebroker sees the property on the wire.
  mosquitto_property* props = nullptr;
  mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacketBytes);
  (void)mosquitto_connect_bind_v5(m_mosq, "127.0.0.1", -1, m_settings.keepAliveSeconds, nullptr, props);
  mosquitto_property_free_all(&props);
}

void MqttClient::findWakeups(const std::vector<int>& before)
{
  m_wakeupPair = {-1, -1};
  m_wakeupSilenced = false;
#ifdef Q_OS_LINUX
  // The library's wake-up pair (see silenceWakeups) is the pair it has just
  // made; anything else is left alone.
  std::vector<int> made;
  const std::vector<int> after = SocketPairEnds();
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
  if (m_mosq && made.size() == 2)
    m_wakeupPair = {made[0], made[1]};
#else
  (void)before;
#endif
}

void MqttClient::silenceWakeups()
{
#ifdef Q_OS_LINUX
  // libmosquitto writes a byte to one end of a socket pair for every packet
  // it queues, to wake its own select() loop (mosquitto_loop), which this
  // client never runs; nothing reads the other end, so after 278 packets
  // every packet cost a failed write() = EAGAIN (strace -f -e trace=write:
  // 5,466 of them in 6 s of a group command's traffic). Pointed at
  // /dev/null, the byte costs a write that succeeds and wakes nothing, with
  // no read for this loop to make. The library does not name the pair: it
  // is the one mosquitto_new made, and its write end is the one whose
  // other end holds the byte of the CONNECT just queued. Anything else
  // (another library version's pair, another thread's) is left as it is.
  if (m_wakeupSilenced || m_wakeupPair[0] < 0)
    return;
  const int first = BytesWaiting(m_wakeupPair[0]);
  const int second = BytesWaiting(m_wakeupPair[1]);
  int readEnd = -1;
  int writeEnd = -1;
  if (first > 0 && second == 0) {
    readEnd = m_wakeupPair[0];
    writeEnd = m_wakeupPair[1];
  } else if (second > 0 && first == 0) {
    readEnd = m_wakeupPair[1];
    writeEnd = m_wakeupPair[0];
  } else {
    return;
  }
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0)
    return;
  // dup3 swaps the descriptor in place: the library keeps its number and
  // closes it when it is destroyed.
  const bool swapped = ::dup3(null, writeEnd, O_CLOEXEC) == writeEnd;
  ::close(null);
  if (!swapped)
    return;
  char bytes[512];
  while (::read(readEnd, bytes, sizeof bytes) > 0) {
  }
  m_wakeupSilenced = true;
#endif
}

void MqttClient::watchSocket()
{
  m_fd = mosquitto_socket(m_mosq);
  m_read = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
  connect(m_read.get(), &QSocketNotifier::activated, this, &MqttClient::readable);
  m_write = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
  m_write->setEnabled(false);
  connect(m_write.get(), &QSocketNotifier::activated, this, &MqttClient::writable);
  m_misc->start(std::chrono::milliseconds(HousekeepingMs(m_settings.keepAliveSeconds)));
}

void MqttClient::unwatchSocket()
{
  m_misc->stop();
  m_connack->stop();
  // Closed at once for the broker too: nothing more is read from it. Its
  // own signal may be what brought us here.
  if (m_relay) {
    m_relay->disconnect(this);
    m_relay->finish();
    m_relay.release()->deleteLater();
  }
  // Called from the notifiers' own slots too: they go after the slot returns.
  if (m_read) {
    m_read->setEnabled(false);
    m_read.release()->deleteLater();
  }
  if (m_write) {
    m_write->setEnabled(false);
    m_write.release()->deleteLater();
  }
  m_fd = -1;
}

void MqttClient::readable()
{
  settle(mosquitto_loop_read(m_mosq, 1));
}

bool MqttClient::guardInbound(TlsContext tls)
{
  const bool secure = tls != nullptr;
  QString error;
  m_relay = PacketRelay::interpose(mosquitto_socket(m_mosq), kMaxPacketBytes, std::move(tls), m_settings.host, &error);
  if (!m_relay) {
    if (secure) {
      // The relay is the TLS end: without it there is no connection.
      mosquitto_disconnect(m_mosq);
      lost(QStringLiteral("TLS cannot be set up: %1").arg(error));
      return false;
    }
    emit logLine(
        QStringLiteral("mqtt: the broker's packets cannot be checked (%1): their size is not bounded").arg(error),
        LOG_WARNING);
    return true;
  }
  connect(m_relay.get(), &PacketRelay::failed, this, &MqttClient::dropConnection);
  return true;
}

void MqttClient::dropConnection(const QString& reason)
{
  if (m_fd < 0)
    return;
  lost(reason);
}

void MqttClient::overflowed()
{
  m_overflowing = false;
  const std::size_t waiting = m_unacknowledged.size();
  if (waiting < kMaxUnacknowledged)
    return;
  dropConnection(QStringLiteral("%1 messages wait for the broker's acknowledgement, the most kept; they are dropped "
                                "and the connection made again")
                     .arg(waiting));
  // The library would send them all again on the next connection and keep
  // them until acknowledged: a fresh session forgets them.
  makeLibrary();
  m_unacknowledged.clear();
}

void MqttClient::refused(bool subscription, const QString& topic, int reasonCode)
{
  const QString kind = subscription ? QStringLiteral("subscribe") : QStringLiteral("publish");
  const QString entry = QStringLiteral("%1 %2: 0x%3 %4")
                            .arg(kind, topic)
                            .arg(reasonCode, 2, 16, QLatin1Char('0'))
                            .arg(QString::fromUtf8(mosquitto_reason_string(reasonCode)));
  const QString prefix = QStringLiteral("%1 %2: ").arg(kind, topic);
  if (std::any_of(m_refusals.begin(), m_refusals.end(), [&](const QString& r) { return r.startsWith(prefix); }))
    return; // said on this connection already
  if (std::size_t(m_refusals.size()) >= kMaxRefusalsKept) {
    if (m_refusalsUnsaid++ == 0)
      emit logLine(QStringLiteral("mqtt: %1 refused more than %2 subscriptions and topics; the rest are not logged")
                       .arg(endpoint())
                       .arg(kMaxRefusalsKept),
                   LOG_WARNING);
    return;
  }
  m_refusals << entry;
  emit logLine(
      QStringLiteral("mqtt: %1 refused %2 %3: 0x%4 %5")
          .arg(endpoint(), subscription ? QStringLiteral("the subscription to") : QStringLiteral("a publish on"), topic)
          .arg(reasonCode, 2, 16, QLatin1Char('0'))
          .arg(QString::fromUtf8(mosquitto_reason_string(reasonCode))),
      LOG_WARNING);
  if (subscription)
    emit subscriptionRefused(topic, reasonCode);
  else
    emit publishRefused(topic, reasonCode);
}

void MqttClient::writable()
{
  settle(mosquitto_loop_write(m_mosq, 1));
}

void MqttClient::housekeeping()
{
  settle(mosquitto_loop_misc(m_mosq));
}

void MqttClient::settle(int rc)
{
  if (m_fd < 0)
    return;
  if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) != m_fd) {
    lost(reasonOf(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc));
    return;
  }
  if (m_write)
    m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttClient::lost(const QString& reason)
{
  const bool had = m_fd >= 0;
  unwatchSocket();
  // The library may hold the socket still (a refused connect): close it.
  if (had && mosquitto_socket(m_mosq) >= 0)
    mosquitto_disconnect(m_mosq);
  const bool wasConnected = m_connected;
  m_connected = false;
  m_subscribing.clear();
  m_disconnectWhenAcknowledged = false;
  if (!m_wanted) {
    emit logLine(QStringLiteral("mqtt: disconnected from %1").arg(endpoint()));
  } else {
    const std::chrono::milliseconds wait = m_backoff.take();
    const QString again =
        QStringLiteral("trying again in %1 s").arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    // A lost connection's own reason says no more than "lost".
    const QString why = reason == reasonOf(MOSQ_ERR_CONN_LOST) ? QString() : QStringLiteral(" (%1)").arg(reason);
    if (m_refusedLogged)
      emit logLine(QStringLiteral("mqtt: %1").arg(again), LOG_WARNING);
    else if (wasConnected)
      emit logLine(QStringLiteral("mqtt: lost the connection to %1%2; %3").arg(endpoint(), why, again), LOG_WARNING);
    else
      emit logLine(QStringLiteral("mqtt: no connection to %1%2; %3").arg(endpoint(), why, again), LOG_WARNING);
    m_retry->start(wait);
  }
  if (wasConnected || !m_wanted)
    emit connectedChanged(false);
}

void MqttClient::onConnect(mosquitto*, void* self, int reason, int, const mqtt5__property*)
{
  auto* client = static_cast<MqttClient*>(self);
  if (reason != 0) {
    // The broker closes the connection next; the back-off follows from there.
    emit client->logLine(QStringLiteral("mqtt: %1 refused the connection: %2")
                             .arg(client->endpoint(), InSentence(QString::fromUtf8(mosquitto_reason_string(reason)))),
                         LOG_ERR);
    client->m_refusedLogged = true;
    return;
  }
  client->m_connack->stop();
  client->m_connected = true;
  client->m_backoff.reset();
  client->m_refusals.clear();
  client->m_refusalsUnsaid = 0;
  emit client->logLine(QStringLiteral("mqtt: connected to %1").arg(client->endpoint()), LOG_NOTICE);
  for (const Subscription& s : client->m_subscriptions)
    client->sendSubscribe(s.pattern, s.qos);
  emit client->connectedChanged(true);
}

void MqttClient::onDisconnect(mosquitto*, void* self, int reason, const mqtt5__property*)
{
  // The library has closed the socket (the broker did, the keep-alive ran
  // out, or after stop()).
  auto* client = static_cast<MqttClient*>(self);
  if (client->m_fd < 0)
    return;
  if (reason == MQTT_RC_SESSION_TAKEN_OVER) // the library's text does not say by whom
    client->lost(QStringLiteral("another client logged in with the client id %1 (0x8e Session taken over)")
                     .arg(client->m_settings.clientId));
  else if (reason >= MQTT_RC_UNSPECIFIED) // a reason the broker sent
    client->lost(InSentence(QString::fromUtf8(mosquitto_reason_string(reason))));
  else
    client->lost(client->reasonOf(reason == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : reason));
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* m, const mqtt5__property* props)
{
  auto* client = static_cast<MqttClient*>(self);
  Message message;
  message.topic = QString::fromUtf8(m->topic);
  message.payload = QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
  message.retained = m->retain;
  char* responseTopic = nullptr;
  if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false)) {
    message.responseTopic = QString::fromUtf8(responseTopic);
    std::free(responseTopic);
  }
  void* correlation = nullptr;
  std::uint16_t length = 0;
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false)) {
    message.correlationData = QByteArray(static_cast<const char*>(correlation), length);
    std::free(correlation);
  }
  for (const mosquitto_property* p = props; p; p = mosquitto_property_next(p)) {
    if (mosquitto_property_identifier(p) != MQTT_PROP_USER_PROPERTY)
      continue;
    char* name = nullptr;
    char* value = nullptr;
    if (mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, false)) {
      message.userProperties.emplace_back(QString::fromUtf8(name), QString::fromUtf8(value));
      std::free(name);
      std::free(value);
    }
  }
  emit client->logLine(
      QStringLiteral("mqtt: < %1%2: %3")
          .arg(message.topic, message.retained ? QStringLiteral(" (retained)") : QString(), Glimpse(message.payload)),
      LOG_DEBUG);
  emit client->message(message);
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain,
                         const QString& responseTopic, const QByteArray& correlationData,
                         const UserProperties& userProperties)
{
  if (!m_connected)
    return false;
  if (qos > 0 && m_unacknowledged.size() >= kMaxUnacknowledged) {
    // Not inside the library's callback that may have called this: the
    // session is started afresh from the event loop.
    if (!m_overflowing) {
      m_overflowing = true;
      QMetaObject::invokeMethod(this, &MqttClient::overflowed, Qt::QueuedConnection);
    }
    return false;
  }
  mosquitto_property* props = nullptr;
  for (const auto& [name, value] : userProperties)
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, Utf8(name).constData(),
                                       Utf8(value).constData());
  if (!responseTopic.isEmpty())
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, Utf8(responseTopic).constData());
  if (!correlationData.isEmpty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlationData.constData(),
                                  static_cast<std::uint16_t>(std::min<qsizetype>(correlationData.size(), 65535)));
  const QByteArray name = Utf8(topic);
  int mid = 0;
  const int rc = mosquitto_publish_v5(m_mosq, &mid, name.constData(), static_cast<int>(payload.size()),
                                      payload.constData(), qos, retain, props);
  mosquitto_property_free_all(&props);
  if (rc == MOSQ_ERR_SUCCESS && qos > 0)
    m_unacknowledged[mid] = topic;
  if (rc == MOSQ_ERR_SUCCESS)
    emit logLine(QStringLiteral("mqtt: > %1%2: %3")
                     .arg(topic, retain ? QStringLiteral(" (retained)") : QString(), Glimpse(payload)),
                 LOG_DEBUG);
  // Inside a callback the library only queues; the write notifier takes it from there.
  if (m_write && m_fd >= 0)
    m_write->setEnabled(mosquitto_want_write(m_mosq));
  return rc == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QString& pattern, int qos)
{
  const auto same = [&](const Subscription& s) { return s.pattern == pattern; };
  const auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), same);
  if (it != m_subscriptions.end())
    it->qos = qos;
  else
    m_subscriptions.push_back({pattern, qos});
  if (!m_connected)
    return true;
  const bool sent = sendSubscribe(pattern, qos);
  if (m_write && m_fd >= 0)
    m_write->setEnabled(mosquitto_want_write(m_mosq));
  return sent;
}

bool MqttClient::sendSubscribe(const QString& pattern, int qos)
{
  const QByteArray name = Utf8(pattern);
  int mid = 0;
  const int rc = mosquitto_subscribe_v5(m_mosq, &mid, name.constData(), qos, 0, nullptr);
  if (rc == MOSQ_ERR_SUCCESS)
    m_subscribing[mid] = pattern;
  return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted, const mqtt5__property*)
{
  // One pattern per SUBSCRIBE, so one granted QoS (or refusal) per SUBACK.
  auto* client = static_cast<MqttClient*>(self);
  const auto it = client->m_subscribing.find(mid);
  if (it == client->m_subscribing.end())
    return;
  const QString pattern = it->second;
  client->m_subscribing.erase(it);
  if (count < 1)
    return;
  if (granted[0] < MQTT_RC_UNSPECIFIED)
    emit client->subscribed(pattern);
  else
    client->refused(true, pattern, granted[0]);
}

} // namespace telvaro::mqtt
