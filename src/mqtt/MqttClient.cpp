// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "MqttClient.h"

#include <QFile>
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

MqttClient::MqttClient(ClientSettings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings))
{
  InitLibraryOnce();
  const QByteArray id = Utf8(m_settings.clientId);
#ifdef Q_OS_LINUX
  const std::vector<int> before = SocketPairEnds();
#endif
  m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
#ifdef Q_OS_LINUX
  // The library's wake-up pair (see silenceWakeups) is the pair it has just
  // made; anything else is left alone.
  std::vector<int> made;
  const std::vector<int> after = SocketPairEnds();
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
  if (m_mosq && made.size() == 2)
    m_wakeupPair = {made[0], made[1]};
#endif
  if (m_mosq) {
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Without it the state and result that follow a QoS 1 command wait
    // behind the command's PUBACK until the broker's delayed ACK: the result
    // round trip (bench/service_bench.c, "roundtrip") took 42.9 ms instead of
    // about 0.5 ms. telvaroctl --broker's client is this one too.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_message_v5_callback_set(m_mosq, &MqttClient::onMessage);
    mosquitto_publish_v5_callback_set(m_mosq, &MqttClient::onPublish);
  }
  m_misc.setTimerType(Qt::CoarseTimer);
  m_misc.setInterval(HousekeepingMs(m_settings.keepAliveSeconds));
  connect(&m_misc, &QTimer::timeout, this, &MqttClient::housekeeping);
  m_retry.setSingleShot(true);
  connect(&m_retry, &QTimer::timeout, this, &MqttClient::connectNow);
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

QString MqttClient::reasonOf(int rc)
{
  if (rc == MOSQ_ERR_ERRNO)
    return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttClient::start()
{
  if (m_wanted)
    return;
  m_wanted = true;
  m_retryMs = kFirstRetryMs;
  connectNow();
}

void MqttClient::stop()
{
  m_wanted = false;
  m_retry.stop();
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

void MqttClient::onPublish(mosquitto*, void* self, int mid, int, const mqtt5__property*)
{
  // QoS 0: sent; QoS 1 and 2: acknowledged (or refused: either way it is done).
  auto* client = static_cast<MqttClient*>(self);
  client->m_unacknowledged.erase(mid);
  if (client->m_disconnectWhenAcknowledged && client->m_unacknowledged.empty())
    client->disconnectNow();
}

void MqttClient::connectNow()
{
  if (!m_wanted || m_fd >= 0)
    return;
  if (!m_mosq) {
    emit logLine(QStringLiteral("mqtt: the client library could not make a client"));
    return;
  }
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
  if (!m_settings.caFile.isEmpty()) {
    const QByteArray ca = QFile::encodeName(m_settings.caFile);
    const QByteArray cert = QFile::encodeName(m_settings.certFile);
    const QByteArray key = QFile::encodeName(m_settings.keyFile);
    const int rc = mosquitto_tls_set(m_mosq, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                                     key.isEmpty() ? nullptr : key.constData(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      emit logLine(QStringLiteral("mqtt: TLS not set up (%1): not connecting").arg(reasonOf(rc)));
      return;
    }
  }
  // mosquitto_connect_async: the TCP connect does not wait (a broker that
  // does not answer would otherwise hold every set's line still for the
  // kernel's connect time-out); only the name is resolved before it
  // returns, which for the usual numeric address or local name is at once.
  const QByteArray host = Utf8(m_settings.host);
  m_refusedLogged = false;
  const int rc = mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, m_settings.keepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
    lost(reasonOf(rc));
    return;
  }
  silenceWakeups();
  watchSocket();
  settle(MOSQ_ERR_SUCCESS);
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
  m_misc.start();
}

void MqttClient::unwatchSocket()
{
  m_misc.stop();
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
  m_unacknowledged.clear();
  m_disconnectWhenAcknowledged = false;
  if (!m_wanted) {
    emit logLine(QStringLiteral("mqtt: disconnected from %1").arg(endpoint()));
  } else {
    if (!m_refusedLogged)
      emit logLine(
          QStringLiteral("mqtt: %1 %2: %3; again in %4 s")
              .arg(wasConnected ? QStringLiteral("lost") : QStringLiteral("no connection to"), endpoint(), reason)
              .arg(m_retryMs / 1000));
    else
      emit logLine(QStringLiteral("mqtt: again in %1 s").arg(m_retryMs / 1000));
    m_retry.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, kLongestRetryMs);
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
                             .arg(client->endpoint(), QString::fromUtf8(mosquitto_reason_string(reason))));
    client->m_refusedLogged = true;
    return;
  }
  client->m_connected = true;
  client->m_retryMs = kFirstRetryMs;
  emit client->logLine(QStringLiteral("mqtt: connected to %1").arg(client->endpoint()));
  for (const Subscription& s : client->m_subscriptions) {
    const QByteArray pattern = Utf8(s.pattern);
    mosquitto_subscribe_v5(client->m_mosq, nullptr, pattern.constData(), s.qos, 0, nullptr);
  }
  emit client->connectedChanged(true);
}

void MqttClient::onDisconnect(mosquitto*, void* self, int reason, const mqtt5__property*)
{
  // The library has closed the socket (the broker did, the keep-alive ran
  // out, or after stop()).
  auto* client = static_cast<MqttClient*>(self);
  if (client->m_fd < 0)
    return;
  if (reason >= MQTT_RC_UNSPECIFIED) // a reason the broker sent
    client->lost(QString::fromUtf8(mosquitto_reason_string(reason)));
  else
    client->lost(reasonOf(reason == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : reason));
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
  emit client->message(message);
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain,
                         const QString& responseTopic, const QByteArray& correlationData)
{
  if (!m_connected)
    return false;
  mosquitto_property* props = nullptr;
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
    m_unacknowledged.insert(mid);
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
  const QByteArray name = Utf8(pattern);
  const int rc = mosquitto_subscribe_v5(m_mosq, nullptr, name.constData(), qos, 0, nullptr);
  if (m_write && m_fd >= 0)
    m_write->setEnabled(mosquitto_want_write(m_mosq));
  return rc == MOSQ_ERR_SUCCESS;
}

} // namespace telvaro::mqtt
