// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The serial port over a real pseudo-terminal: frames on the wire, port
// selection, notifications, exclusivity and a vanished device.

#include "CommPorts.h"
#include "LineSettings.h"
#include "MainWindow.h"
#include "SerialPortControl.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"
#include "support/Pty.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <termios.h>

using telvaro::CommandCells;
using telvaro::MainWindow;

namespace {

CommandCells cellsOf(const char* text)
{
  CommandCells cells;
  telvaro::SplitChars(cells, QString::fromLatin1(text));
  return cells;
}

// Descriptors of this process open on the device at `path`.
int openDescriptorsTo(const QString& path)
{
  int count = 0;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
    count += fd.symLinkTarget() == path ? 1 : 0;
  return count;
}

// Loaded, ticking, dialogs recorded, nothing committed.
const WindowOptions kLoaded{.usablePorts = {}, .committedPort = 0, .tickByHand = false};

// A window whose port 1 is the pty and port 2 a device that does not exist.
struct Rig {
  Pty pty;
  telvaro::serial::PortMap map;
  std::unique_ptr<telvaro::serial::SerialPortControl> comm;
  std::unique_ptr<TestWindow> window;
  MainWindow* form = nullptr;

  Rig()
  {
    map.assign(1, pty.slavePath());
    map.assign(2, QStringLiteral("/nonexistent/tty"));
    open();
  }
  // A new window and serial control over the map as it is now.
  void open()
  {
    window.reset();
    comm = std::make_unique<telvaro::serial::SerialPortControl>(map);
    window = std::make_unique<TestWindow>(*comm, kLoaded);
    form = window->form.get();
  }
};

} // namespace

class tst_serialport : public QObject {
  Q_OBJECT

private slots:
  void frameIsNineBytes();
  void frameLeavesWithoutTheEventLoop_data();
  void frameLeavesWithoutTheEventLoop();
  void emptyCellsSendALoneCarriageReturn();
  void resendRepeatsTheFrame();
  void unopenablePortWritesNothing();
  void selectPort_data();
  void selectPort();
  void notificationsArriveQueued();
  void notificationsOfManyLinesKeepTheirOrder();
  void nothingIsNotifiedBeforeTheLineIsConfigured();
  void heldPortIsNotListed();
  void linkAndTargetShareOneLock();
  void vanishedDeviceStaysUnusableUntilCommitted();
  void breaksAreNotReadAsCharacters();
  void lineSettings_data();
  void lineSettings();
};

void tst_serialport::frameIsNineBytes()
{
  Rig rig;
  QVERIFY(rig.pty.valid());
  QVERIFY(rig.form->serialLink().SelectPort(1));
  QVERIFY(!rig.comm->portOpen());
  QVERIFY(rig.form->serialLink().SendFrame(cellsOf("MUTE1   ")));
  QVERIFY(rig.comm->portOpen());
  QCOMPARE(rig.pty.read(9), QByteArray("MUTE1   \r"));
  QCOMPARE(rig.form->ui.txtSendMsg->text(), QStringLiteral("MUTE1   "));
  QCOMPARE(rig.form->engine().lastWritten(), cellsOf("MUTE1   "));
  QVERIFY(!rig.form->serialLink().TxActive());
}

void tst_serialport::frameLeavesWithoutTheEventLoop_data()
{
  QTest::addColumn<bool>("throughPortMap"); // the program's control for the sixteen numbers
  QTest::newRow("serial control") << false;
  QTest::newRow("port map's control") << true;
}

void tst_serialport::frameLeavesWithoutTheEventLoop()
{
  // The frame is on the line once SendFrame returns, before the event loop
  // runs again (it would first run the repaints that a click has caused).
  QFETCH(bool, throughPortMap);
  Pty pty;
  telvaro::serial::PortMap map;
  map.assign(1, pty.slavePath());
  std::unique_ptr<telvaro::serial::CommControl> comm;
  if (throughPortMap)
    comm = std::make_unique<telvaro::serial::CommPorts>(map);
  else
    comm = std::make_unique<telvaro::serial::SerialPortControl>(map);
  TestWindow window(*comm, kLoaded);
  MainWindow& form = *window.form;
  QVERIFY(form.serialLink().SelectPort(1));
  QVERIFY(form.serialLink().SendFrame(cellsOf("MUTE1   ")));
  // Waiting in poll(2) only: no Qt event is processed here.
  QByteArray got;
  for (int waited = 0; got.size() < 9 && waited < 2000; waited += 10) {
    pollfd p{pty.masterFd(), POLLIN, 0};
    (void)::poll(&p, 1, 10);
    got += pty.readAvailable();
  }
  QCOMPARE(got, QByteArray("MUTE1   \r"));
}

void tst_serialport::emptyCellsSendALoneCarriageReturn()
{
  Rig rig;
  QVERIFY(rig.form->serialLink().SelectPort(1));
  // What LastCommand holds before the first frame.
  QVERIFY(rig.form->serialLink().SendFrame(rig.form->engine().lastWritten()));
  QCOMPARE(rig.pty.read(1), QByteArray("\r"));
  QCOMPARE(rig.form->ui.txtSendMsg->text(), QString());
  QCOMPARE(rig.form->engine().lastWritten(), CommandCells{});
}

void tst_serialport::resendRepeatsTheFrame()
{
  Rig rig;
  QVERIFY(rig.form->serialLink().SelectPort(1));
  rig.form->commands().SendCommand(4);
  rig.form->commands().SendCommand(telvaro::CmdResend);
  QCOMPARE(rig.pty.read(18), QByteArray("CHUP    \rCHUP    \r"));
  QCOMPARE(rig.form->ui.txtSendMsg->text(), QStringLiteral("CHUP    "));
  QCOMPARE(rig.form->engine().lastWritten(), cellsOf("CHUP    "));
}

void tst_serialport::unopenablePortWritesNothing()
{
  Rig rig;
  QVERIFY(rig.form->serialLink().SelectPort(1));
  rig.form->commands().SendCommand(10);
  QCOMPARE(rig.pty.read(9), QByteArray("MUTE1   \r"));

  QVERIFY(rig.form->serialLink().SelectPort(2));
  QVERIFY(!rig.form->serialLink().SendFrame(cellsOf("MUTE2   ")));
  QVERIFY(!rig.comm->portOpen());
  QCOMPARE(rig.form->ui.txtSendMsg->text(), QStringLiteral("MUTE1   "));
  QCOMPARE(rig.form->engine().lastWritten(), cellsOf("MUTE1   "));
  QVERIFY(!rig.form->serialLink().TxActive());
  // A resend still sends the frame before the failed one, once the port is back.
  QVERIFY(rig.form->serialLink().SelectPort(1));
  rig.form->commands().SendCommand(telvaro::CmdResend);
  QCOMPARE(rig.pty.read(9), QByteArray("MUTE1   \r"));
}

void tst_serialport::selectPort_data()
{
  QTest::addColumn<int>("number");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<int>("numberAfter");
  QTest::newRow("0") << 0 << false << 5;
  QTest::newRow("17") << 17 << false << 5;
  QTest::newRow("-1") << -1 << false << 5;
  QTest::newRow("1") << 1 << true << 1;
  QTest::newRow("16") << 16 << true << 16;
}

void tst_serialport::selectPort()
{
  QFETCH(int, number);
  QFETCH(bool, accepted);
  QFETCH(int, numberAfter);
  Rig rig;
  rig.map.assign(5, rig.pty.slavePath());
  telvaro::serial::SerialPortControl comm(rig.map);
  TestWindow window(comm, kLoaded);
  MainWindow& form = *window.form;
  QVERIFY(form.serialLink().SelectPort(5));
  QVERIFY(form.serialLink().SendFrame(cellsOf("ITVD    ")));
  QVERIFY(comm.portOpen());

  QCOMPARE(form.serialLink().SelectPort(static_cast<std::int16_t>(number)), accepted);
  QVERIFY(!comm.portOpen());
  QCOMPARE(comm.commPort(), numberAfter);
}

// The startup scan opens ports before the window configures the line: what
// a probed device sends then raises no event the link would act on.
void tst_serialport::nothingIsNotifiedBeforeTheLineIsConfigured()
{
  Pty pty;
  telvaro::serial::PortMap map;
  map.assign(1, pty.slavePath());
  telvaro::serial::SerialPortControl comm(map);
  QList<int> events;
  connect(&comm, &telvaro::serial::CommControl::OnComm, this, [&] { events << comm.commEvent(); });
  QVERIFY(comm.setCommPort(1) && comm.setPortOpen(true));
  QVERIFY(comm.output(QStringLiteral("A")));
  QCOMPARE(pty.read(1), QByteArray("A"));
  QVERIFY(pty.write(QByteArray("OK\r")));
  QTRY_COMPARE(comm.inBufferCount(), 3);
  QTest::qWait(50); // queued notifications would be delivered by now
  QVERIFY(events.isEmpty());

  // Configured while open: the next arrival is announced.
  QVERIFY(comm.configure(telvaro::serial::LineSettings{}));
  QVERIFY(pty.write(QByteArray("X")));
  QTRY_VERIFY(events.contains(telvaro::serial::NotifyReceive));
  QCOMPARE(comm.input(), QStringLiteral("OK\rX"));
}

void tst_serialport::notificationsArriveQueued()
{
  Pty pty;
  telvaro::serial::PortMap map;
  map.assign(1, pty.slavePath());
  telvaro::serial::SerialPortControl comm(map);
  QVERIFY(comm.configure(telvaro::serial::LineSettings{}));
  QList<int> events;
  connect(&comm, &telvaro::serial::CommControl::OnComm, this, [&] { events << comm.commEvent(); });
  QVERIFY(comm.setCommPort(1));
  QVERIFY(comm.setPortOpen(true));
  QVERIFY(!comm.setCommPort(2)); // the number is fixed while open

  QVERIFY(comm.output(QStringLiteral("ACHA    \r")));
  QVERIFY(events.isEmpty()); // never inside the write
  QCOMPARE(pty.read(9), QByteArray("ACHA    \r"));
  QTRY_VERIFY(events.contains(telvaro::serial::NotifySend));

  events.clear();
  QVERIFY(pty.write(QByteArray("OK\r")));
  QTRY_VERIFY(events.contains(telvaro::serial::NotifyReceive));
  QTRY_COMPARE(comm.inBufferCount(), 3);
  QCOMPARE(comm.input(), QStringLiteral("OK\r"));
  QCOMPARE(comm.inBufferCount(), 0);

  // Bytes and characters are one to one, all 256 of them.
  QByteArray all;
  for (int b = 0; b < 256; ++b)
    all.append(static_cast<char>(b));
  QVERIFY(pty.write(all));
  QString got;
  QTRY_VERIFY((got += comm.input()).size() >= 256);
  QCOMPARE(got.size(), 256);
  for (int b = 0; b < 256; ++b)
    QCOMPARE(got[b].unicode(), ushort(b));
}

// The lines of one thread share one posted event a turn of the loop: their
// notifications still come in the order posted, and one whose handler runs
// a nested loop (a warning box) has the others delivered inside it, as the
// event queue itself would.
void tst_serialport::notificationsOfManyLinesKeepTheirOrder()
{
  Pty a;
  Pty b;
  telvaro::serial::PortMap map;
  map.assign(1, a.slavePath());
  map.assign(2, b.slavePath());
  telvaro::serial::SerialPortControl first(map);
  telvaro::serial::SerialPortControl second(map);
  for (auto [comm, number] : {std::pair{&first, 1}, std::pair{&second, 2}}) {
    QVERIFY(comm->configure(telvaro::serial::LineSettings{}));
    QVERIFY(comm->setCommPort(number) && comm->setPortOpen(true));
  }
  QStringList seen;
  bool insideTheBox = false;
  connect(&second, &telvaro::serial::CommControl::OnComm, this, [&] {
    if (second.commEvent() == telvaro::serial::NotifySend)
      seen << QStringLiteral("second");
  });
  connect(&first, &telvaro::serial::CommControl::OnComm, this, [&] {
    if (first.commEvent() != telvaro::serial::NotifySend)
      return;
    seen << QStringLiteral("first");
    QEventLoop box;
    QTimer::singleShot(2000, &box, &QEventLoop::quit);
    connect(&second, &telvaro::serial::CommControl::OnComm, &box, [&] {
      insideTheBox = true;
      box.quit();
    });
    box.exec();
  });

  QVERIFY(first.output(QStringLiteral("POWR1   \r")));
  first.flushOutput();
  QVERIFY(second.output(QStringLiteral("POWR1   \r")));
  second.flushOutput();
  QVERIFY(seen.isEmpty()); // never inside the write
  QTRY_COMPARE(seen, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
  QVERIFY(insideTheBox);
  QCOMPARE(a.read(9), QByteArray("POWR1   \r"));
  QCOMPARE(b.read(9), QByteArray("POWR1   \r"));
}

void tst_serialport::heldPortIsNotListed()
{
  Pty a;
  Pty b;
  telvaro::serial::PortMap map;
  map.assign(3, a.slavePath());
  map.assign(5, b.slavePath());
  // Another program has port 3.
  telvaro::serial::SerialPortControl other(map);
  QVERIFY(other.setCommPort(3));
  QVERIFY(other.setPortOpen(true));

  telvaro::serial::SerialPortControl comm(map);
  TestWindow window(comm, kLoaded);
  MainWindow& form = *window.form;
  QCOMPARE(form.ui.cmbCom->listCount(), 1);
  QCOMPARE(form.ui.cmbCom->listText(0), QStringLiteral("COM 5"));
  QVERIFY(!comm.portOpen());
}

void tst_serialport::linkAndTargetShareOneLock()
{
  Pty pty;
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("tv"));
  QVERIFY(QFile::link(pty.slavePath(), link));
  telvaro::serial::PortMap map;
  map.assign(1, pty.slavePath());
  map.assign(2, link);
  telvaro::serial::SerialPortControl first(map);
  telvaro::serial::SerialPortControl second(map);
  QCOMPARE(first.devicePath(2), first.devicePath(1));
  QVERIFY(first.setCommPort(1) && first.setPortOpen(true));
  QVERIFY(second.setCommPort(2));
  QVERIFY(!second.setPortOpen(true));
  QVERIFY(first.setPortOpen(false));
  QVERIFY(second.setPortOpen(true));
}

void tst_serialport::vanishedDeviceStaysUnusableUntilCommitted()
{
  // Port 3 reaches the pty through a link the test owns: the freed pty
  // number may be handed to another program at once, and the link is how a
  // different device turns up at the same path.
  Rig rig;
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("tv"));
  QVERIFY(QFile::link(rig.pty.slavePath(), link));
  rig.map.assign(3, link);
  rig.open();
  QVERIFY(rig.form->serialLink().SelectPort(3));
  rig.form->commands().SendCommand(0);
  QCOMPARE(rig.pty.read(9), QByteArray("POWR1   \r"));

  rig.pty.closeMaster();
  QTRY_VERIFY(rig.comm->hungUp());
  QTest::qWait(100);
  QCOMPARE(rig.comm->faultsHandled(), 1); // closed once, no spin
  QVERIFY(rig.comm->portOpen());          // in name only
  QCOMPARE(openDescriptorsTo(rig.pty.slavePath()), 0);

  // Another device at the same path is not the television.
  Pty other;
  QVERIFY(QFile::remove(link) && QFile::link(other.slavePath(), link));
  // The port is open in name, so this is a write that fails: the box shows
  // what went out, which is nothing.
  QVERIFY(!rig.form->serialLink().SendFrame(cellsOf("POWR0   ")));
  QCOMPARE(rig.form->ui.txtSendMsg->text(), QString());
  QCOMPARE(rig.form->engine().lastWritten(), cellsOf("POWR1   "));
  QCOMPARE(other.read(1, 200), QByteArray());
  QVERIFY(rig.window->recorder.codes.isEmpty());
  QVERIFY(!rig.comm->setCommPort(2)); // still open in name

  // Committing the port again lets the next frame open the path.
  QVERIFY(rig.form->serialLink().SelectPort(3));
  QVERIFY(!rig.comm->portOpen() && !rig.comm->hungUp());
  QVERIFY(rig.form->serialLink().SendFrame(cellsOf("POWR0   ")));
  QCOMPARE(other.read(9), QByteArray("POWR0   \r"));
}

void tst_serialport::breaksAreNotReadAsCharacters()
{
  // A break would put a 0 byte into the input; the line ignores it (the
  // kernel still counts it for the break notification).
  Rig rig;
  QVERIFY(rig.form->serialLink().SelectPort(1));
  QVERIFY(rig.form->serialLink().PortControl(telvaro::PortOpen));
  termios t{};
  QCOMPARE(::tcgetattr(rig.pty.masterFd(), &t), 0); // the slave's settings
  QVERIFY(t.c_iflag & IGNBRK);
  QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
  QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
}

void tst_serialport::lineSettings_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<int>("baud");
  QTest::addColumn<QChar>("parity");
  QTest::addColumn<int>("dataBits");
  QTest::addColumn<int>("stopBits10");
  QTest::newRow("9600,N,8,1") << QStringLiteral("9600,N,8,1") << true << 9600 << QChar(u'N') << 8 << 10;
  QTest::newRow("19200,e,7,2") << QStringLiteral("19200,e,7,2") << true << 19200 << QChar(u'E') << 7 << 20;
  QTest::newRow("1200,O,5,1.5") << QStringLiteral("1200,O,5,1.5") << true << 1200 << QChar(u'O') << 5 << 15;
  QTest::newRow("missing field") << QStringLiteral("9600,N,8") << false << 0 << QChar() << 0 << 0;
  QTest::newRow("bad parity") << QStringLiteral("9600,X,8,1") << false << 0 << QChar() << 0 << 0;
  QTest::newRow("nine data bits") << QStringLiteral("9600,N,9,1") << false << 0 << QChar() << 0 << 0;
  QTest::newRow("zero baud") << QStringLiteral("0,N,8,1") << false << 0 << QChar() << 0 << 0;
  QTest::newRow("empty") << QString() << false << 0 << QChar() << 0 << 0;
}

void tst_serialport::lineSettings()
{
  QFETCH(QString, text);
  QFETCH(bool, valid);
  const auto parsed = telvaro::serial::LineSettings::parse(text);
  QCOMPARE(parsed.has_value(), valid);
  if (!valid)
    return;
  QFETCH(int, baud);
  QFETCH(QChar, parity);
  QFETCH(int, dataBits);
  QFETCH(int, stopBits10);
  QCOMPARE(parsed->baud, baud);
  QCOMPARE(QChar(QLatin1Char(parsed->parity)), parity);
  QCOMPARE(parsed->dataBits, dataBits);
  QCOMPARE(parsed->stopBits10, stopBits10);
}

QTEST_MAIN(tst_serialport)
#include "tst_serialport.moc"
