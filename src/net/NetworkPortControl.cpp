// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "NetworkPortControl.h"

#include "PortMap.h"
#include "Rfc2217.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  case NetFailure::NotReading: return QStringLiteral("the server does not read what is sent to it");
  case NetFailure::LineMismatch: return QStringLiteral("the server set the line differently");
  case NetFailure::Error: return QStringLiteral("network error");
  }
  return {};
}

QString serverText(QByteArrayView bytes)
{
  QString text;
  bool blank = false;
  for (const char c : bytes) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      blank = !text.isEmpty();
      continue;
    }
    if (c < 0x20 || c > 0x7E)
      continue;
    if (blank)
      text += QLatin1Char(' ');
    blank = false;
    if (text.size() >= kServerTextLimit) {
      text += QStringLiteral("...");
      break;
    }
    text += QLatin1Char(c);
  }
  return text;
}

NetworkPortControl::NetworkPortControl(PortUrl url, QObject* parent)
    : CommControl(parent), m_url(std::move(url)), m_connectTimer(new QTimer(this)), m_settleTimer(new QTimer(this))
{
  m_connectTimer->setSingleShot(true);
  connect(m_connectTimer, &QTimer::timeout, this, &NetworkPortControl::onConnectTimeout);
  m_settleTimer->setSingleShot(true);
  connect(m_settleTimer, &QTimer::timeout, this, &NetworkPortControl::endSettle);
}

NetworkPortControl::~NetworkPortControl()
{
  // Before the socket is destroyed as a child: its last signals must not
  // reach a half-destroyed control.
  dropSocket();
}

bool NetworkPortControl::configure(const LineSettings& line)
{
  m_settings = line;
  m_notifying = true;
  if (m_telnet) {
    const QByteArray commands = m_telnet->setLine(m_settings);
    if (m_socket && !commands.isEmpty())
      (void)send(commands);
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
    // What a line that is gone had sent belongs to no later connection.
    m_queue.clear();
    m_input.clear();
    m_early.clear();
    m_lineErrors = 0;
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
  m_early.clear();
  m_lineErrors = 0;
  m_dataInFlight = false;
  if (m_url.scheme == PortUrl::Scheme::Rfc2217)
    m_telnet = std::make_unique<Rfc2217Client>(m_settings);
  else
    m_telnet.reset();

  auto* socket = new QTcpSocket(this);
  // A serial line goes straight to its device server, never through a proxy
  // the environment may name.
  socket->setProxy(QNetworkProxy::NoProxy);
  socket->setReadBufferSize(kReadChunk);
  connect(socket, &QTcpSocket::connected, this, &NetworkPortControl::onConnected);
  connect(socket, &QTcpSocket::readyRead, this, &NetworkPortControl::readChunk);
  connect(socket, &QTcpSocket::bytesWritten, this, &NetworkPortControl::onBytesWritten);
  connect(socket, &QTcpSocket::errorOccurred, this, &NetworkPortControl::onSocketError);
  connect(socket, &QTcpSocket::disconnected, this, [this] { hangUp(NetFailure::Closed); });
  m_inSetPortOpen = true;
  m_socket = socket;
  m_phase = Phase::Connecting;
  m_connectTimer->start(m_connectTimeout);
  // Resolving a name runs in Qt's lookup thread; the connect itself does not
  // block. A failure known at once still arrives as an error signal, possibly
  // inside this call, and leaves the port hung up; the open has then failed.
  socket->connectToHost(m_url.host, m_url.port);
  m_inSetPortOpen = false;
  return m_phase != Phase::HungUp;
}

bool NetworkPortControl::opening() const
{
  return m_phase == Phase::Connecting || m_phase == Phase::Negotiating || m_phase == Phase::Settling;
}

bool NetworkPortControl::output(const QString& text)
{
  switch (m_phase) {
  case Phase::Closed:
  case Phase::HungUp: return false;
  case Phase::Connecting:
  case Phase::Negotiating:
  case Phase::Settling:
  case Phase::Ready:
    m_queue += text.toLatin1();
    if (m_queue.size() + (m_socket ? m_socket->bytesToWrite() : 0) > kSendLimit) {
      hangUp(NetFailure::NotReading);
      return false;
    }
    if (m_phase == Phase::Ready)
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
      (void)send(purge);
  }
}

QString NetworkPortControl::input()
{
  const QByteArray bytes = std::exchange(m_input, {});
  // Reading was held while the input was full.
  if (m_socket && m_socket->bytesAvailable() > 0)
    scheduleRead();
  return QString::fromLatin1(bytes);
}

QString NetworkPortControl::failureText() const
{
  switch (m_failure) {
  case NetFailure::Closed:
    return m_failureDetail.isEmpty() ? describe(m_failure)
                                     : describe(m_failure) + QStringLiteral(": ") + m_failureDetail;
  case NetFailure::LineMismatch: return QStringLiteral("the server set the line to ") + m_failureDetail;
  case NetFailure::Error:
    // The system's own reason (too many open files, permission denied for a
    // broadcast address, ...), not a word that hides it.
    return m_failureDetail.isEmpty() ? describe(m_failure) : m_failureDetail;
  default: return describe(m_failure);
  }
}

QString NetworkPortControl::lineLostReason() const
{
  return m_phase == Phase::HungUp ? failureText() : QString();
}

void NetworkPortControl::onConnected()
{
  if (!m_socket)
    return;
  // Frames are a few bytes each and wait for their answer.
  m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  if (!m_telnet) {
    startSettle();
    return;
  }
  m_phase = Phase::Negotiating;
  (void)send(m_telnet->open());
}

void NetworkPortControl::scheduleRead()
{
  if (m_readPosted)
    return;
  m_readPosted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_readPosted = false;
        readChunk();
      },
      Qt::QueuedConnection);
}

void NetworkPortControl::readChunk()
{
  if (!m_socket)
    return;
  // Left unread while the program has not read what is waiting: the
  // socket's bounded buffer and then TCP hold the rest. input() resumes.
  if (m_phase == Phase::Ready && m_input.size() >= kInputLimit)
    return;
  const QByteArray bytes = m_socket->read(kReadChunk);
  if (!bytes.isEmpty())
    takeIn(bytes);
  if (!m_socket)
    return;
  afterRead();
  // The rest in a later turn, after whatever else the event loop has to do.
  if (m_socket && m_socket->bytesAvailable() > 0)
    scheduleRead();
}

void NetworkPortControl::afterRead()
{
  if (!m_telnet || !m_socket)
    return;
  if (m_telnet->comPortEverRefused()) {
    hangUp(NetFailure::NegotiationFailed, QStringLiteral("the server refused the COM-PORT-CONTROL option"));
    return;
  }
  if (m_phase == Phase::Negotiating && m_telnet->ready())
    startSettle();
  if (m_phase == Phase::Settling && m_telnet->lineConfirmed()) {
    endSettle();
    return;
  }
  // A resumed flow may release what was held back.
  if (m_phase == Phase::Ready)
    schedulePump();
}

void NetworkPortControl::takeIn(const QByteArray& bytes)
{
  QByteArray data;
  std::uint8_t lineErrors = 0;
  if (m_telnet) {
    Rfc2217Client::Received r = m_telnet->receive(bytes);
    // A server that has refused the COM-PORT option is dropped (afterRead),
    // also when it took the refusal back later in the same read: what it
    // asked for goes unanswered, so that a server turning the option on and
    // off is not answered for every turn a read holds.
    if (m_telnet->comPortEverRefused())
      return;
    if (m_socket && !r.answer.isEmpty() && !send(r.answer))
      return;
    data = std::move(r.data);
    lineErrors = r.lineErrors;
  } else {
    data = bytes;
  }
  if (!data.isEmpty()) {
    if (m_phase != Phase::Ready) {
      // Before the line is up nothing is delivered; past the limit what the
      // server says first is kept.
      m_early += data.left(kInputLimit - m_early.size());
    } else {
      m_input += data;
      postReceive();
    }
  }
  if (lineErrors != 0 && m_phase == Phase::Ready)
    postLineErrors(lineErrors);
}

void NetworkPortControl::postReceive()
{
  if (!m_notifying || m_receivePosted)
    return;
  // One notification until it is delivered: its reader takes everything
  // waiting then.
  m_receivePosted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_receivePosted = false;
        raiseComm(NotifyReceive);
      },
      Qt::QueuedConnection);
}

void NetworkPortControl::postLineErrors(std::uint8_t kinds)
{
  // Kinds still waiting means their delivery is posted already.
  const bool posted = m_lineErrors != 0;
  m_lineErrors |= kinds;
  if (posted)
    return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        const QList<int> events = Rfc2217Client::lineErrorEvents(std::exchange(m_lineErrors, 0));
        for (const int event : events)
          raiseComm(event);
      },
      Qt::QueuedConnection);
}

void NetworkPortControl::startSettle()
{
  m_phase = Phase::Settling;
  // Within what is left of the connect time-out, which ends it too.
  m_settleTimer->start(kSettleTime);
}

void NetworkPortControl::endSettle()
{
  if (m_phase != Phase::Settling)
    return;
  m_settleTimer->stop();
  // The confirmations are complete when all five have come or when the
  // settle is over, whichever is first; a setting the server did not
  // confirm counts as set as asked (not every server confirms).
  if (m_telnet) {
    const QString mismatch = m_telnet->lineMismatch();
    if (!mismatch.isEmpty()) {
      hangUp(NetFailure::LineMismatch, mismatch);
      return;
    }
  }
  becomeReady();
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
    if (m_notifying)
      post(NotifySend);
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
  // A close or reset is told in the server's words, if it had any (hangUp
  // finds them); the socket's words would only repeat the close.
  QString detail = why == NetFailure::Closed ? QString() : m_socket->errorString();
  // Qt says "out of resources" for a socket it could not make; the system
  // knows which resource, and its word is still in errno when the failure
  // is reported from inside the call that made it.
  if (const int cause = errno; m_socket->error() == QAbstractSocket::SocketResourceError &&
                               (cause == EMFILE || cause == ENFILE || cause == ENOBUFS || cause == ENOMEM))
    detail += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(cause)));
  hangUp(why, detail);
}

void NetworkPortControl::onConnectTimeout()
{
  if (m_phase == Phase::Connecting)
    hangUp(NetFailure::TimedOut);
  else if (m_phase == Phase::Negotiating)
    hangUp(NetFailure::NegotiationFailed, QStringLiteral("no answer to the Telnet negotiation"));
  else if (m_phase == Phase::Settling)
    endSettle();
}

void NetworkPortControl::becomeReady()
{
  m_connectTimer->stop();
  m_settleTimer->stop();
  m_phase = Phase::Ready;
  // What came during the settle and was not followed by a close is the
  // line's.
  if (!m_early.isEmpty()) {
    m_input += std::exchange(m_early, {});
    postReceive();
  }
  if (!m_queue.isEmpty())
    schedulePump();
  emit connectionReady();
  raiseOpenSettled(true);
}

void NetworkPortControl::hangUp(NetFailure why, const QString& detail)
{
  if (m_phase == Phase::Closed || m_phase == Phase::HungUp)
    return;
  // A reply that came just before the close is still read (as far as the
  // input takes it); before the line was up it is the server's reason.
  if (m_socket && m_socket->bytesAvailable() > 0 && why == NetFailure::Closed)
    takeIn(m_socket->read(std::max<qsizetype>(0, kInputLimit - m_input.size())));
  if (m_phase == Phase::Closed || m_phase == Phase::HungUp)
    return; // the last bytes' own answer could not be sent
  const bool lost = !m_queue.isEmpty() || (m_socket && m_socket->bytesToWrite() > 0);
  const bool wasReady = m_phase == Phase::Ready;
  const bool wasOpening = opening();
  dropSocket();
  m_queue.clear();
  m_dataInFlight = false;
  m_phase = Phase::HungUp;
  m_failure = why;
  m_failureDetail = detail;
  if (why == NetFailure::Closed && !wasReady && detail.isEmpty())
    m_failureDetail = serverText(m_early);
  m_early.clear();
  if (lost)
    QMetaObject::invokeMethod(
        this, [this] { raiseOutputLost(); }, Qt::QueuedConnection);
  // Queued behind the receive notification posted above, so that a reply
  // that came just before the close is read first.
  if (wasReady)
    QMetaObject::invokeMethod(
        this, [this] { raiseLineLost(); }, Qt::QueuedConnection);
  emit connectionLost();
  if (wasOpening && !m_inSetPortOpen)
    raiseOpenSettled(false);
}

void NetworkPortControl::dropSocket()
{
  m_connectTimer->stop();
  m_settleTimer->stop();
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
  (void)send(bytes);
}

bool NetworkPortControl::send(const QByteArray& bytes)
{
  // A server that reads nothing would have every answer and frame pile up
  // here; past the limit it is a line that is gone.
  if (m_socket->bytesToWrite() + bytes.size() > kSendLimit) {
    hangUp(NetFailure::NotReading);
    return false;
  }
  m_socket->write(bytes);
  return true;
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
  return follow(control, true);
}

int NetworkProbe::watch(NetworkPortControl& control)
{
  return follow(&control, false);
}

int NetworkProbe::follow(NetworkPortControl* control, bool owned)
{
  const auto index = static_cast<int>(m_controls.size());
  m_controls << control;
  m_owned << owned;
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
  r.reason = opens ? QString() : control->failureText();
  if (m_owned[index])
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
