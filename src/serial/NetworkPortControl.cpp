// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serial/NetworkPortControl.h"

#include "serial/PortMap.h"
#include "serial/Rfc2217.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace telvaro::serial {

QString describe(NetFailure failure)
{
  switch (failure) {
  case NetFailure::None: return {};
  case NetFailure::NameNotResolved: return QStringLiteral("name not resolved");
  case NetFailure::Refused: return QStringLiteral("connection refused");
  case NetFailure::TimedOut: return QStringLiteral("timed out");
  case NetFailure::NegotiationFailed: return QStringLiteral("Telnet negotiation failed");
  case NetFailure::Closed: return QStringLiteral("closed by the server");
  case NetFailure::Error: return QStringLiteral("network error");
  }
  return {};
}

NetworkPortControl::NetworkPortControl(PortUrl url, QObject* parent)
    : CommControl(parent), m_url(std::move(url)), m_connectTimer(new QTimer(this))
{
  m_connectTimer->setSingleShot(true);
  connect(m_connectTimer, &QTimer::timeout, this, &NetworkPortControl::onConnectTimeout);
}

NetworkPortControl::~NetworkPortControl()
{
  // Before the socket is destroyed as a child: its last signals must not
  // reach a half-destroyed control.
  dropSocket();
}

bool NetworkPortControl::setSettings(const QString& settings)
{
  const auto parsed = LineSettings::parse(settings);
  if (!parsed)
    return false;
  m_settings = *parsed;
  if (m_telnet) {
    const QByteArray commands = m_telnet->setLine(m_settings);
    if (m_socket && !commands.isEmpty())
      m_socket->write(commands);
  }
  return true;
}

bool NetworkPortControl::setCommPort(int number)
{
  if (portOpen() || !PortMap::inRange(number))
    return false;
  m_number = number;
  return true;
}

bool NetworkPortControl::setPortOpen(bool open)
{
  if (!open) {
    dropSocket();
    m_phase = Phase::Closed;
    m_queue.clear();
    m_input.clear();
    m_dataInFlight = false;
    m_telnet.reset();
    return true;
  }
  if (portOpen())
    return true;
  m_failure = NetFailure::None;
  m_failureDetail.clear();
  m_queue.clear();
  m_input.clear();
  m_dataInFlight = false;
  if (m_url.scheme == PortUrl::Scheme::Rfc2217)
    m_telnet = std::make_unique<Rfc2217Client>(m_settings);
  else
    m_telnet.reset();

  auto* socket = new QTcpSocket(this);
  // A serial line goes straight to its device server, never through a proxy
  // the environment may name.
  socket->setProxy(QNetworkProxy::NoProxy);
  connect(socket, &QTcpSocket::connected, this, &NetworkPortControl::onConnected);
  connect(socket, &QTcpSocket::readyRead, this, &NetworkPortControl::onReadyRead);
  connect(socket, &QTcpSocket::bytesWritten, this, &NetworkPortControl::onBytesWritten);
  connect(socket, &QTcpSocket::errorOccurred, this, &NetworkPortControl::onSocketError);
  connect(socket, &QTcpSocket::disconnected, this, [this] { hangUp(NetFailure::Closed); });
  m_socket = socket;
  m_phase = Phase::Connecting;
  m_connectTimer->start(m_connectTimeout);
  // Resolving a name runs in Qt's lookup thread; the connect itself does not
  // block. A failure known at once still arrives as an error signal, possibly
  // inside this call, and leaves the port hung up.
  socket->connectToHost(m_url.host, m_url.port);
  return true;
}

bool NetworkPortControl::output(const QString& text)
{
  switch (m_phase) {
  case Phase::Closed:
  case Phase::HungUp: return false;
  case Phase::Connecting:
  case Phase::Negotiating: m_queue += text.toLatin1(); return true;
  case Phase::Ready:
    m_queue += text.toLatin1();
    schedulePump();
    return true;
  }
  return false;
}

void NetworkPortControl::clearOutBuffer()
{
  m_queue.clear();
  // Like flushing a local line's kernel buffer: the server drops what it
  // still holds for the device.
  if (m_phase == Phase::Ready && m_telnet && m_socket) {
    const QByteArray purge = m_telnet->purgeTransmit();
    if (!purge.isEmpty())
      m_socket->write(purge);
  }
}

QString NetworkPortControl::input()
{
  const QByteArray bytes = m_inputLen > 0 ? m_input.left(m_inputLen) : m_input;
  m_input.remove(0, bytes.size());
  // Both input modes give one character per byte.
  return QString::fromLatin1(bytes);
}

QString NetworkPortControl::lineLostReason() const
{
  if (m_phase != Phase::HungUp)
    return {};
  const QString why = describe(m_failure);
  return m_failureDetail.isEmpty() ? why : QStringLiteral("%1: %2").arg(why, m_failureDetail);
}

void NetworkPortControl::onConnected()
{
  if (!m_socket)
    return;
  // Frames are a few bytes each and wait for their answer.
  m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  if (!m_telnet) {
    becomeReady();
    return;
  }
  m_phase = Phase::Negotiating;
  m_socket->write(m_telnet->open());
}

void NetworkPortControl::onReadyRead()
{
  if (!m_socket)
    return;
  takeIn(m_socket->readAll());
  if (!m_telnet || !m_socket)
    return;
  if (m_telnet->failed()) {
    hangUp(NetFailure::NegotiationFailed, QStringLiteral("the server refused the COM-PORT-CONTROL option"));
    return;
  }
  if (m_phase == Phase::Negotiating && m_telnet->ready()) {
    becomeReady();
    return;
  }
  // A resumed flow may release what was held back.
  if (m_phase == Phase::Ready)
    schedulePump();
}

void NetworkPortControl::takeIn(const QByteArray& bytes)
{
  QByteArray data = bytes;
  QList<int> lineErrors;
  if (m_telnet) {
    Rfc2217Client::Received r = m_telnet->receive(bytes);
    if (m_socket && !r.answer.isEmpty())
      m_socket->write(r.answer);
    data = std::move(r.data);
    lineErrors = std::move(r.lineErrors);
  }
  if (!data.isEmpty()) {
    m_input += data;
    if (m_rThreshold > 0)
      post(EvReceive);
  }
  for (const int event : lineErrors)
    post(event);
}

void NetworkPortControl::onBytesWritten()
{
  if (!m_socket || m_socket->bytesToWrite() > 0)
    return;
  if (!m_queue.isEmpty()) {
    pump();
    return;
  }
  if (m_dataInFlight) {
    m_dataInFlight = false;
    if (m_sThreshold > 0)
      post(EvSend);
  }
}

void NetworkPortControl::onSocketError()
{
  if (!m_socket)
    return;
  NetFailure why = NetFailure::Error;
  switch (m_socket->error()) {
  case QAbstractSocket::HostNotFoundError: why = NetFailure::NameNotResolved; break;
  case QAbstractSocket::ConnectionRefusedError: why = NetFailure::Refused; break;
  case QAbstractSocket::SocketTimeoutError: why = NetFailure::TimedOut; break;
  case QAbstractSocket::RemoteHostClosedError: why = NetFailure::Closed; break;
  case QAbstractSocket::NetworkError:
    why = m_phase == Phase::Connecting ? NetFailure::Error : NetFailure::Closed;
    break;
  default: break;
  }
  hangUp(why, m_socket->errorString());
}

void NetworkPortControl::onConnectTimeout()
{
  if (m_phase == Phase::Connecting)
    hangUp(NetFailure::TimedOut);
  else if (m_phase == Phase::Negotiating)
    hangUp(NetFailure::NegotiationFailed, QStringLiteral("no answer to the Telnet negotiation"));
}

void NetworkPortControl::becomeReady()
{
  m_connectTimer->stop();
  m_phase = Phase::Ready;
  if (!m_queue.isEmpty())
    schedulePump();
  emit connectionReady();
}

void NetworkPortControl::hangUp(NetFailure why, const QString& detail)
{
  if (m_phase == Phase::Closed || m_phase == Phase::HungUp)
    return;
  // A reply that came just before the close is still read.
  if (m_socket && m_socket->bytesAvailable() > 0)
    takeIn(m_socket->readAll());
  const bool lost = !m_queue.isEmpty() || (m_socket && m_socket->bytesToWrite() > 0);
  const bool wasReady = m_phase == Phase::Ready;
  dropSocket();
  m_queue.clear();
  m_dataInFlight = false;
  m_phase = Phase::HungUp;
  m_failure = why;
  m_failureDetail = detail;
  if (lost)
    QMetaObject::invokeMethod(
        this, [this] { raiseOutputLost(); }, Qt::QueuedConnection);
  // Queued behind the receive notification posted above, so that a reply
  // that came just before the close is read first.
  if (wasReady)
    QMetaObject::invokeMethod(
        this, [this] { raiseLineLost(); }, Qt::QueuedConnection);
  emit connectionLost();
}

void NetworkPortControl::dropSocket()
{
  m_connectTimer->stop();
  if (!m_socket)
    return;
  QTcpSocket* socket = std::exchange(m_socket, nullptr);
  socket->disconnect(this);
  // abort() gives the descriptor back at once; the object may still be inside
  // one of its own signals, hence deleteLater.
  socket->abort();
  socket->deleteLater();
}

void NetworkPortControl::schedulePump()
{
  // One write per turn of the event loop: the cells of a frame, each given
  // on its own, leave together.
  if (m_pumpPosted)
    return;
  m_pumpPosted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_pumpPosted = false;
        pump();
      },
      Qt::QueuedConnection);
}

void NetworkPortControl::pump()
{
  if (m_phase != Phase::Ready || !m_socket || m_queue.isEmpty())
    return;
  if (m_telnet && m_telnet->flowSuspended())
    return;
  // While the socket still holds bytes the rest stays here, where
  // clearOutBuffer() can still drop it.
  if (m_socket->bytesToWrite() > 0)
    return;
  const QByteArray bytes = m_telnet ? m_telnet->encode(m_queue) : m_queue;
  m_queue.clear();
  m_dataInFlight = true;
  m_socket->write(bytes);
}

void NetworkPortControl::post(int eventNumber)
{
  QMetaObject::invokeMethod(
      this, [this, eventNumber] { raiseComm(eventNumber); }, Qt::QueuedConnection);
}

NetworkProbe::NetworkProbe(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_timeout(std::min(timeout, kConnectTimeout))
{
}

NetworkProbe::~NetworkProbe() = default;

int NetworkProbe::add(const PortUrl& url)
{
  auto* control = new NetworkPortControl(url, this);
  control->setConnectTimeout(m_timeout);
  const auto index = static_cast<int>(m_controls.size());
  m_controls << control;
  m_results << Result{};
  // Queued: the answer closes the connection, which must not happen inside
  // the socket's own signal.
  connect(
      control, &NetworkPortControl::connectionReady, this, [this, index] { settle(index, true); },
      Qt::QueuedConnection);
  connect(
      control, &NetworkPortControl::connectionLost, this, [this, index] { settle(index, false); },
      Qt::QueuedConnection);
  (void)control->setPortOpen(true);
  return index;
}

int NetworkProbe::pending() const
{
  return static_cast<int>(
      std::count_if(m_results.cbegin(), m_results.cend(), [](const Result& r) { return !r.answered; }));
}

NetworkProbe::Result NetworkProbe::result(int index) const
{
  return m_results.value(index);
}

void NetworkProbe::settle(int index, bool opens)
{
  Result& r = m_results[index];
  if (r.answered)
    return;
  NetworkPortControl* control = m_controls[index];
  r.answered = true;
  r.opens = opens;
  r.failure = opens ? NetFailure::None : control->failure();
  r.detail = opens ? QString() : control->failureDetail();
  (void)control->setPortOpen(false);
  if (pending() == 0)
    emit allAnswered();
}

void NetworkProbe::waitForAll()
{
  if (pending() == 0)
    return;
  QEventLoop loop;
  connect(this, &NetworkProbe::allAnswered, &loop, &QEventLoop::quit);
  // Every probe answers by its own time-out; this only guards the scan
  // against waiting forever should one not.
  QTimer guard;
  guard.setSingleShot(true);
  connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(2 * m_timeout + std::chrono::milliseconds(500));
  loop.exec();
}

} // namespace telvaro::serial
