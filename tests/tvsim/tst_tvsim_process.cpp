// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Runs the built telvaro-tvsim and talks to it over the pseudo-terminal it creates.

#include "support/DieWithParent.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bounds for a test that has gone wrong; nothing here measures how fast anything is.
constexpr int kWaitMs = 10'000;

// The simulator as a child process, never left running by a failed test.
class SimProcess {
public:
  SimProcess()
  {
    process.setProgram(QStringLiteral(TVSIM_EXECUTABLE));
    dieWithParent(process);
  }
  ~SimProcess()
  {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(kWaitMs);
    }
  }

  // Starts it and reads the path it prints first.
  bool start(const QStringList& arguments)
  {
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(kWaitMs))
      return false;
    const QDeadlineTimer deadline(kWaitMs);
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(int(deadline.remainingTime())))
        return false;
    }
    path = QString::fromLocal8Bit(process.readLine()).trimmed();
    return !path.isEmpty();
  }

  // True when it exited by itself with status 0.
  bool finishedCleanly()
  {
    return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

  // The log lines after the path; call once it has finished.
  QStringList logLines()
  {
    log_ += process.readAllStandardOutput();
    return QString::fromUtf8(log_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Waits until `count` log lines have come, leaving them for logLines().
  bool waitForLogLines(int count)
  {
    return waitFor(QProcess::StandardOutput, &log_, [this, count] { return log_.count('\n') >= count; });
  }

  // Waits until standard error mentions `text`.
  bool waitForDiagnostic(const QByteArray& text)
  {
    return waitFor(QProcess::StandardError, &diagnostics_, [this, &text] { return diagnostics_.contains(text); });
  }

  QProcess process;
  QString path; // the first line: the pty's path, or with --tcp the port

private:
  bool waitFor(QProcess::ProcessChannel channel, QByteArray* collected, const std::function<bool()>& done)
  {
    // waitForReadyRead() only wakes for the current read channel.
    process.setReadChannel(channel);
    const auto restore = qScopeGuard([this] { process.setReadChannel(QProcess::StandardOutput); });
    const QDeadlineTimer deadline(kWaitMs);
    for (;;) {
      *collected += process.readAll();
      if (done())
        return true;
      if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
        return false;
    }
  }

  QByteArray log_;
  QByteArray diagnostics_;
};

// The test's end of whichever wire the simulator serves.
class Client {
public:
  virtual ~Client() = default;
  [[nodiscard]] virtual bool isOpen() const = 0;
  virtual bool write(QByteArrayView bytes) = 0;
  // Reads until count bytes came, the wire hung up, or the deadline passed.
  virtual QByteArray read(qsizetype count = -1, bool* hungUp = nullptr) = 0;
  QByteArray readUntilHangup(bool* hungUp) { return read(-1, hungUp); }
};

// The other end of the line, as plain POSIX I/O on the slave, with the settings
// the simulator left there.
class PtyClient final : public Client {
public:
  explicit PtyClient(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
  {
  }
  ~PtyClient()
  {
    if (fd_ >= 0)
      ::close(fd_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const override { return fd_ >= 0; }

  bool write(QByteArrayView bytes) override
  {
    const QDeadlineTimer deadline(kWaitMs);
    while (!bytes.isEmpty()) {
      const ssize_t n = ::write(fd_, bytes.data(), size_t(bytes.size()));
      if (n > 0) {
        bytes = bytes.sliced(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
      pollfd pfd{fd_, POLLOUT, 0};
      if (deadline.hasExpired() || ::poll(&pfd, 1, int(deadline.remainingTime())) < 0)
        return false;
    }
    return true;
  }

  QByteArray read(qsizetype count = -1, bool* hungUp = nullptr) override
  {
    QByteArray out;
    const QDeadlineTimer deadline(kWaitMs);
    if (hungUp)
      *hungUp = false;
    while (count < 0 || out.size() < count) {
      pollfd pfd{fd_, POLLIN, 0};
      if (deadline.hasExpired() || ::poll(&pfd, 1, int(deadline.remainingTime())) <= 0)
        break;
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (hungUp)
          *hungUp = true;
        break;
      }
    }
    return out;
  }

private:
  int fd_;
};

// A connection to the simulator's TCP port, made the way a program that reaches
// its serial devices over the network would make it.
class TcpClient final : public Client {
public:
  explicit TcpClient(quint16 port)
  {
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket_.waitForConnected(kWaitMs);
  }

  bool isOpen() const override { return socket_.state() == QAbstractSocket::ConnectedState; }

  bool write(QByteArrayView bytes) override
  {
    if (socket_.write(bytes.data(), bytes.size()) != bytes.size())
      return false;
    while (socket_.bytesToWrite() > 0) {
      if (!socket_.waitForBytesWritten(kWaitMs))
        return false;
    }
    return true;
  }

  QByteArray read(qsizetype count = -1, bool* hungUp = nullptr) override
  {
    QByteArray out = socket_.readAll();
    const QDeadlineTimer deadline(kWaitMs);
    while ((count < 0 || out.size() < count) && isOpen() && !deadline.hasExpired()) {
      socket_.waitForReadyRead(int(deadline.remainingTime()));
      out += socket_.readAll();
    }
    if (hungUp)
      *hungUp = !isOpen();
    return out;
  }

private:
  QTcpSocket socket_;
};

// The simulator prints the pty's path or, with --tcp, the port.
std::unique_ptr<Client> connectTo(const SimProcess& sim, bool tcp)
{
  if (tcp)
    return std::make_unique<TcpClient>(sim.path.toUShort());
  return std::make_unique<PtyClient>(sim.path);
}

// The addresses that listen on a TCP port, IPv4 and IPv6, as the kernel lists
// them (127.0.0.1 is "0100007F").
QStringList listenersOn(quint16 port)
{
  QStringList addresses;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly))
      continue;
    for (const QByteArray& row : file.readAll().split('\n')) {
      const QList<QByteArray> columns = row.simplified().split(' ');
      constexpr QByteArrayView kListen = "0A";
      if (columns.size() < 4 || columns[3] != kListen)
        continue;
      const QList<QByteArray> local = columns[1].split(':');
      if (local.size() == 2 && local[1].toUShort(nullptr, 16) == port)
        addresses.append(QString::fromLatin1(local[0]));
    }
  }
  return addresses;
}

// CPU time the process has used so far, from the kernel's count in clock ticks.
double cpuSecondsOf(qint64 pid)
{
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray text = stat.readAll();
  // The program name before the fields may hold spaces; utime and stime are
  // the 12th and 13th fields after it.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// A spin detector, not a speed test: a spinning loop takes a whole core, an
// idle simulator next to nothing.
bool idles(const QProcess& process)
{
  constexpr int kWindowMs = 600;
  const double before = cpuSecondsOf(process.processId());
  QThread::msleep(kWindowMs);
  const double used = cpuSecondsOf(process.processId()) - before;
  qInfo("CPU over %d ms: %.3f s", kWindowMs, used);
  return before >= 0 && used < 0.5 * kWindowMs / 1000.0;
}

QByteArray repeated(const QByteArray& frame, int times)
{
  QByteArray out;
  for (int i = 0; i < times; ++i)
    out += frame;
  return out;
}

} // namespace

class TvsimProcessTest : public QObject {
  Q_OBJECT

private slots:
  void servesARawLineAndLogsEachCommand();
  void replies_data();
  void replies();
  void seedMakesAFaultyRunReproducible();
  void servesAGivenDevice();
  void linkIsMadeAndRemoved_data();
  void linkIsMadeAndRemoved();
  void qSerialPortCanUseTheLineAndReconnect();
  void nextClientStartsClean_data();
  void nextClientStartsClean();
  void endOfControlInputIsNoStop();
  void tcpListensOnLoopbackOnly_data();
  void tcpListensOnLoopbackOnly();
  void tcpTurnsAwayASecondClient();
  void tcpHangUpIsAnOrderlyEnd();
  void tcpPortInUseIsAnError();
  void badOptionsExitWithStatus2_data();
  void badOptionsExitWithStatus2();
  void helpAndVersion();
};

void TvsimProcessTest::servesARawLineAndLogsEachCommand()
{
  SimProcess sim;
  QVERIFY(sim.start({QStringLiteral("--no-pacing"), QStringLiteral("--hangup-after"), QStringLiteral("5")}));
  PtyClient client(sim.path);
  QVERIFY2(client.fd() >= 0, qPrintable(sim.path));
  QVERIFY(::isatty(client.fd()));

  // What a serial port library opening the slave will find there.
  termios t{};
  QCOMPARE(::tcgetattr(client.fd(), &t), 0);
  QCOMPARE(::cfgetispeed(&t), speed_t(B9600));
  QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
  QCOMPARE(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
  QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
  QCOMPARE(t.c_iflag & (ICRNL | IXON), tcflag_t(0));
  QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));

  QVERIFY(client.write("VOLM??  \rPOWR1   \rVOLM07  \rVOLM??  \r\x01\r"));
  bool hungUp = false;
  QCOMPARE(client.readUntilHangup(&hungUp), QByteArray("ERR\rOK\rOK\r7\rERR\r"));
  QVERIFY(hungUp);
  QVERIFY(sim.finishedCleanly());
  QCOMPARE(sim.logLines(), (QStringList{
                               QStringLiteral("VOLM??   -> ERR: in standby"),
                               QStringLiteral("POWR1    -> power on"),
                               QStringLiteral("VOLM07   -> volume 7"),
                               QStringLiteral("VOLM??   -> volume is 7"),
                               QStringLiteral("\\x01 -> ERR: not 8 characters (1)"),
                           }));
}

// Each row ends with --hangup-after, so the hang-up marks the end of the answers
// and "no answer" can be checked without waiting for a time to pass.
void TvsimProcessTest::replies_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QString>("expected"); // regular expression for all bytes received

  const QByteArray powerAndQuery = "POWR1   \rVOLM??  \r";
  const QString unpaced = QStringLiteral("--no-pacing");
  QTest::newRow("paced at 9600 baud") << QStringList{} << powerAndQuery << QStringLiteral("OK\r20\r");
  QTest::newRow("standby until powered") << QStringList{unpaced} << QByteArray("MUTE1   \rPOWR1   \rMUTE1   \r")
                                         << QStringLiteral("ERR\rOK\rOK\r");
  QTest::newRow("bad lines") << QStringList{unpaced}
                             << QByteArray("\r"
                                           "MUTE1\r" +
                                           QByteArray(3000, 'x') + "\r" + QByteArray("\0\1\2\3\4\5\6\7\r", 9) +
                                           "POWR1   \r")
                             << QStringLiteral("ERR\rERR\rERR\rERR\rOK\r");
  QTest::newRow("value suffix") << QStringList{unpaced, QStringLiteral("--value-suffix")} << powerAndQuery
                                << QStringLiteral("OK\r20OK\r");
  QTest::newRow("err") << QStringList{unpaced, QStringLiteral("--err"), QStringLiteral("1")} << powerAndQuery
                       << QStringLiteral("ERR\rERR\r");
  QTest::newRow("drop") << QStringList{unpaced, QStringLiteral("--drop"), QStringLiteral("1")} << powerAndQuery
                        << QString();
  QTest::newRow("silent") << QStringList{unpaced, QStringLiteral("--silent")} << powerAndQuery << QString();
  QTest::newRow("delay") << QStringList{QStringLiteral("--delay"), QStringLiteral("20")} << powerAndQuery
                         << QStringLiteral("OK\r20\r");
  QTest::newRow("split") << QStringList{QStringLiteral("--split")} << powerAndQuery << QStringLiteral("OK\r20\r");
  QTest::newRow("noise") << QStringList{unpaced, QStringLiteral("--noise"), QStringLiteral("6")} << powerAndQuery
                         << QStringLiteral("[!-~]{6}OK\r[!-~]{6}20\r");

  // The same faults on a TCP connection, whose end marks the end of the answers.
  const QStringList tcp{QStringLiteral("--tcp"), QStringLiteral("0")};
  QTest::newRow("tcp: paced") << tcp << powerAndQuery << QStringLiteral("OK\r20\r");
  QTest::newRow("tcp: err") << tcp + QStringList{unpaced, QStringLiteral("--err"), QStringLiteral("1")} << powerAndQuery
                            << QStringLiteral("ERR\rERR\r");
  QTest::newRow("tcp: silent") << tcp + QStringList{unpaced, QStringLiteral("--silent")} << powerAndQuery << QString();
  QTest::newRow("tcp: split") << tcp + QStringList{QStringLiteral("--split")} << powerAndQuery
                              << QStringLiteral("OK\r20\r");
}

void TvsimProcessTest::replies()
{
  QFETCH(QStringList, arguments);
  QFETCH(QByteArray, input);
  QFETCH(QString, expected);
  const bool tcp = arguments.contains(QStringLiteral("--tcp"));

  SimProcess sim;
  QVERIFY(sim.start(arguments + QStringList{QStringLiteral("--hangup-after"), QString::number(input.count('\r'))}));
  const auto client = connectTo(sim, tcp);
  QVERIFY(client->isOpen());
  QVERIFY(client->write(input));
  bool hungUp = false;
  const QByteArray received = client->readUntilHangup(&hungUp);
  QVERIFY(hungUp);
  const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected));
  QVERIFY2(pattern.match(QString::fromLatin1(received)).hasMatch(), received.toPercentEncoding().constData());
  QVERIFY(sim.finishedCleanly());
}

void TvsimProcessTest::seedMakesAFaultyRunReproducible()
{
  const QStringList arguments{
      QStringLiteral("--no-pacing"), QStringLiteral("--drop"), QStringLiteral("0.3"), QStringLiteral("--err"),
      QStringLiteral("0.3"),         QStringLiteral("--seed"), QStringLiteral("7"),   QStringLiteral("--hangup-after"),
      QStringLiteral("40")};
  const QByteArray input = repeated("POWR1   \r", 40);

  QList<QByteArray> streams;
  QList<QStringList> logs;
  for (int run = 0; run < 2; ++run) {
    SimProcess sim;
    QVERIFY(sim.start(arguments));
    PtyClient client(sim.path);
    QVERIFY(client.write(input));
    bool hungUp = false;
    streams.append(client.readUntilHangup(&hungUp));
    QVERIFY(hungUp);
    QVERIFY(sim.finishedCleanly());
    logs.append(sim.logLines());
  }
  QCOMPARE(streams[1], streams[0]);
  QCOMPARE(logs[1], logs[0]);

  const QStringList& log = logs[0];
  QCOMPARE(log.size(), 40);
  const auto dropped = log.filter(QStringLiteral("(dropped)")).size();
  const auto refused = log.filter(QStringLiteral("ERR (injected)")).size();
  QVERIFY(dropped > 0 && refused > 0 && dropped + refused < 40);
  // every command not dropped got exactly one answer
  QCOMPARE(streams[0].count("OK\r") + streams[0].count("ERR\r"), 40 - dropped);
  QCOMPARE(streams[0].count("ERR\r"), refused);
}

// A pseudo-terminal made by the test stands in for a serial device: the simulator
// gets its slave, the test talks on the master.
void TvsimProcessTest::servesAGivenDevice()
{
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  QVERIFY(master >= 0);
  const auto closeMaster = qScopeGuard([master] { ::close(master); });
  QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
  const QString device = QFile::decodeName(::ptsname(master));

  SimProcess sim;
  QVERIFY(sim.start({QStringLiteral("--device"), device, QStringLiteral("--no-pacing"),
                     QStringLiteral("--hangup-after"), QStringLiteral("2")}));
  QCOMPARE(sim.path, device);

  QByteArray received;
  const QByteArray input = "POWR1   \rVOLM??  \r";
  QCOMPARE(::write(master, input.constData(), size_t(input.size())), ssize_t(input.size()));
  const QDeadlineTimer deadline(kWaitMs);
  while (received.size() < 6 && !deadline.hasExpired()) {
    pollfd pfd{master, POLLIN, 0};
    if (::poll(&pfd, 1, int(deadline.remainingTime())) <= 0)
      break;
    char buffer[64];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0)
      break;
    received.append(buffer, n);
  }
  QCOMPARE(received, QByteArray("OK\r20\r"));
  QVERIFY(sim.finishedCleanly());
}

void TvsimProcessTest::linkIsMadeAndRemoved_data()
{
  QTest::addColumn<int>("stopSignal"); // 0: stop by hanging up
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGINT") << int(SIGINT);
  QTest::newRow("hang-up") << 0;
}

void TvsimProcessTest::linkIsMadeAndRemoved()
{
  QFETCH(int, stopSignal);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString link = dir.filePath(QStringLiteral("tv"));
  QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), link)); // stale, from an earlier run

  QStringList arguments{QStringLiteral("--no-pacing"), QStringLiteral("--link"), link};
  if (stopSignal == 0)
    arguments += {QStringLiteral("--hangup-after"), QStringLiteral("1")};
  SimProcess sim;
  QVERIFY(sim.start(arguments));
  QCOMPARE(QFileInfo(link).symLinkTarget(), sim.path);

  {
    PtyClient client(link);
    QVERIFY(client.fd() >= 0);
    QVERIFY(client.write("POWR1   \r"));
    QCOMPARE(client.read(3), QByteArray("OK\r"));
    if (stopSignal != 0) {
      QCOMPARE(::kill(pid_t(sim.process.processId()), stopSignal), 0);
    } else {
      bool hungUp = false;
      client.readUntilHangup(&hungUp);
      QVERIFY(hungUp);
    }
    QVERIFY(sim.finishedCleanly());
  }
  QVERIFY(!QFileInfo(link).isSymLink());
  QVERIFY(!QFileInfo::exists(link));
}

void TvsimProcessTest::qSerialPortCanUseTheLineAndReconnect()
{
  SimProcess sim;
  QVERIFY(sim.start({}));

  QSerialPort port(sim.path);
  port.setBaudRate(QSerialPort::Baud9600);
  port.setDataBits(QSerialPort::Data8);
  port.setParity(QSerialPort::NoParity);
  port.setStopBits(QSerialPort::OneStop);
  port.setFlowControl(QSerialPort::NoFlowControl);
  QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
  port.write("POWR1   \rVOLM??  \r");
  QVERIFY(port.waitForBytesWritten(kWaitMs));
  QByteArray received;
  while (received.size() < 6 && port.waitForReadyRead(kWaitMs))
    received += port.readAll();
  QCOMPARE(received, QByteArray("OK\r20\r"));
  port.close();
  // A client that opens before the simulator has seen the close is taken for
  // the old one, and may lose what it writes to that session's clean-up.
  QVERIFY(sim.waitForDiagnostic("the other side closed the line"));

  // The program under test closes and reopens the port; the set stays on.
  PtyClient client(sim.path);
  QVERIFY(client.fd() >= 0);
  QVERIFY(client.write("VOLM33  \rVOLM??  \r"));
  QCOMPARE(client.read(6), QByteArray("OK\r33\r"));

  sim.process.terminate();
  QVERIFY(sim.finishedCleanly());
}

void TvsimProcessTest::nextClientStartsClean_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("commands"); // answered, but never read by the first client

  // The replies still wait in the simulator's own queue when the client leaves.
  QTest::newRow("replies not yet due") << QStringList{QStringLiteral("--delay"), QStringLiteral("1000")} << 20;
  // The replies went out at once and wait in the pseudo-terminal for a reader.
  QTest::newRow("replies unread in the line") << QStringList{QStringLiteral("--no-pacing")} << 200;
  const QStringList tcp{QStringLiteral("--tcp"), QStringLiteral("0")};
  QTest::newRow("tcp: replies not yet due")
      << tcp + QStringList{QStringLiteral("--delay"), QStringLiteral("1000")} << 20;
  // The client's unread replies make its system reset the connection as it closes.
  QTest::newRow("tcp: replies unread by the client") << tcp + QStringList{QStringLiteral("--no-pacing")} << 200;
}

// A program under test that is stopped or crashes in the middle of an exchange
// must not hand its leftovers to the next one that opens the line.
void TvsimProcessTest::nextClientStartsClean()
{
  QFETCH(QStringList, arguments);
  QFETCH(int, commands);
  const bool tcp = arguments.contains(QStringLiteral("--tcp"));

  SimProcess sim;
  // The hang-up after the second client's command marks the end of what it gets.
  QVERIFY(sim.start(arguments + QStringList{QStringLiteral("--hangup-after"), QString::number(commands + 1)}));
  {
    const auto first = connectTo(sim, tcp);
    QVERIFY(first->isOpen());
    QVERIFY(first->write(repeated("POWR1   \r", commands) + "VOLM"));
    QVERIFY(sim.waitForLogLines(commands));
  }
  // Until the simulator has seen the first client go, a second one opening the
  // line would hide the hang-up from it, and one connecting would be turned away.
  QVERIFY(sim.waitForDiagnostic("the other side closed the line"));

  const auto second = connectTo(sim, tcp);
  QVERIFY(second->isOpen());
  QVERIFY(second->write("POWR1   \r"));
  bool hungUp = false;
  const QByteArray received = second->readUntilHangup(&hungUp);
  QVERIFY(hungUp);
  QCOMPARE(received, QByteArray("OK\r"));
  QVERIFY(sim.finishedCleanly());
  QCOMPARE(sim.logLines().size(), commands + 1);
}

// Whoever wrote the control lines may finish long before the test that uses
// the line does.
void TvsimProcessTest::endOfControlInputIsNoStop()
{
  SimProcess sim;
  QVERIFY(sim.start({QStringLiteral("--control"), QStringLiteral("--no-pacing")}));
  PtyClient client(sim.path);
  QVERIFY(client.fd() >= 0);
  // The end of input also ends a last line that has no end of its own.
  sim.process.write("--silent\n--err 1");
  QVERIFY(sim.process.waitForBytesWritten(kWaitMs));
  sim.process.closeWriteChannel();
  QVERIFY(sim.waitForDiagnostic("control input ended"));
  QVERIFY(sim.waitForDiagnostic("control: --silent\ncontrol: --err 1\n"));
  QVERIFY(idles(sim.process));

  QVERIFY(client.write("POWR1   \r"));
  QCOMPARE(client.read(4), QByteArray("ERR\r"));
  sim.process.terminate();
  QVERIFY(sim.finishedCleanly());
  QCOMPARE(sim.logLines(), QStringList{QStringLiteral("POWR1    -> ERR (injected)")});
}

void TvsimProcessTest::tcpListensOnLoopbackOnly_data()
{
  QTest::addColumn<bool>("anyPort");
  QTest::newRow("any free port") << true;
  QTest::newRow("the given port") << false;
}

void TvsimProcessTest::tcpListensOnLoopbackOnly()
{
  QFETCH(bool, anyPort);

  quint16 port = 0;
  if (!anyPort) {
    // Free a moment ago; taken by someone else in between only by bad luck.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  SimProcess sim;
  QVERIFY(sim.start({QStringLiteral("--tcp"), QString::number(port), QStringLiteral("--no-pacing")}));
  bool ok = false;
  const quint16 announced = sim.path.toUShort(&ok);
  QVERIFY2(ok && announced != 0, qPrintable(sim.path));
  if (!anyPort)
    QCOMPARE(announced, port);
  QCOMPARE(listenersOn(announced), QStringList{QStringLiteral("0100007F")});

  TcpClient client(announced);
  QVERIFY(client.isOpen());
  QVERIFY(client.write("POWR1   \rVOLM??  \r"));
  QCOMPARE(client.read(6), QByteArray("OK\r20\r"));
  sim.process.terminate();
  QVERIFY(sim.finishedCleanly());
}

// One client at a time, as on a serial line; the one there keeps its session,
// and the next after it finds the set as it was left.
void TvsimProcessTest::tcpTurnsAwayASecondClient()
{
  SimProcess sim;
  QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--no-pacing")}));
  const quint16 port = sim.path.toUShort();
  {
    TcpClient first(port);
    QVERIFY(first.isOpen());
    QVERIFY(first.write("POWR1   \r"));
    QCOMPARE(first.read(3), QByteArray("OK\r"));

    // The system completes the connection before the simulator sees it. What
    // it sends, if it is still open to send, never reaches the set.
    TcpClient second(port);
    second.write("MUTE1   \r");
    bool hungUp = false;
    QCOMPARE(second.readUntilHangup(&hungUp), QByteArray());
    QVERIFY(hungUp);
    QVERIFY(sim.waitForDiagnostic("turned away 1 client(s)"));

    QVERIFY(first.write("VOLM33  \r"));
    QCOMPARE(first.read(3), QByteArray("OK\r"));
  }
  QVERIFY(sim.waitForDiagnostic("the other side closed the line"));
  QVERIFY(idles(sim.process));

  TcpClient third(port);
  QVERIFY(third.isOpen());
  QVERIFY(third.write("VOLM??  \r"));
  QCOMPARE(third.read(3), QByteArray("33\r"));
  sim.process.terminate();
  QVERIFY(sim.finishedCleanly());
  QCOMPARE(sim.logLines(), (QStringList{QStringLiteral("POWR1    -> power on"), QStringLiteral("VOLM33   -> volume 33"),
                                        QStringLiteral("VOLM??   -> volume is 33")}));
}

// Plain POSIX, because Qt reports a reset connection as a closed one.
void TvsimProcessTest::tcpHangUpIsAnOrderlyEnd()
{
  SimProcess sim;
  QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--no-pacing"),
                     QStringLiteral("--hangup-after"), QStringLiteral("1")}));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  QVERIFY(fd >= 0);
  const auto closeFd = qScopeGuard([fd] { ::close(fd); });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(sim.path.toUShort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // More than the simulator reads at once: some is still unread when it hangs up.
  const QByteArray input = "POWR1   \r" + repeated("MUTE1   \r", 200);
  QCOMPARE(::write(fd, input.constData(), size_t(input.size())), ssize_t(input.size()));
  QVERIFY(sim.finishedCleanly());

  QByteArray received;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    received.append(buffer, n);
  QCOMPARE(received, QByteArray("OK\r"));
  QVERIFY2(n == 0, std::strerror(errno)); // an end, not a reset
}

void TvsimProcessTest::tcpPortInUseIsAnError()
{
  QTcpServer holder;
  QVERIFY(holder.listen(QHostAddress::LocalHost));
  SimProcess sim;
  sim.process.setArguments({QStringLiteral("--tcp"), QString::number(holder.serverPort())});
  sim.process.start();
  QVERIFY(sim.process.waitForFinished(kWaitMs));
  QCOMPARE(sim.process.exitCode(), 1);
  QCOMPARE(sim.process.readAllStandardOutput(), QByteArray());
  QVERIFY(sim.process.readAllStandardError().contains("cannot listen on 127.0.0.1 port"));
}

void TvsimProcessTest::badOptionsExitWithStatus2_data()
{
  QTest::addColumn<QStringList>("arguments");
  auto row = [](const char* name, std::initializer_list<const char*> args) {
    QStringList list;
    for (const char* arg : args)
      list.append(QString::fromLatin1(arg));
    QTest::newRow(name) << list;
  };
  row("unknown option", {"--bogus"});
  row("positional argument", {"extra"});
  row("missing value", {"--link"});
  row("drop above 1", {"--drop", "1.5"});
  row("drop below 0", {"--drop", "-0.1"});
  row("drop not a number", {"--drop", "nan"});
  row("err not a number", {"--err", "often"});
  row("negative seed", {"--seed", "-1"});
  row("seed not a number", {"--seed", "x"});
  row("negative delay", {"--delay", "-5"});
  row("negative noise", {"--noise", "-1"});
  row("hang up after nothing", {"--hangup-after", "0"});
  row("link with a device", {"--device", "/nonexistent", "--link", "/tmp/tv"});
  row("port above 65535", {"--tcp", "65536"});
  row("port not a number", {"--tcp", "telnet"});
  row("tcp with a link", {"--tcp", "0", "--link", "/tmp/tv"});
  row("tcp with a device", {"--tcp", "0", "--device", "/nonexistent"});
}

void TvsimProcessTest::badOptionsExitWithStatus2()
{
  QFETCH(QStringList, arguments);
  SimProcess sim;
  sim.process.setArguments(arguments);
  sim.process.start();
  QVERIFY(sim.process.waitForFinished(kWaitMs));
  QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(sim.process.exitCode(), 2);
  QCOMPARE(sim.process.readAllStandardOutput(), QByteArray());
  QVERIFY(!sim.process.readAllStandardError().isEmpty());
}

void TvsimProcessTest::helpAndVersion()
{
  SimProcess help;
  help.process.setArguments({QStringLiteral("--help")});
  help.process.start();
  QVERIFY(help.finishedCleanly());
  const QString text = QString::fromUtf8(help.process.readAllStandardOutput());
  for (const char* option : {"--link", "--device", "--tcp", "--control", "--no-pacing", "--silent", "--drop", "--err",
                             "--seed", "--delay", "--split", "--value-suffix", "--noise", "--hangup-after"})
    QVERIFY2(text.contains(QLatin1String(option)), option);

  SimProcess version;
  version.process.setArguments({QStringLiteral("--version")});
  version.process.start();
  QVERIFY(version.finishedCleanly());
  QVERIFY(version.process.readAllStandardOutput().startsWith("telvaro-tvsim "));
}

QTEST_GUILESS_MAIN(TvsimProcessTest)
#include "tst_tvsim_process.moc"
