// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Device servers that misbehave (support/HostileServer.h) against both
// programs: the window through its serial control and real link, and
// telvaroctl (and telvaro --list-ports) as a process. Each row checks the
// outcome (box and state, or status and message) and the bounds that matter:
// time against the 6.7 s of the resends, peak memory, lines printed, what
// the server was sent.

#include "CommPorts.h"
#include "MainWindow.h"
#include "NetworkPortControl.h"
#include "PortMap.h"
#include "support/Dialogs.h"
#include "support/DieWithParent.h"
#include "support/FakeWindow.h"
#include "support/HostileServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

using telvaro::serial::kConnectTimeout;
using B = HostileServer::Behaviour;
using Script = HostileServer::Script;

Q_DECLARE_METATYPE(HostileServer::Script)

namespace {

const QString kRunning = QStringLiteral(u"動作中");
const QString kStopped = QStringLiteral(u"停止中");

// The resends' 6.7 s: an outcome well before it did not wait for them.
constexpr qint64 kQuickMs = 3000;
// Peak memory of a run: telvaroctl needs some 20 MB; the floods below
// would take hundreds without their bounds.
constexpr qint64 kPeakKiB = 120 * 1024;
// AddressSanitizer's quarantine keeps freed memory, so memory bounds mean
// nothing under it (LeakSanitizer checks for leaks instead).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryChecked = false;
#else
constexpr bool kMemoryChecked = true;
#endif
// A flood big enough to show a memory bound; where none is checked, one
// that the slower sanitized client still reads through within the resends.
constexpr int kFloodBytes = kMemoryChecked ? 200 << 20 : 20 << 20;

qint64 statusKiB(const QString& path, const char* field)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

Script script(B behaviour, bool telnet, QByteArray text = {}, qint64 flood = 64 << 20, int hostileFrom = 1,
              int hostileCount = 0)
{
  return Script{behaviour, telnet, std::move(text), flood, hostileFrom, hostileCount};
}

// The window's startup makes two connections: the probe's, and the scan's
// open of the port. The commit's is the third.
constexpr int kCommitConnection = 3;

struct ProcessRun {
  int status = -1;
  bool crashed = true;
  qint64 ms = 0;
  qint64 peakKiB = -1;
  QString out;
  QString err;
};

// Runs a program of the build with an event loop turning (the server lives
// in it), and its peak memory read from /proc while it runs.
ProcessRun runProgram(const QString& name, const QStringList& args)
{
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QString::fromLatin1(var));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  dieWithParent(p);
  QElapsedTimer clock;
  clock.start();
  p.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QLatin1Char('/') + name, args);
  ProcessRun r;
  if (!p.waitForStarted())
    return r;
  const QString status = QStringLiteral("/proc/%1/status").arg(p.processId());
  QByteArray out;
  QByteArray err;
  while (p.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
    r.peakKiB = std::max(r.peakKiB, statusKiB(status, "VmHWM:"));
    // Read as it comes, so that a flood of lines cannot stall the child.
    out += p.readAllStandardOutput();
    err += p.readAllStandardError();
    QTest::qWait(5);
  }
  if (p.state() != QProcess::NotRunning) {
    killProcess(p, 30000);
    return r;
  }
  r.ms = clock.elapsed();
  r.crashed = p.exitStatus() != QProcess::NormalExit;
  r.status = p.exitCode();
  r.out = QString::fromUtf8(out + p.readAllStandardOutput());
  r.err = QString::fromUtf8(err + p.readAllStandardError());
  return r;
}

int lineCount(const QString& text)
{
  return static_cast<int>(text.count(QLatin1Char('\n')));
}

// The real window over port 1 on the server, scanned as the program scans
// (the probe's connection is the server's first), warning boxes recorded.
struct Rig {
  explicit Rig(const QString& url, bool realDialogs = false)
  {
    map.assign(1, url);
    comm = std::make_unique<telvaro::serial::CommPorts>(map);
    comm->probeNetworkPorts();
    WindowOptions options = AsTheProgramRunsIt();
    options.realDialogs = realDialogs;
    window = std::make_unique<TestWindow>(*comm, options);
    form = window->form.get();
    ui = window->ui;
    QObject::connect(ui->timer1ms, &telvaro::tk::Timer::Elapsed, form, [this] { ++ticks; });
    QObject::connect(ui->txtRcvMsg, &QLineEdit::textChanged, form, [this](const QString& t) { shown << t; });
  }
  void commit()
  {
    QTest::keyClick(ui->cmbCom, Qt::Key_Down);
    QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
  }
  [[nodiscard]] MessageCodes codes() const { return window->recorder.codes; }
  [[nodiscard]] telvaro::LinkStateValue state() const { return form->linkMachine().LinkState(); }

  telvaro::serial::PortMap map;
  std::unique_ptr<telvaro::serial::CommPorts> comm;
  std::unique_ptr<TestWindow> window;
  telvaro::MainWindow* form = nullptr;
  telvaro::MainControls* ui = nullptr;
  int ticks = 0;
  QStringList shown; // every text Rcv Message showed
};

// A server in a thread of its own, so that it floods as fast as the
// client takes it, not only when the window's event loop lets it.
class ServerThread : public QThread {
public:
  explicit ServerThread(Script script) : m_script(std::move(script))
  {
    start();
    m_ready.acquire();
  }
  ~ServerThread() override
  {
    quit();
    wait();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  [[nodiscard]] QString url() const { return m_url; }

protected:
  void run() override
  {
    HostileServer server(m_script);
    m_url = server.url();
    m_ready.release();
    exec();
  }

private:
  Script m_script;
  QString m_url;
  QSemaphore m_ready;
};

} // namespace

class tst_hostileservers : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void windowAtCommit_data();
  void windowAtCommit();
  void windowAfterCutReply();
  void ctl_data();
  void ctl();
  void listPorts_data();
  void listPorts();
  // Last: closing the window ends the program's event loop, as it does in
  // the program.
  void windowUnderStorm();
};

void tst_hostileservers::initTestCase()
{
  DialogWatcher::quietOffscreenWarnings();
}

void tst_hostileservers::windowAtCommit_data()
{
  // The startup's connections are answered as a good server would; the
  // commit's is not.
  QTest::addColumn<Script>("script");
  QTest::addColumn<bool>("goneAtCommit"); // nobody listens any more
  const auto at2 = [](B b, bool telnet, QByteArray text = {}) {
    return script(b, telnet, std::move(text), 0, kCommitConnection);
  };
  QTest::newRow("busy: port in use") << at2(B::RefuseWithText, false, "Port already in use\r\n") << false;
  QTest::newRow("busy: device in use") << at2(B::RefuseWithText, false, "Port's device already in use\r\n") << false;
  QTest::newRow("busy, rfc2217") << at2(B::RefuseWithText, true, "Port already in use\r\n") << false;
  QTest::newRow("reset") << at2(B::Reset, false) << false;
  QTest::newRow("no Telnet answer") << at2(B::Silent, true) << false;
  QTest::newRow("other line settings") << at2(B::OtherLineSettings, true) << false;
  QTest::newRow("refused") << script(B::Good, false) << true;
  QTest::newRow("refused, rfc2217") << script(B::Good, true) << true;
}

void tst_hostileservers::windowAtCommit()
{
  QFETCH(Script, script);
  QFETCH(bool, goneAtCommit);
  HostileServer server(script);
  QVERIFY(server.listening());
  Rig w(server.url());
  QCOMPARE(w.ui->cmbCom->listCount(), 1);
  if (goneAtCommit)
    server.stopListening();

  QElapsedTimer clock;
  clock.start();
  w.commit();
  const int ticksAtCommit = w.ticks;
  // Box 1 once the attempt has failed, at most the connect time-out later;
  // the window ticks meanwhile.
  QTRY_VERIFY_WITH_TIMEOUT(!w.codes().isEmpty(), 5000);
  const qint64 ms = clock.elapsed();
  QCOMPARE(w.codes(), MessageCodes{telvaro::errors::MessageCode::PortRefused});
  QVERIFY2(ms < kConnectTimeout.count() + 500, qPrintable(QString::number(ms)));
  // A loop that waited for the connection would tick once, when it is over;
  // one that went on ticks however loaded the machine is.
  QVERIFY2(w.ticks - ticksAtCommit >= 3, qPrintable(QStringLiteral("%1 ticks").arg(w.ticks - ticksAtCommit)));
  QCOMPARE(w.state(), telvaro::StateStopped);
  QTRY_COMPARE(w.ui->lblSts->text(), kStopped);
  // Nothing was written, and nothing follows: no resends, no second box.
  QTest::qWait(2 * telvaro::kReplyTimeoutMs);
  QVERIFY2(!server.frames().contains("POWR"), server.frames().constData());
  QCOMPARE(w.codes(), MessageCodes{telvaro::errors::MessageCode::PortRefused});
}

void tst_hostileservers::windowUnderStorm()
{
  // Line-state reports without end: the boxes come (one per kind at a
  // time), the set's OK still gets through, memory stays flat and a close
  // is honoured at once.
  ServerThread server(script(B::LineStateStorm, true, {}, 0));
  DialogWatcher dialogs;
  Rig w(server.url(), true);
  w.commit();
  QTRY_VERIFY_WITH_TIMEOUT(!dialogs.shown.isEmpty(), 5000);
  const qint64 before = statusKiB(QStringLiteral("/proc/self/status"), "VmRSS:");
  const int ticksBefore = w.ticks;
  QTest::qWait(2000);
  const qint64 after = statusKiB(QStringLiteral("/proc/self/status"), "VmRSS:");
  if (kMemoryChecked)
    QVERIFY2(after - before < 50 * 1024, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(before).arg(after)));
  // The 1 ms tick keeps coming: some 900 a second when idle, fewer on a
  // loaded machine or under the sanitizers, never none.
  QVERIFY2(w.ticks - ticksBefore > 40, qPrintable(QStringLiteral("%1 ticks in 2 s").arg(w.ticks - ticksBefore)));
  // Behind the reports queued before it, the OK takes a while to be read
  // under the sanitizers; it must come.
  QTRY_VERIFY2_WITH_TIMEOUT(w.shown.contains(QStringLiteral("OK")), qPrintable(w.shown.join(QLatin1Char('|'))), 10000);

  QElapsedTimer clock;
  clock.start();
  QMetaObject::invokeMethod(w.form, &QWidget::close, Qt::QueuedConnection);
  QTRY_VERIFY_WITH_TIMEOUT(!w.form->isVisible(), 5000);
  QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void tst_hostileservers::windowAfterCutReply()
{
  // The set's reply is cut by a hang-up; the port is committed again and
  // the next set answers "OK": that is what the window reads, not the rest
  // of the old reply in front of it.
  HostileServer server(script(B::CloseMidReply, false, "2", 0, kCommitConnection, 1));
  Rig w(server.url());
  QVERIFY2(w.ui->cmbCom->listCount() == 1, qPrintable(w.comm->probeFailure(1)));
  w.ui->rxTimer->setInterval(300); // the resends to the vanished line go quickly
  w.commit();
  QTRY_VERIFY2(server.connections() == kCommitConnection,
               qPrintable(QStringLiteral("%1 connections, boxes %2, state %3, %4")
                              .arg(server.connections())
                              .arg(w.codes().size())
                              .arg(w.state())
                              .arg(w.ui->cmbCom->listCount())));
  QTRY_VERIFY_WITH_TIMEOUT(!w.codes().isEmpty(), 10000);
  QVERIFY(w.comm->hungUp());
  w.shown.clear();
  QTRY_VERIFY(w.ui->btnSetup->isEnabled());
  w.commit();
  QTRY_VERIFY2(w.state() == telvaro::StateRunning,
               qPrintable(QStringLiteral("state %1, %2 connections, boxes %3, shown %4, frames %5")
                              .arg(w.state())
                              .arg(server.connections())
                              .arg(QString::number(static_cast<int>(w.codes().value(0))) + QLatin1Char('/') +
                                   QString::number(w.codes().size()))
                              .arg(w.shown.join(QLatin1Char('|')), QString::fromLatin1(server.frames()))));
  QCOMPARE(server.connections(), kCommitConnection + 1);
  QCOMPARE(w.shown.value(0), QStringLiteral("OK"));
  QVERIFY(!w.codes().contains(telvaro::errors::MessageCode::NegativeReply));
}

void tst_hostileservers::ctl_data()
{
  QTest::addColumn<Script>("script");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("message");
  QTest::addColumn<qint64>("maxMs");
  QTest::addColumn<int>("maxLines");           // lines printed, both streams
  QTest::addColumn<qint64>("maxSentToServer"); // bytes; 0 for no bound

  const QString closed = QStringLiteral("port does not open (closed by the server: %1)");
  QTest::newRow("busy: port in use") << script(B::RefuseWithText, false, "Port already in use\r\n") << 4
                                     << closed.arg(QStringLiteral("Port already in use")) << kQuickMs << 2 << 0LL;
  QTest::newRow("busy: device in use") << script(B::RefuseWithText, false, "Port's device already in use\r\n") << 4
                                       << closed.arg(QStringLiteral("Port's device already in use")) << kQuickMs << 2
                                       << 0LL;
  QTest::newRow("busy, rfc2217") << script(B::RefuseWithText, true, "Port already in use\r\n") << 4
                                 << closed.arg(QStringLiteral("Port already in use")) << kQuickMs << 2 << 0LL;
  QTest::newRow("reset") << script(B::Reset, false) << 4 << QStringLiteral("port does not open (closed by the server)")
                         << kQuickMs << 2 << 0LL;
  QTest::newRow("no Telnet answer") << script(B::Silent, true) << 4
                                    << QStringLiteral("port does not open (Telnet negotiation failed)") << kQuickMs << 2
                                    << 0LL;
  QTest::newRow("other line settings") << script(B::OtherLineSettings, true) << 4
                                       << QStringLiteral("port does not open (the server set the line to 19200 8E1)")
                                       << kQuickMs << 2 << 0LL;
  QTest::newRow("never reads") << script(B::NeverRead, true, {}, 0) << 4
                               << QStringLiteral("the server does not read what is sent to it") << kQuickMs << 2 << 0LL;
  // One answer to a request repeated thirty megabytes long.
  QTest::newRow("WILL ECHO flood") << script(B::WillEchoFlood, true, {}, 30 << 20) << 0
                                   << QStringLiteral("power on [POWR1]: OK") << 6000LL << 1 << 4096LL;
  // The line set-up is not sent again for every turn of the option.
  QTest::newRow("COM-PORT toggled") << script(B::ToggleComPort, true, {}, 50 << 20) << 4
                                    << QStringLiteral("Telnet negotiation failed") << kQuickMs << 2 << 4096LL;
  // Two hundred megabytes without a carriage return, then the OK: memory
  // stays flat while the unfinished reply keeps its latest characters.
  QTest::newRow("flood without CR") << script(B::FloodWithoutCr, false, {}, kFloodBytes) << 0
                                    << QStringLiteral("power on [POWR1]: ") << 10000LL << 1 << 0LL;
  QTest::newRow("flood without CR, rfc2217") << script(B::FloodWithoutCr, true, {}, kFloodBytes) << 0
                                             << QStringLiteral("power on [POWR1]: ") << 10000LL << 1 << 0LL;
  // Line-state reports without end: the OK still comes in time, and each
  // kind of error is printed once per command, with a count.
  QTest::newRow("line-state storm") << script(B::LineStateStorm, true, {}, 0) << 0
                                    << QStringLiteral("power on [POWR1]: OK") << kQuickMs << 5 << 0LL;
  QTest::newRow("line-state storm, 2 MB") << script(B::LineStateStorm, true, {}, 2 << 20) << 0
                                          << QStringLiteral("power on [POWR1]: OK") << kQuickMs << 5 << 0LL;
  // The line goes away in the middle of the reply: the server's close, at
  // once, not the cable after the resends.
  QTest::newRow("closes mid-reply") << script(B::CloseMidReply, false, "O") << 4
                                    << QStringLiteral("closed by the server") << kQuickMs << 2 << 0LL;
}

void tst_hostileservers::ctl()
{
  QFETCH(Script, script);
  QFETCH(int, status);
  QFETCH(QString, message);
  QFETCH(qint64, maxMs);
  QFETCH(int, maxLines);
  QFETCH(qint64, maxSentToServer);
  HostileServer server(script);
  QVERIFY(server.listening());
  const ProcessRun r = runProgram(QStringLiteral("telvaroctl"), {QStringLiteral("--port"), server.url(),
                                                                 QStringLiteral("power"), QStringLiteral("on")});
  const QString printed = r.out + r.err;
  const QString report = QStringLiteral("status %1, %2 ms, peak %3 KiB, %4 lines:\n%5")
                             .arg(r.status)
                             .arg(r.ms)
                             .arg(r.peakKiB)
                             .arg(lineCount(printed))
                             .arg(printed.left(2000));
  QVERIFY2(!r.crashed, qPrintable(report));
  QVERIFY2(r.status == status, qPrintable(report));
  QVERIFY2(printed.contains(message), qPrintable(report));
  QVERIFY2(r.ms < maxMs, qPrintable(report));
  QVERIFY2(lineCount(printed) <= maxLines, qPrintable(report));
  QVERIFY2(r.peakKiB > 0, qPrintable(report));
  if (kMemoryChecked)
    QVERIFY2(r.peakKiB < kPeakKiB, qPrintable(report));
  if (maxSentToServer > 0)
    QVERIFY2(server.receivedTotal() < maxSentToServer,
             qPrintable(QStringLiteral("%1 bytes sent to the server; ").arg(server.receivedTotal()) + report));
}

void tst_hostileservers::listPorts_data()
{
  QTest::addColumn<Script>("script");
  QTest::addColumn<QString>("says");
  QTest::newRow("busy") << script(B::RefuseWithText, false, "Port already in use\r\n")
                        << QStringLiteral("does not open: closed by the server: Port already in use");
  QTest::newRow("refusal with control characters")
      << script(B::RefuseWithText, false, "\x1b[2JBusy:\r\n\tcall\x07 back\r\n")
      << QStringLiteral("does not open: closed by the server: [2JBusy: call back");
  QTest::newRow("long refusal") << script(B::RefuseWithText, false, QByteArray(500, 'x') + "\r\n")
                                << QStringLiteral("does not open: closed by the server: %1...")
                                       .arg(QString(telvaro::serial::kServerTextLimit, u'x'));
  QTest::newRow("other line settings") << script(B::OtherLineSettings, true)
                                       << QStringLiteral("does not open: the server set the line to 19200 8E1");
  QTest::newRow("good") << script(B::Good, true) << QStringLiteral("opens");
}

void tst_hostileservers::listPorts()
{
  QFETCH(Script, script);
  QFETCH(QString, says);
  HostileServer server(script);
  QStringList args{QStringLiteral("--list-ports"), QStringLiteral("--com"), QStringLiteral("1=") + server.url()};
  for (int n = 2; n <= telvaro::serial::PortMap::kLast; ++n)
    args << QStringLiteral("--com") << QStringLiteral("%1=/nonexistent/telvaro-test-%1").arg(n);
  const ProcessRun r = runProgram(QStringLiteral("telvaro"), args);
  QVERIFY2(!r.crashed && r.status == 0, qPrintable(r.err));
  const QStringList lines = r.out.split(QLatin1Char('\n'));
  QVERIFY2(lines.value(0) == QStringLiteral("COM 1  ") + server.url().leftJustified(23) + QLatin1Char(' ') + says,
           qPrintable(r.out));
}

QTEST_MAIN(tst_hostileservers)
#include "tst_hostileservers.moc"
