// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialPortControl.h"

#include "DevicePath.h"

#include <QSerialPort>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <chrono>
#include <poll.h>
#include <sched.h>
#endif

#ifdef Q_OS_LINUX
#include "LineCounters.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace telvaro::serial {

namespace {

// How often the kernel's line-error counters are read while a port is open.
constexpr int kCounterPollMs = 50;

QSerialPort::Parity toQtParity(char parity)
{
  switch (parity) {
  case 'E': return QSerialPort::EvenParity;
  case 'O': return QSerialPort::OddParity;
  case 'M': return QSerialPort::MarkParity;
  case 'S': return QSerialPort::SpaceParity;
  default: return QSerialPort::NoParity;
  }
}

QSerialPort::StopBits toQtStopBits(int stopBits10)
{
  switch (stopBits10) {
  case 15: return QSerialPort::OneAndHalfStop;
  case 20: return QSerialPort::TwoStop;
  default: return QSerialPort::OneStop;
  }
}

} // namespace

SerialPortControl::SerialPortControl(PortMap ports, QObject* parent)
    : CommControl(parent), m_ports(std::move(ports)), m_port(std::make_unique<QSerialPort>()),
      m_counterPoll(new QTimer(this))
{
  m_counterPoll->setInterval(kCounterPollMs);
  connect(m_counterPoll, &QTimer::timeout, this, &SerialPortControl::pollLineCounters);
  connect(m_port.get(), &QSerialPort::readyRead, this, [this] {
    if (m_notifying)
      post(NotifyReceive);
  });
  connect(m_port.get(), &QSerialPort::bytesWritten, this, [this] {
    if (m_notifying && m_port->bytesToWrite() == 0)
      post(NotifySend);
  });
  connect(m_port.get(), &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError error) { onError(error); });
}

SerialPortControl::~SerialPortControl()
{
  if (m_port->isOpen())
    m_port->close();
}

bool SerialPortControl::configure(const LineSettings& line)
{
  m_settings = line;
  m_notifying = true;
  return !m_port->isOpen() || applySettings();
}

bool SerialPortControl::applySettings()
{
  return m_port->setBaudRate(m_settings.baud) &&
         m_port->setDataBits(static_cast<QSerialPort::DataBits>(m_settings.dataBits)) &&
         m_port->setParity(toQtParity(m_settings.parity)) && m_port->setStopBits(toQtStopBits(m_settings.stopBits10)) &&
         m_port->setFlowControl(QSerialPort::NoFlowControl) && ignoreBreaks();
}

bool SerialPortControl::ignoreBreaks()
{
#ifdef Q_OS_LINUX
  // QSerialPort opens the line raw with IGNBRK off, so a received break would
  // put a 0 byte into the next reply. The kernel still counts the break, and
  // the counters report it as its own notification.
  const int fd = static_cast<int>(m_port->handle());
  termios t{};
  if (::tcgetattr(fd, &t) != 0)
    return false;
  if ((t.c_iflag & IGNBRK) != 0)
    return true;
  t.c_iflag |= IGNBRK;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
#else
  return true;
#endif
}

bool SerialPortControl::setCommPort(int number)
{
  if (portOpen() || !PortMap::inRange(number))
    return false;
  m_number = number;
  return true;
}

QString SerialPortControl::devicePath(int number) const
{
  return OpenablePath(m_ports.device(number));
}

QString SerialPortControl::lineLostReason() const
{
  return m_hungUp ? QStringLiteral("the device went away") : QString();
}

bool SerialPortControl::portOpen() const
{
  return m_port->isOpen() || m_hungUp;
}

bool SerialPortControl::setPortOpen(bool open)
{
  if (!open) {
    m_hungUp = false;
    if (m_port->isOpen()) {
      m_counterPoll->stop();
      m_port->close();
    }
    return true;
  }
  if (portOpen())
    return true;
  const QString path = devicePath(m_number);
  if (path.isEmpty())
    return false;
  m_port->setPortName(path);
  if (!m_port->open(QIODevice::ReadWrite))
    return false;
  if (!applySettings()) {
    m_port->close();
    return false;
  }
  m_countersValid = false;
  pollLineCounters();
  if (m_countersValid)
    m_counterPoll->start();
  return true;
}

bool SerialPortControl::output(const QString& text)
{
  if (!m_port->isOpen())
    return false;
  const QByteArray bytes = text.toLatin1();
  return m_port->write(bytes) == bytes.size();
}

namespace {

// Frames flushed within this long of the last yield are one burst.
constexpr std::chrono::milliseconds kYieldBurst{1};

} // namespace

void SerialPortControl::flushOutput()
{
  // QSerialPort writes from its write notifier, which the event loop serves
  // after the repaints that the write's caller posted; on a pseudo-terminal
  // the reader sees the bytes later still. The write is made here only when
  // the notifier would make it, the line being ready to take bytes: a line
  // whose output is stopped would refuse the write, and QSerialPort would
  // take that for a device that went away. A write failure found here is
  // reported as one found by the notifier would be (onError).
  if (!m_port->isOpen())
    return;
#ifdef Q_OS_UNIX
  pollfd ready{static_cast<int>(m_port->handle()), POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || ready.revents != POLLOUT)
    return;
#endif
  if (!m_port->flush())
    return;
#ifdef Q_OS_UNIX
  // On a pseudo-terminal the bytes reach the reader through a kernel work
  // item that mostly runs on this processor, and so only once this thread
  // stops; without this the frame would wait for the repaints the click has
  // caused. Measured from the button's release to the read of a spinning
  // far end ("Click to wire" in bench/RESULTS.md), it halves the median:
  // 0.31-0.40 ms before, 0.14-0.17 ms with it. A real UART's driver starts
  // sending within the write, and then this only costs the call.
  // Once for a burst of frames on many lines (the service's group command:
  // 200 sets), not once a frame: each yield on a busy machine may hand the
  // processor away for a while, and the burst's first frame is the one a
  // reader waits for first. The service's bench ("telvarod, group command")
  // measured the last of 200 frames at 4-7 times one set's time with a yield
  // a frame, 2-2.5 times without.
  static thread_local std::chrono::steady_clock::time_point lastYield;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastYield >= kYieldBurst) {
    lastYield = now;
    (void)::sched_yield();
  }
#endif
}

void SerialPortControl::clearOutBuffer()
{
  // Both QSerialPort's own buffer and the kernel's (tcflush).
  if (m_port->isOpen())
    (void)m_port->clear(QSerialPort::Output);
}

int SerialPortControl::inBufferCount()
{
  return m_port->isOpen() ? static_cast<int>(m_port->bytesAvailable()) : 0;
}

QString SerialPortControl::input()
{
  if (!m_port->isOpen())
    return {};
  return QString::fromLatin1(m_port->readAll());
}

void SerialPortControl::post(int eventNumber)
{
  QMetaObject::invokeMethod(
      this, [this, eventNumber] { raiseComm(eventNumber); }, Qt::QueuedConnection);
}

void SerialPortControl::onError(int error)
{
  switch (static_cast<QSerialPort::SerialPortError>(error)) {
  case QSerialPort::ReadError:
  case QSerialPort::WriteError:
  case QSerialPort::ResourceError:
    // The device has gone (cable pulled, pty closed). Qt would report it
    // again and again while the port stays open; closing it once ends that.
    // close() on a closed port reports NotOpenError, hence the guard. The
    // port stays open in name until it is closed on purpose.
    if (m_port->isOpen()) {
      ++m_faultsHandled;
      const bool outputLost = m_port->bytesToWrite() > 0;
      m_counterPoll->stop();
      m_port->close();
      m_hungUp = true;
      if (outputLost)
        QMetaObject::invokeMethod(
            this, [this] { raiseOutputLost(); }, Qt::QueuedConnection);
      // Told as a network line's end is, so that whoever holds the port
      // (the service) closes it and opens the path again on purpose.
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (m_hungUp)
              raiseLineLost();
          },
          Qt::QueuedConnection);
    }
    break;
  default:
    // Open failures are answered by setPortOpen's result; NoError follows
    // every successful open.
    break;
  }
}

void SerialPortControl::pollLineCounters()
{
#ifdef Q_OS_LINUX
  if (!m_port->isOpen())
    return;
  serial_icounter_struct ic{};
  if (::ioctl(static_cast<int>(m_port->handle()), TIOCGICOUNT, &ic) != 0) {
    // Not every driver keeps counters (a pty answers ENOTTY).
    m_countersValid = false;
    m_counterPoll->stop();
    return;
  }
  const LineCounterSnapshot now = SnapshotOf(ic);
  if (m_countersValid) {
    for (const int event : CounterNotifications(m_counters, now))
      post(event);
  }
  m_counters = now;
  m_countersValid = true;
#endif
}

} // namespace telvaro::serial
