// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Network ports against a real ser2net on loopback, in front of a pty or the
// simulated television: frames and replies through both accepters, 0xFF
// through RFC 2217, the line settings ser2net applies, ser2net going away
// and coming back, connections that fail, the probe, and the window's
// connect sequence. What ser2net cannot produce from a pty (line errors, flow
// control, refusals) comes from a small scripted server.

#include "CommPorts.h"
#include "MainWindow.h"
#include "NetworkPortControl.h"
#include "PortMap.h"
#include "Rfc2217.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"
#include "support/Pty.h"
#include "support/Ser2Net.h"
#include "support/TvSim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using telvaro::serial::NetFailure;
using telvaro::serial::NetworkPortControl;
using telvaro::serial::PortUrl;
using Phase = telvaro::serial::NetworkPortControl::Phase;
using namespace telvaro::serial::telnet;

namespace {

const QString kRunning = QStringLiteral(u"動作中");
const QString kStopped = QStringLiteral(u"停止中");
const QString kFault = QStringLiteral(u"異常受信");
const QString kNoReply = QStringLiteral(u"テレビから応答がありませんでした。");

enum class Accepter { Tcp, Rfc2217 };

PortUrl urlOf(const Ser2Net& server, Accepter accepter)
{
  return accepter == Accepter::Tcp ? server.tcpUrl() : server.rfc2217Url();
}

PortUrl loopback(PortUrl::Scheme scheme, std::uint16_t port)
{
  return PortUrl{scheme, QStringLiteral("127.0.0.1"), port};
}

QByteArray bytes(std::initializer_list<int> values)
{
  QByteArray out;
  for (const int v : values)
    out += static_cast<char>(v);
  return out;
}

QByteArray serverSays(int command, const QByteArray& payload)
{
  return bytes({IAC, SB, ComPort, kServerOffset + command}) + payload + bytes({IAC, SE});
}

QString latin1(const QByteArray& text)
{
  return QString::fromLatin1(text);
}

QString logLine(const char* frame, const char* outcome)
{
  return QString::fromLatin1(frame) + QStringLiteral(" -> ") + QString::fromUtf8(outcome);
}

// Sockets this process holds.
int socketsHeld()
{
  int count = 0;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    char target[64];
    const QByteArray path = fds.filePath(name).toLocal8Bit();
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    if (n > 0 && QByteArray(target, n).startsWith("socket:"))
      ++count;
  }
  return count;
}

// The control set up as the program sets up its serial control.
void configure(telvaro::serial::CommControl& c)
{
  const auto line = telvaro::serial::LineSettings::parse(QStringLiteral("9600,N,8,1"));
  QVERIFY(line && c.configure(*line));
}

// Each character as one write request, as frames are written.
bool write(telvaro::serial::CommControl& c, const QByteArray& text)
{
  for (const char ch : text)
    if (!c.output(QString(QLatin1Char(ch))))
      return false;
  return true;
}

struct Notifications {
  QList<int> events;
  int outputLost = 0;

  explicit Notifications(telvaro::serial::CommControl& c)
  {
    QObject::connect(&c, &telvaro::serial::CommControl::OnComm, [this, &c] { events << c.commEvent(); });
    QObject::connect(&c, &telvaro::serial::CommControl::OutputLost, [this] { ++outputLost; });
  }
};

// A port on loopback that nobody listens on.
std::uint16_t closedPort()
{
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0))
    return 0;
  return server.serverPort();
}

// A loopback port that never completes a connection: a backlog of 0 admits
// one connection, which is made here and never accepted, and the kernel then
// drops every further SYN.
class SilentListener {
public:
  SilentListener()
  {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 0) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), length) == 0)
      m_port = ntohs(address.sin_port);
  }
  ~SilentListener()
  {
    for (const int fd : {m_filler, m_listener})
      if (fd >= 0)
        ::close(fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
  int m_listener = -1;
  int m_filler = -1;
  std::uint16_t m_port = 0;
};

// A scripted RFC 2217 server on loopback for one client at a time.
class ScriptedServer {
public:
  enum class Greeting { Silent, RefuseComPort, Agree };

  explicit ScriptedServer(Greeting greeting)
  {
    if (!m_server.listen(QHostAddress::LocalHost, 0))
      return;
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, greeting] {
      m_client = m_server.nextPendingConnection();
      QObject::connect(m_client, &QTcpSocket::readyRead, m_client, [this] { received += m_client->readAll(); });
      QObject::connect(m_client, &QTcpSocket::disconnected, m_client, [this] {
        m_client->deleteLater();
        m_client = nullptr;
      });
      switch (greeting) {
      case Greeting::Silent: break;
      case Greeting::RefuseComPort: send(bytes({IAC, DONT, ComPort})); break;
      case Greeting::Agree: send(bytes({IAC, DO, Binary, IAC, WILL, Binary, IAC, DO, ComPort})); break;
      }
    });
  }

  [[nodiscard]] PortUrl url() const { return loopback(PortUrl::Scheme::Rfc2217, m_server.serverPort()); }
  void send(const QByteArray& data)
  {
    if (m_client)
      m_client->write(data);
  }

  QByteArray received;

private:
  QTcpServer m_server;
  QTcpSocket* m_client = nullptr;
};

// The real window over port 1 behind ser2net, in front of the simulator.
struct NetWindow {
  explicit NetWindow(Accepter accepter, int number = 1)
      : sim(dir.filePath(QStringLiteral("tv"))), ser2net(sim.linkPath()), m_accepter(accepter), m_number(number)
  {
  }

  bool open()
  {
    if (!dir.isValid() || !sim.start({QStringLiteral("--no-pacing")}) || !ser2net.start())
      return false;
    telvaro::serial::PortMap map; // one port on the network, the others on nothing
    map.assign(m_number, urlOf(ser2net, m_accepter).toString());
    comm = std::make_unique<telvaro::serial::CommPorts>(map);
    comm->probeNetworkPorts();
    if (afterProbe)
      afterProbe();
    window = std::make_unique<TestWindow>(*comm, AsTheProgramRunsIt());
    form = window->form.get();
    ui = window->ui;
    // The scan's own connection must be gone before the operator's: ser2net
    // takes one client at a time. Port 16, the last one scanned, stays open.
    return m_number == telvaro::serial::PortMap::kLast || ser2net.waitUntilIdle();
  }
  void commitPort()
  {
    QTest::keyClick(ui->cmbCom, Qt::Key_Down);
    QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
  }
  [[nodiscard]] QString status() const { return ui->lblSts->text(); }
  QString diagnostics() { return sim.diagnostics() + ser2net.diagnostics(); }

  QTemporaryDir dir;
  TvSim sim;
  Ser2Net ser2net;
  DialogWatcher dialogs;
  std::unique_ptr<telvaro::serial::CommPorts> comm;
  std::unique_ptr<TestWindow> window;
  std::function<void()> afterProbe; // before the window's scan
  telvaro::MainWindow* form = nullptr;
  telvaro::MainControls* ui = nullptr;

private:
  Accepter m_accepter;
  int m_number = 1;
};

} // namespace

Q_DECLARE_METATYPE(Accepter)
Q_DECLARE_METATYPE(NetFailure)

class tst_netport : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void frameAndReply_data();
  void frameAndReply();
  void lineSettingsReachTheDevice();
  void serverGoesAway_data();
  void serverGoesAway();
  void connectFails_data();
  void connectFails();
  void settle_data();
  void settle();
  void socketFailureNamed_data();
  void socketFailureNamed();
  void lineErrorsBecomeNotifications();
  void heldOutputIsDropped();
  void probeAnswersEveryPortAtOnce();
  void probedConnectionLostIsNotHandedOn();
  void windowConnects_data();
  void windowConnects();
  void windowAfterSer2NetStops();
  void windowServerGoneBeforeCommit_data();
  void windowServerGoneBeforeCommit();
  void windowScanMeetsUnreachableServersTogether();
};

void tst_netport::initTestCase()
{
  QVERIFY2(!Ser2Net::executable().isEmpty(), "ser2net is not installed: run scripts/deps");
  DialogWatcher::quietOffscreenWarnings();
}

void tst_netport::frameAndReply_data()
{
  QTest::addColumn<Accepter>("accepter");
  QTest::newRow("tcp") << Accepter::Tcp;
  QTest::newRow("rfc2217") << Accepter::Rfc2217;
}

void tst_netport::frameAndReply()
{
  QFETCH(Accepter, accepter);
  Pty pty;
  QVERIFY(pty.valid());
  Ser2Net server(pty.slavePath());
  QVERIFY2(server.start(), qPrintable(server.diagnostics()));
  NetworkPortControl c(urlOf(server, accepter));
  configure(c);
  Notifications n(c);

  // Written at once, as a frame is written right after the open: it waits
  // for the connection. Through RFC 2217 the 0xFF travels doubled.
  QVERIFY(c.setPortOpen(true));
  QVERIFY(c.portOpen());
  QCOMPARE(c.phase(), Phase::Connecting);
  QVERIFY(write(c, "MUTE1   \r"));
  QVERIFY(write(c, "\xff\r"));
  QCOMPARE(pty.read(11).toHex(' '), QByteArrayLiteral("MUTE1   \r\xff\r").toHex(' '));
  QTRY_COMPARE(n.events.count(telvaro::serial::NotifySend), 1);

  QVERIFY(pty.write("OK\xff\r"));
  QTRY_COMPARE(c.inBufferCount(), 4);
  QVERIFY(n.events.contains(telvaro::serial::NotifyReceive));
  QCOMPARE(c.input(), latin1("OK\xff\r"));
  QCOMPARE(c.inBufferCount(), 0);
  QCOMPARE(n.outputLost, 0);
  QCOMPARE(c.failure(), NetFailure::None);
}

void tst_netport::lineSettingsReachTheDevice()
{
  Pty pty;
  QVERIFY(pty.valid());
  Ser2Net server(pty.slavePath());
  QVERIFY2(server.start(), qPrintable(server.diagnostics()));
  NetworkPortControl c(server.rfc2217Url());
  configure(c);
  QVERIFY(c.setPortOpen(true));
  QTRY_COMPARE(c.phase(), Phase::Ready);

  // ser2net opens the device at 19200 baud with two stop bits; the client's
  // settings replace them. The master's termios are the slave's.
  termios t{};
  QTRY_VERIFY(::tcgetattr(pty.masterFd(), &t) == 0 && ::cfgetospeed(&t) == B9600);
  QCOMPARE(::cfgetispeed(&t), speed_t(B9600));
  QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(0));
  // A pty reports eight data bits without parity whatever is asked; ser2net's
  // confirmations show what was asked and set.
  QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
  QCOMPARE(t.c_cflag & PARENB, tcflag_t(0));
  QTRY_VERIFY(c.telnet()->serverLine().control.has_value());
  const auto& line = c.telnet()->serverLine();
  QCOMPARE(line.baud, std::optional<std::uint32_t>(9600));
  QCOMPARE(line.dataSize, std::optional<std::uint8_t>(8));
  QCOMPARE(line.parity, std::optional<std::uint8_t>(1));
  QCOMPARE(line.stopSize, std::optional<std::uint8_t>(1));
  QCOMPARE(line.control, std::optional<std::uint8_t>(1));
}

void tst_netport::serverGoesAway_data()
{
  QTest::addColumn<Accepter>("accepter");
  QTest::addColumn<bool>("killed");
  QTest::newRow("tcp, ser2net stopped") << Accepter::Tcp << false;
  QTest::newRow("rfc2217, ser2net stopped") << Accepter::Rfc2217 << false;
  QTest::newRow("rfc2217, ser2net killed") << Accepter::Rfc2217 << true;
}

void tst_netport::serverGoesAway()
{
  QFETCH(Accepter, accepter);
  QFETCH(bool, killed);
  Pty pty;
  QVERIFY(pty.valid());
  Ser2Net server(pty.slavePath());
  QVERIFY2(server.start(), qPrintable(server.diagnostics()));
  const int baseline = socketsHeld();
  NetworkPortControl c(urlOf(server, accepter));
  configure(c);
  Notifications n(c);
  QVERIFY(c.setPortOpen(true));
  QTRY_COMPARE(c.phase(), Phase::Ready);
  QCOMPARE(socketsHeld(), baseline + 1);
  QVERIFY(write(c, "POWR1   \r"));
  QCOMPARE(pty.read(9), QByteArrayLiteral("POWR1   \r"));

  if (killed)
    server.kill();
  else
    QVERIFY(server.stop());
  // As for a vanished local device: open in name, unusable, nothing held.
  QTRY_VERIFY(c.hungUp());
  QCOMPARE(c.failure(), NetFailure::Closed);
  QVERIFY(c.portOpen());
  QCOMPARE(socketsHeld(), baseline);
  QVERIFY(!c.output(QStringLiteral("MUTE1   \r")));

  // ser2net is back at the same address; until the port is closed on
  // purpose nothing connects to it.
  QVERIFY2(server.start(), qPrintable(server.diagnostics()));
  QVERIFY(c.setPortOpen(true));
  QTest::qWait(100);
  QVERIFY(c.hungUp());
  QCOMPARE(socketsHeld(), baseline);
  QVERIFY(!write(c, "MUTE1   \r"));
  QCOMPARE(pty.readAvailable(), QByteArray());
  QCOMPARE(n.outputLost, 0);

  QVERIFY(c.setPortOpen(false));
  QVERIFY(!c.portOpen());
  QVERIFY(c.setPortOpen(true));
  QTRY_COMPARE(c.phase(), Phase::Ready);
  QVERIFY(write(c, "MUTE1   \r"));
  QCOMPARE(pty.read(9), QByteArrayLiteral("MUTE1   \r"));
  QVERIFY(pty.write("OK\r"));
  QTRY_COMPARE(c.inBufferCount(), 3);
  QCOMPARE(c.input(), QStringLiteral("OK\r"));
}

void tst_netport::connectFails_data()
{
  QTest::addColumn<QString>("peer");
  QTest::addColumn<NetFailure>("failure");
  // The answer takes the whole connect time-out: the event loop must keep
  // turning meanwhile.
  QTest::addColumn<bool>("waits");
  QTest::newRow("nobody listens") << QStringLiteral("closed") << NetFailure::Refused << false;
  QTest::newRow("no answer") << QStringLiteral("silent") << NetFailure::TimedOut << true;
  QTest::newRow("server without Telnet") << QStringLiteral("mute telnet") << NetFailure::NegotiationFailed << true;
  QTest::newRow("COM-PORT refused") << QStringLiteral("refusing") << NetFailure::NegotiationFailed << false;
}

void tst_netport::connectFails()
{
  QFETCH(QString, peer);
  QFETCH(NetFailure, failure);
  QFETCH(bool, waits);
  SilentListener silent;
  ScriptedServer mute(ScriptedServer::Greeting::Silent);
  ScriptedServer refusing(ScriptedServer::Greeting::RefuseComPort);
  PortUrl url;
  if (peer == QLatin1String("closed"))
    url = loopback(PortUrl::Scheme::Tcp, closedPort());
  else if (peer == QLatin1String("silent"))
    url = loopback(PortUrl::Scheme::Rfc2217, silent.port());
  else if (peer == QLatin1String("mute telnet"))
    url = mute.url();
  else
    url = refusing.url();
  QVERIFY(url.port != 0);

  const int baseline = socketsHeld();
  NetworkPortControl c(url);
  configure(c);
  Notifications n(c);
  int lostAtHangUp = -1;
  QObject::connect(&c, &NetworkPortControl::connectionLost, &c, [&] { lostAtHangUp = n.outputLost; });
  int ticks = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
  ticker.start();

  // The open and the frame return at once; the failure comes later.
  QVERIFY(c.setPortOpen(true));
  QCOMPARE(c.phase(), Phase::Connecting);
  QVERIFY(write(c, "POWR1   \r"));
  QTRY_VERIFY_WITH_TIMEOUT(c.hungUp(), 5000);
  QCOMPARE(c.failure(), failure);
  if (waits)
    QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));

  // The frame counts as lost, told through the event queue after the
  // hang-up; it was never sent.
  QCOMPARE(lostAtHangUp, 0);
  QTRY_COMPARE(n.outputLost, 1);
  QVERIFY(!n.events.contains(telvaro::serial::NotifySend));
  QVERIFY(c.portOpen());
  QVERIFY(!c.output(QStringLiteral("x")));
  QTRY_COMPARE(socketsHeld(), baseline);
  QVERIFY(!mute.received.contains("POWR1"));
}

void tst_netport::settle_data()
{
  QTest::addColumn<bool>("closes");
  QTest::newRow("text, then the server closes") << true;
  QTest::newRow("text, and the server stays") << false;
}

void tst_netport::settle()
{
  // A raw connection is ready only once it has stayed up a moment: what the
  // server said before closing is its reason, and what it said while
  // staying is the line's.
  QFETCH(bool, closes);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
    QTcpSocket* s = server.nextPendingConnection();
    s->write("Port already\r\n in use\r\n");
    if (closes)
      s->disconnectFromHost();
  });
  NetworkPortControl c(loopback(PortUrl::Scheme::Tcp, server.serverPort()));
  configure(c);
  Notifications n(c);
  QList<bool> settled;
  QObject::connect(&c, &telvaro::serial::CommControl::OpenSettled, &c, [&](bool opened) { settled << opened; });
  QVERIFY(c.setPortOpen(true));
  QVERIFY(c.opening());
  QTRY_VERIFY(!c.opening());
  QCOMPARE(settled, QList<bool>{!closes});
  if (closes) {
    QVERIFY(c.hungUp());
    QCOMPARE(c.failure(), NetFailure::Closed);
    QCOMPARE(c.failureDetail(), QStringLiteral("Port already in use"));
    QCOMPARE(c.lineLostReason(), QStringLiteral("closed by the server: Port already in use"));
    QCOMPARE(c.inBufferCount(), 0);
    QVERIFY(n.events.isEmpty());
  } else {
    QCOMPARE(c.phase(), Phase::Ready);
    QTRY_VERIFY(n.events.contains(telvaro::serial::NotifyReceive));
    QCOMPARE(c.input(), QStringLiteral("Port already\r\n in use\r\n"));
  }
}

void tst_netport::socketFailureNamed_data()
{
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("noDescriptors");
  QTest::addColumn<QString>("says");
  QTest::newRow("broadcast address") << QStringLiteral("255.255.255.255") << false << QStringLiteral("unreachable");
  QTest::newRow("multicast address") << QStringLiteral("224.0.0.1") << false << QStringLiteral("unreachable");
  QTest::newRow("out of descriptors") << QStringLiteral("127.0.0.1") << true << QStringLiteral("Too many open files");
}

void tst_netport::socketFailureNamed()
{
  // The socket's own failure is told in the system's words, never hidden
  // behind "network error".
  QFETCH(QString, host);
  QFETCH(bool, noDescriptors);
  QFETCH(QString, says);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  NetworkPortControl c(PortUrl{PortUrl::Scheme::Tcp, host, server.serverPort()});
  configure(c);
  rlimit saved{};
  QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
  std::vector<int> fillers;
  if (noDescriptors) {
    // No descriptor above the highest one held now.
    int highest = 0;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot))
      highest = std::max(highest, name.toInt());
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    // and none free below it.
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
      fillers.push_back(fd);
  }
  // The socket is made once the event loop runs, under the same limit.
  (void)c.setPortOpen(true);
  QTRY_VERIFY_WITH_TIMEOUT(!c.opening(), 5000);
  for (const int fd : fillers)
    ::close(fd);
  if (noDescriptors)
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
  QVERIFY2(c.hungUp(), qPrintable(QStringLiteral("phase %1").arg(int(c.phase()))));
  const QString reason = c.failureText();
  QVERIFY2(!reason.isEmpty() && reason != telvaro::serial::describe(NetFailure::Error), qPrintable(reason));
  QVERIFY2(reason.contains(says), qPrintable(reason));
  QCOMPARE(c.lineLostReason(), reason);
}

void tst_netport::lineErrorsBecomeNotifications()
{
  ScriptedServer server(ScriptedServer::Greeting::Agree);
  NetworkPortControl c(server.url());
  configure(c);
  Notifications n(c);
  QVERIFY(c.setPortOpen(true));
  QTRY_COMPARE(c.phase(), Phase::Ready);
  server.send(serverSays(NotifyLineState, bytes({LineBreak | LineParity})) + QByteArrayLiteral("O") +
              serverSays(NotifyLineState, bytes({LineFraming | LineOverrun})) + QByteArrayLiteral("K\r"));
  QTRY_COMPARE(n.events.size(), 4 + n.events.count(telvaro::serial::NotifyReceive));
  n.events.removeAll(telvaro::serial::NotifyReceive);
  // Each kind once; reports that came in one read are told in the local
  // adapter's order.
  std::sort(n.events.begin(), n.events.end());
  QCOMPARE(n.events, (QList<int>{telvaro::serial::ErBreak, telvaro::serial::ErFrame, telvaro::serial::ErOverrun,
                                 telvaro::serial::ErParity}));
  QCOMPARE(c.input(), QStringLiteral("OK\r"));
  // Asked for in the first place: line errors, and no modem lines.
  QVERIFY(server.received.contains(bytes({IAC, SB, ComPort, SetLineStateMask, 0x1E, IAC, SE})));
  QVERIFY(server.received.contains(bytes({IAC, SB, ComPort, SetModemStateMask, 0, IAC, SE})));
}

void tst_netport::heldOutputIsDropped()
{
  ScriptedServer server(ScriptedServer::Greeting::Agree);
  NetworkPortControl c(server.url());
  configure(c);
  Notifications n(c);
  QVERIFY(c.setPortOpen(true));
  QTRY_COMPARE(c.phase(), Phase::Ready);

  // The server holds the line; what is written waits, and the link's discard
  // drops it here and asks the server to drop what it still holds.
  server.send(serverSays(FlowControlSuspend, {}));
  QTRY_VERIFY(c.telnet()->flowSuspended());
  QVERIFY(write(c, "POWR1   \r"));
  QTest::qWait(50);
  QVERIFY(!server.received.contains("POWR1"));
  c.clearOutBuffer();
  QTRY_VERIFY(server.received.contains(bytes({IAC, SB, ComPort, PurgeData, 2, IAC, SE})));

  server.send(serverSays(FlowControlResume, {}));
  QTRY_VERIFY(!c.telnet()->flowSuspended());
  QVERIFY(write(c, "MUTE1   \r"));
  QTRY_VERIFY(server.received.contains("MUTE1   \r"));
  QVERIFY(!server.received.contains("POWR1"));
  QTRY_COMPARE(n.events.count(telvaro::serial::NotifySend), 1);
  QCOMPARE(n.outputLost, 0);
}

void tst_netport::probeAnswersEveryPortAtOnce()
{
  Pty pty;
  QVERIFY(pty.valid());
  Ser2Net server(pty.slavePath());
  QVERIFY2(server.start(), qPrintable(server.diagnostics()));
  SilentListener silent;
  ScriptedServer refusing(ScriptedServer::Greeting::RefuseComPort);

  telvaro::serial::NetworkProbe probe;
  const int tcp = probe.add(server.tcpUrl());
  const int rfc2217 = probe.add(server.rfc2217Url());
  const int closed = probe.add(loopback(PortUrl::Scheme::Tcp, closedPort()));
  const int unanswered = probe.add(loopback(PortUrl::Scheme::Tcp, silent.port()));
  const int refused = probe.add(refusing.url());
  // All of them are under way before the first answer is asked for.
  QCOMPARE(probe.pending(), 5);
  probe.waitForAll();
  QCOMPARE(probe.pending(), 0);

  QVERIFY(probe.result(tcp).opens);
  QVERIFY(probe.result(rfc2217).opens);
  QCOMPARE(probe.result(closed).failure, NetFailure::Refused);
  QCOMPARE(probe.result(unanswered).failure, NetFailure::TimedOut);
  QCOMPARE(probe.result(refused).failure, NetFailure::NegotiationFailed);
  for (const int i : {closed, unanswered, refused})
    QVERIFY(!probe.result(i).opens);
  // Every connection is closed once it has answered.
  QVERIFY(server.waitUntilIdle());
}

void tst_netport::probedConnectionLostIsNotHandedOn()
{
  // The probe's connection is kept for the open it answers; the server
  // closes it (and its listener) before that open comes.
  Pty pty;
  QVERIFY(pty.valid());
  Ser2Net server(pty.slavePath());
  QVERIFY2(server.start(), qPrintable(server.diagnostics()));
  telvaro::serial::PortMap map;
  map.assign(2, server.rfc2217Url().toString());
  telvaro::serial::CommPorts comm(map);
  configure(comm);
  comm.probeNetworkPorts();
  QVERIFY(comm.setCommPort(2));
  QVERIFY(!comm.hungUp());
  QVERIFY(server.stop());
  QTRY_VERIFY(comm.hungUp());
  QSignalSpy settled(&comm, &telvaro::serial::CommControl::OpenSettled);
  QVERIFY(settled.isValid());
  // Not open as it stands: either refused now or a new connection that
  // fails; nothing reaches the line either way.
  if (comm.setPortOpen(true)) {
    QVERIFY(comm.opening());
    QTRY_COMPARE(settled.count(), 1);
    QCOMPARE(settled[0][0].toBool(), false);
  }
  QVERIFY(!comm.lineLostReason().isEmpty());
  QVERIFY(pty.read(64, 100).isEmpty());
}

void tst_netport::windowConnects_data()
{
  QTest::addColumn<Accepter>("accepter");
  QTest::newRow("tcp") << Accepter::Tcp;
  QTest::newRow("rfc2217") << Accepter::Rfc2217;
}

void tst_netport::windowConnects()
{
  QFETCH(Accepter, accepter);
  NetWindow w(accepter);
  QVERIFY2(w.open(), qPrintable(w.diagnostics()));
  // The scan listed the port and left it closed; startup sent nothing.
  QCOMPARE(w.ui->cmbCom->listCount(), 1);
  QVERIFY(!w.comm->portOpen());
  QVERIFY(w.sim.log().isEmpty());

  w.commitPort();
  QTRY_COMPARE(w.status(), kRunning);
  QVERIFY(w.sim.waitForLog(2));
  QCOMPARE(w.sim.log(), (QStringList{logLine("POWR1   ", "power on"), logLine("VOLM??  ", "volume is 20")}));
  QCOMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("20"));
  QCOMPARE(w.ui->txt_vol->text(), QStringLiteral("20"));

  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QVERIFY(w.sim.waitForLog(3));
  QCOMPARE(w.sim.log().value(2), logLine("MUTE1   ", "mute on"));
  // Running already before the click: wait for the answer, then for the
  // state it leads back to.
  QTRY_COMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("OK"));
  QTRY_COMPARE(w.form->linkMachine().LinkState(), telvaro::StateRunning);
  QVERIFY(w.dialogs.shown.isEmpty());
}

void tst_netport::windowAfterSer2NetStops()
{
  NetWindow w(Accepter::Rfc2217);
  QVERIFY2(w.open(), qPrintable(w.diagnostics()));
  w.commitPort();
  QTRY_COMPARE(w.status(), kRunning);
  QVERIFY(w.sim.waitForLog(2));

  // The device server goes away: the port hangs up and nothing is shown yet.
  QVERIFY(w.ser2net.stop());
  QTRY_VERIFY(w.comm->hungUp());
  QCOMPARE(w.status(), kRunning);
  QVERIFY(w.dialogs.shown.isEmpty());

  // The next command cannot go out: resends, then the no-reply dialog.
  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.shown.size(), 1, 12000);
  QVERIFY(w.dialogs.shown[0].text.startsWith(kNoReply));
  QTRY_COMPARE(w.status(), kFault);

  // Back at the same address, but not used until the port is committed.
  QVERIFY2(w.ser2net.start(), qPrintable(w.diagnostics()));
  QTest::mouseClick(w.ui->btn(0), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.shown.size(), 2, 12000);
  QCOMPARE(w.sim.log().size(), 2);

  QTRY_VERIFY(w.ui->btnSetup->isEnabled());
  w.commitPort();
  QTRY_COMPARE(w.status(), kRunning);
  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QVERIFY(w.sim.waitForLog(5));
  // The set stayed on all along.
  QCOMPARE(w.sim.log().mid(2), (QStringList{logLine("POWR1   ", "power on (unchanged)"),
                                            logLine("VOLM??  ", "volume is 20"), logLine("MUTE1   ", "mute on")}));
  QTRY_COMPARE(w.form->linkMachine().LinkState(), telvaro::StateRunning);
  QCOMPARE(w.dialogs.shown.size(), 2);
}

void tst_netport::windowServerGoneBeforeCommit_data()
{
  QTest::addColumn<Accepter>("accepter");
  QTest::addColumn<int>("number");
  QTest::addColumn<bool>("beforeScan");
  QTest::newRow("rfc2217, port 1") << Accepter::Rfc2217 << 1 << false;
  // The last port scanned keeps the probe's connection until the commit.
  QTest::newRow("rfc2217, port 16") << Accepter::Rfc2217 << 16 << false;
  QTest::newRow("tcp, port 16") << Accepter::Tcp << 16 << false;
  // Listed on the probe's answer, gone by the time the window scans.
  QTest::newRow("rfc2217, port 16, gone before the scan") << Accepter::Rfc2217 << 16 << true;
}

void tst_netport::windowServerGoneBeforeCommit()
{
  // The server answered the scan, then went away (its listener and every
  // connection) before the port is committed: as for a port that does not
  // open, the port dialog at once, nothing written, the link stopped; not
  // the cable dialog after four transmissions into nothing.
  QFETCH(Accepter, accepter);
  QFETCH(int, number);
  QFETCH(bool, beforeScan);
  NetWindow w(accepter, number);
  if (beforeScan)
    w.afterProbe = [&w] {
      QVERIFY(w.ser2net.stop());
      QTest::qWait(200);
    };
  QVERIFY2(w.open(), qPrintable(w.diagnostics()));
  QCOMPARE(w.ui->cmbCom->listCount(), 1);
  if (!beforeScan)
    QVERIFY(w.ser2net.stop());
  QTest::qWait(200);
  QElapsedTimer clock;
  clock.start();
  w.commitPort();
  QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.shown.size(), 1, 12000);
  QCOMPARE(CodeOfText(w.dialogs.shown[0].text), std::optional(telvaro::errors::MessageCode::PortRefused));
  QVERIFY2(clock.elapsed() < 2 * telvaro::serial::kConnectTimeout.count(),
           qPrintable(QString::number(clock.elapsed())));
  QTest::qWait(300);
  QCOMPARE(w.form->linkMachine().LinkState(), telvaro::StateStopped);
  QCOMPARE(w.ui->txtSendMsg->text(), QString());
  QVERIFY(w.sim.log().isEmpty());
  QCOMPARE(w.dialogs.shown.size(), 1);
}

void tst_netport::windowScanMeetsUnreachableServersTogether()
{
  // Port 1 behind ser2net; ports 2 to 16 at addresses that never complete a
  // connection. Each of those takes a connect time-out to give up on; the
  // scan waits for them together, not one after another.
  TvSim sim(QDir::temp().filePath(QStringLiteral("telvaro-netscan-%1").arg(::getpid())));
  QVERIFY(sim.start({QStringLiteral("--no-pacing")}));
  Ser2Net ser2net(sim.linkPath());
  QVERIFY2(ser2net.start(), qPrintable(ser2net.diagnostics()));
  std::vector<std::unique_ptr<SilentListener>> silent;
  telvaro::serial::PortMap map;
  map.assign(1, urlOf(ser2net, Accepter::Tcp).toString());
  for (int n = 2; n <= telvaro::serial::PortMap::kLast; ++n) {
    silent.push_back(std::make_unique<SilentListener>());
    QVERIFY(silent.back()->port() != 0);
    map.assign(n, QStringLiteral("tcp://127.0.0.1:%1").arg(silent.back()->port()));
  }
  DialogWatcher dialogs;
  telvaro::serial::CommPorts comm(map);
  QElapsedTimer clock;
  clock.start();
  comm.probeNetworkPorts();
  TestWindow window(comm, AsTheProgramRunsIt());
  telvaro::MainWindow& form = *window.form;
  const qint64 startup = clock.elapsed();
  // Fifteen time-outs one after another would take fifteen seconds.
  QVERIFY2(startup < 8 * telvaro::serial::kConnectTimeout.count(), qPrintable(QString::number(startup)));
  QCOMPARE(form.ui.cmbCom->listCount(), 1);
  QCOMPARE(form.ui.cmbCom->listText(0), QStringLiteral("COM 1"));
  // The window runs: the first ticks show the stopped link.
  QTRY_COMPARE(form.ui.lblSts->text(), kStopped);
  QVERIFY(dialogs.shown.isEmpty());
}

QTEST_MAIN(tst_netport)
#include "tst_netport.moc"
