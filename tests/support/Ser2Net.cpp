// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/Ser2Net.h"

#include "support/DieWithParent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Runs ser2net on a device path and follows it through the kernel's socket table instead of
// connecting to it, so the checks themselves never occupy a port. start() picks two ports,
// launch() writes the configuration and starts the process, and waitUntilListening() looks for
// both listeners in the table. waitUntilIdle() reads the same table to see when the connections
// are gone. The two port members tie this together: they go into the configuration, select the
// table rows and stay set for a restart.
constexpr int kStartMs = 5000;
constexpr int kStopMs = 5000;
constexpr int kAttempts = 3;

// TCP states in /proc/net/tcp.
constexpr int kEstablished = 0x01;
constexpr int kSynReceived = 0x03;
constexpr int kClose = 0x07;
constexpr int kCloseWait = 0x08;
constexpr int kListen = 0x0A;

struct Socket {
  QString localAddress; // as the kernel writes it, e.g. 0100007F
  std::uint16_t localPort = 0;
  int state = 0;
};

// The kernel's table of this network namespace's TCP sockets, IPv4 and IPv6.
QList<Socket> tcpSockets()
{
  QList<Socket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly))
      continue;
    (void)file.readLine(); // the heading
    // Files under /proc report a size of 0, so the loop runs until a read returns nothing. A blank
    // line would still hold its line feed and not end it.
    for (;;) {
      const QByteArray line = file.readLine();
      if (line.isEmpty())
        break;
      // The columns are padded with blanks; folding them puts the local address in field 1 and the
      // state in field 3.
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() < 4)
        continue;
      // Both halves are hexadecimal: 0100007F:1F90 gives the address text 0100007F and port 8080.
      const QList<QByteArray> local = fields[1].split(':');
      if (local.size() != 2)
        continue;
      Socket s;
      s.localAddress = QString::fromLatin1(local[0]);
      s.localPort = static_cast<std::uint16_t>(local[1].toUInt(nullptr, 16));
      s.state = fields[3].toInt(nullptr, 16);
      sockets << s;
    }
  }
  return sockets;
}

// Two distinct ports that are free on loopback now.
bool pickPorts(std::uint16_t& first, std::uint16_t& second)
{
  // Both listeners stay open until the function returns, so the kernel cannot give the same port
  // twice.
  QTcpServer a;
  QTcpServer b;
  if (!a.listen(QHostAddress::LocalHost, 0) || !b.listen(QHostAddress::LocalHost, 0))
    return false;
  first = a.serverPort();
  second = b.serverPort();
  return true;
}

} // namespace

Ser2Net::Ser2Net(QString devicePath) : m_devicePath(std::move(devicePath))
{
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  // ser2net must not outlive a test that crashes or is killed.
  m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

Ser2Net::~Ser2Net()
{
  (void)stop();
}

QString Ser2Net::executable()
{
  QString path = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
  if (path.isEmpty())
    path = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
  return path;
}

telvaro::serial::PortUrl Ser2Net::tcpUrl() const
{
  return telvaro::serial::PortUrl{telvaro::serial::PortUrl::Scheme::Tcp, QStringLiteral("127.0.0.1"), m_tcpPort};
}

telvaro::serial::PortUrl Ser2Net::rfc2217Url() const
{
  return telvaro::serial::PortUrl{telvaro::serial::PortUrl::Scheme::Rfc2217, QStringLiteral("127.0.0.1"),
                                  m_rfc2217Port};
}

bool Ser2Net::writeConfig()
{
  QFile file(m_dir.filePath(QStringLiteral("ser2net.yaml")));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  // The first two arg() calls fill in the ports. The last one replaces %3, %4 and %5 in a single
  // pass, so a percent sign in the device path is not taken for a marker. The device stands behind
  // both accepters.
  const QString config = QStringLiteral("%YAML 1.1\n"
                                        "---\n"
                                        "connection: &raw\n"
                                        "  accepter: tcp,127.0.0.1,%1\n"
                                        "  connector: serialdev,%3,%4,local\n"
                                        "connection: &rfc2217\n"
                                        "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                                        "  connector: serialdev,%3,%5,local\n")
                             .arg(m_tcpPort)
                             .arg(m_rfc2217Port)
                             .arg(m_devicePath, QLatin1String(kTcpLine), QLatin1String(kRfc2217Line));
  return file.write(config.toUtf8()) > 0;
}

bool Ser2Net::launch()
{
  if (!writeConfig())
    return false;
  // Drops the output of earlier attempts, so diagnostics() shows the latest launch.
  m_output.clear();
  // -n: stay in the foreground; -d: and log there; -u: no UUCP lock files,
  // which a killed ser2net would leave behind.
  m_process.start(executable(), {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"), QStringLiteral("-c"),
                                 m_dir.filePath(QStringLiteral("ser2net.yaml"))});
  return m_process.waitForStarted(kStartMs) && waitUntilListening(kStartMs);
}

bool Ser2Net::start()
{
  if (running() && !stop())
    return false;
  if (!m_dir.isValid() || executable().isEmpty())
    return false;
  // The first start picks free ports, and tries others should another
  // program take them meanwhile; a restart keeps them.
  const bool restart = m_tcpPort != 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Skipped on a restart, where every attempt uses the old pair again.
    if (!restart && !pickPorts(m_tcpPort, m_rfc2217Port))
      return false;
    if (launch())
      return true;
    (void)stop();
  }
  return false;
}

bool Ser2Net::waitUntilListening(int timeoutMs)
{
  const QDeadlineTimer deadline(timeoutMs);
  // The flags start afresh on each pass, so both listeners must appear in the same reading of the
  // table.
  for (;;) {
    bool tcp = false;
    bool rfc2217 = false;
    bool elsewhere = false;
    for (const Socket& s : tcpSockets()) {
      if (s.state != kListen || (s.localPort != m_tcpPort && s.localPort != m_rfc2217Port))
        continue;
      if (s.localAddress != QLatin1String("0100007F")) {
        elsewhere = true;
        continue;
      }
      (s.localPort == m_tcpPort ? tcp : rfc2217) = true;
    }
    // Tested before success: a listener beyond loopback fails the start even when both loopback
    // ones are there.
    if (elsewhere) {
      m_output += QStringLiteral("[test] ser2net listens beyond 127.0.0.1\n");
      return false;
    }
    if (tcp && rfc2217)
      return true;
    // Comes after the table was read, so listeners that appear just before the deadline still
    // count.
    if (!running() || deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

bool Ser2Net::waitUntilIdle(int timeoutMs)
{
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    // A connection ser2net has not closed yet; not TIME_WAIT, which only
    // the kernel holds once ser2net has let go.
    bool busy = false;
    for (const Socket& s : tcpSockets()) {
      // Only ser2net's end has the accepter's port as its local port; a client's end has it as the
      // remote one. The listening sockets match too, but their state is not among those below.
      const bool ours = s.localPort == m_tcpPort || s.localPort == m_rfc2217Port;
      const bool held =
          s.state == kEstablished || s.state == kSynReceived || s.state == kClose || s.state == kCloseWait;
      busy = busy || (ours && held);
    }
    if (!busy)
      return true;
    if (deadline.hasExpired())
      return false;
    // A Qt client in this process may need the event loop to finish closing its own end, without
    // which the connection would stay.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

bool Ser2Net::stop()
{
  if (running()) {
    (void)stopProcess(m_process, kStopMs);
  }
  // Also collects what ser2net printed before it ended by itself.
  m_output += QString::fromLocal8Bit(m_process.readAll());
  return !running();
}

void Ser2Net::kill()
{
  if (!running())
    return;
  m_process.kill();
  // Waiting lets QProcess register the end, so running() turns false and start() can follow
  // directly. The ports stay set, so that start listens at the same addresses.
  m_process.waitForFinished(kStopMs);
  m_output += QString::fromLocal8Bit(m_process.readAll());
}

QString Ser2Net::diagnostics()
{
  m_output += QString::fromLocal8Bit(m_process.readAll());
  QFile config(m_dir.filePath(QStringLiteral("ser2net.yaml")));
  const QString text = config.open(QIODevice::ReadOnly) ? QString::fromUtf8(config.readAll()) : QString();
  return QStringLiteral("ser2net configuration:\n%1\nser2net output:\n%2").arg(text, m_output);
}
