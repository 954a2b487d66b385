// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialPortControl.h"

#include "DevicePath.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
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

// Not a notification: what output() queued is written (a frame nobody flushed).
constexpr int kWriteQueued = 0;

} // namespace

// The notifications of every control of a thread, posted as one event a turn
// of the event loop and delivered in the order posted. One event for each,
// as before, cost a group command to 200 sets 200 posted events for the
// frames written and 200 for the replies, and under GLib's event dispatcher
// each posted event writes its eventfd: strace -f of telvarod under
// bench/service_bench.c group counted 1,208 eventfd writes a group command
// before, 410 after (the rest are the sets' state changes; none at all on
// Qt's own dispatcher, which telvarod uses). As with Qt's own posted
// events, a delivery takes only what was posted before it began; what is
// posted meanwhile waits for the next turn. A notification that opens a
// dialog runs a nested event loop, which must deliver the rest as the event
// queue would have: the loop's aboutToBlock posts the delivery again for
// whatever is still waiting (tst_serialport checks both).
struct TurnQueue {
  struct Entry {
    QPointer<SerialPortControl> control;
    int event = 0;
    std::uint64_t serial = 0;
  };
  std::vector<Entry> entries;
  std::size_t next = 0; // entries before it are delivered
  std::uint64_t serials = 0;
  bool posted = false;
  std::unique_ptr<QObject> carrier;
  QPointer<QAbstractEventDispatcher> watched;

  static TurnQueue& ofThisThread()
  {
    static thread_local TurnQueue queue;
    return queue;
  }

  void add(SerialPortControl* control, int event)
  {
    entries.push_back({control, event, serials++});
    postDelivery();
  }

  void postDelivery()
  {
    if (posted || next == entries.size())
      return;
    if (!carrier)
      carrier = std::make_unique<QObject>();
    auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher && watched != dispatcher) {
      watched = dispatcher;
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, carrier.get(),
                       [] { ofThisThread().postDelivery(); });
    }
    posted = true;
    QMetaObject::invokeMethod(
        carrier.get(), [] { ofThisThread().deliver(); }, Qt::QueuedConnection);
  }

  void deliver()
  {
    posted = false;
    const std::uint64_t before = serials;
    while (next < entries.size() && entries[next].serial < before) {
      const Entry entry = entries[next++];
      if (entry.control)
        entry.control->deliver(entry.event);
    }
    if (next == entries.size()) {
      entries.clear();
      next = 0;
    } else {
      postDelivery();
    }
  }
};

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
  // Only for what had to wait in QSerialPort's buffer (writeQueued).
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
  // On a closed port the setters only keep the values, and the open applies
  // them; IGNBRK then follows the open.
  return m_port->setBaudRate(m_settings.baud) &&
         m_port->setDataBits(static_cast<QSerialPort::DataBits>(m_settings.dataBits)) &&
         m_port->setParity(toQtParity(m_settings.parity)) && m_port->setStopBits(toQtStopBits(m_settings.stopBits10)) &&
         m_port->setFlowControl(QSerialPort::NoFlowControl) && (!m_port->isOpen() || ignoreBreaks());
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
    m_queued.clear();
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
  // The settings go in before the open, which writes them to the line in
  // one go and refuses the open if the line refuses one; set on the open
  // port, each would read and write the line's settings again (strace -c of
  // telvaroctl on 64 ptys: 42 ioctls a port before, 16 after).
  if (!applySettings() || !m_port->open(QIODevice::ReadWrite))
    return false;
  if (!ignoreBreaks()) {
    m_port->close();
    return false;
  }
#ifdef Q_OS_UNIX
  const int flags = ::fcntl(static_cast<int>(m_port->handle()), F_GETFL);
  m_directWrites = flags >= 0 && (flags & O_NONBLOCK) != 0;
#endif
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
  // Kept until the frame is flushed, so that its cells and carriage return
  // go out as one write; a frame that nobody flushes goes at the next turn.
  if (m_queued.isEmpty())
    post(kWriteQueued);
  // One byte a character, as toLatin1() makes them, without a byte array
  // for each cell: the conversion and the append took a third of the
  // instructions of a group command's frame path (callgrind of telvarod,
  // from Bridge::received: 4,700 instructions a frame of 9 cells).
  const qsizetype at = m_queued.size();
  m_queued.resize(at + text.size());
  char* out = m_queued.data() + at;
  for (const QChar c : text)
    *out++ = c.unicode() < 0x100 ? static_cast<char>(c.unicode()) : '?';
  return true;
}

namespace {

// Frames flushed within this long of the last yield are one burst.
constexpr std::chrono::milliseconds kYieldBurst{1};

} // namespace

void SerialPortControl::writeQueued()
{
  if (m_queued.isEmpty() || !m_port->isOpen())
    return;
#ifdef Q_OS_UNIX
  // One write() of the whole frame, straight to the descriptor, which
  // QSerialPort opened non-blocking: its own path (a poll for POLLOUT, its
  // buffer, a write, then a write notifier to report it) cost a group
  // command to 200 sets four system calls a set where the line needs one.
  // Only what the line does not take now (its output stopped, its buffer
  // full) waits in QSerialPort's buffer, behind anything already waiting
  // there, and QSerialPort's notifier writes it once the line takes bytes
  // again (a refused write there would look like a device that went away).
  if (m_directWrites && m_port->bytesToWrite() == 0) {
    ssize_t n = 0;
    do {
      n = ::write(static_cast<int>(m_port->handle()), m_queued.constData(), static_cast<size_t>(m_queued.size()));
    } while (n < 0 && errno == EINTR);
    const bool refused = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    // Emptied, not released: the next frame reuses the allocation.
    const QByteArray rest = n == m_queued.size() ? QByteArray() : m_queued.mid(n > 0 ? n : 0);
    m_queued.resize(0);
    if (rest.isEmpty()) {
      if (m_notifying)
        post(NotifySend);
      return;
    }
    (void)m_port->write(rest);
    if (refused) // let QSerialPort find and report it, as its notifier would
      (void)m_port->flush();
    return;
  }
  // Behind bytes still waiting: in order, when its notifier finds the line ready.
  (void)m_port->write(m_queued);
  m_queued.resize(0);
#else
  (void)m_port->write(m_queued);
  m_queued.resize(0);
  (void)m_port->flush();
#endif
}

void SerialPortControl::flushOutput()
{
  // The frame is written now, not when the event loop next runs: that would
  // be after the repaints that the write's caller posted, and on a
  // pseudo-terminal the reader sees the bytes later still.
  if (!m_port->isOpen())
    return;
  writeQueued();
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
  m_queued.clear();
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
  TurnQueue::ofThisThread().add(this, eventNumber);
}

void SerialPortControl::deliver(int eventNumber)
{
  if (eventNumber == kWriteQueued)
    writeQueued();
  else
    raiseComm(eventNumber);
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
      const bool outputLost = m_port->bytesToWrite() > 0 || !m_queued.isEmpty();
      m_queued.clear();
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
