// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Lines that misbehave the way real ones do, played by the test on a pty
// behind the real window and serial adapter: a device that chatters on its
// own, and a line whose output is stopped.

#include "MainWindow.h"
#include "SerialPortControl.h"
#include "WarningDialogs.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"
#include "support/Pty.h"

#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace telvaro;

namespace {

// The window with port 1 on the pty and real warning boxes, closed by a
// watcher. The reply time-out is shortened; nothing here depends on its length.
struct Rig {
  Pty pty;
  DialogWatcher dialogs;
  std::unique_ptr<telvaro::serial::SerialPortControl> comm;
  std::unique_ptr<TestWindow> window;
  MainWindow* form = nullptr;
  MainControls* ui = nullptr;

  Rig()
  {
    telvaro::serial::PortMap map;
    map.assign(1, pty.slavePath());
    comm = std::make_unique<telvaro::serial::SerialPortControl>(map);
    window = std::make_unique<TestWindow>(*comm, AsTheProgramRunsIt());
    form = window->form.get();
    ui = window->ui;
    ui->rxTimer->setInterval(300);
  }
  void commit()
  {
    QTest::keyClick(ui->cmbCom, Qt::Key_Down);
    QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
  }
  // Reads one frame and answers it.
  bool answer(const QByteArray& frame, const QByteArray& reply)
  {
    if (pty.read(static_cast<int>(frame.size())) != frame)
      return false;
    return pty.write(reply);
  }
  [[nodiscard]] MessageCodes codesShown() const
  {
    MessageCodes codes;
    for (const ShownBox& box : dialogs.shown)
      if (const auto code = CodeOfText(box.text))
        codes << *code;
    return codes;
  }
};

} // namespace

class tst_hostile : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { DialogWatcher::quietOffscreenWarnings(); }
  void stoppedOutputIsResentAndThenDiscarded();
  // Last: closing the window ends the program, after which no box can run
  // its own event loop in this process.
  void chatteringLineShowsOneBox();
};

void tst_hostile::chatteringLineShowsOneBox()
{
  // A console or a GPS receiver on the chosen port: a line every 200 ms,
  // never an answer.
  Rig rig;
  QTimer chatter;
  QObject::connect(&chatter, &QTimer::timeout, [&] { rig.pty.write("$GPGGA,120000,3541.1,N\r"); });
  chatter.start(200);
  rig.commit();
  QTRY_COMPARE(rig.dialogs.shown.size(), 1);
  QTest::qWait(1500); // seven more lines
  QCOMPARE(rig.codesShown(), MessageCodes{telvaro::errors::MessageCode::NegativeReply});
  QCOMPARE(rig.pty.readAvailable(), QByteArray("POWR1   \r")); // no resend, no read-back
  QCOMPARE(rig.form->linkMachine().LinkState(), StateStopped);
  QCOMPARE(rig.ui->txtRcvMsg->text(), QStringLiteral("$GPGGA,120000,3541.1,N"));
  QVERIFY(DialogWatcher::openBoxes().isEmpty());

  // The operator can close the window: the port is closed on the way.
  QVERIFY(rig.form->close());
  QVERIFY(!rig.comm->portOpen());
}

void tst_hostile::stoppedOutputIsResentAndThenDiscarded()
{
  Rig rig;
  rig.commit();
  QVERIFY(rig.answer("POWR1   \r", "OK\r"));
  QVERIFY(rig.answer("VOLM??  \r", "20\r"));
  QTRY_VERIFY(rig.form->linkMachine().LinkState() == StateRunning && rig.ui->btn(10)->isEnabled());

  // The line's output stops (a stuck adapter): the frame is queued and its
  // send completion never comes.
  const int slave = ::open(rig.pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  QVERIFY(slave >= 0);
  QCOMPARE(::tcflow(slave, TCOOFF), 0);
  QTest::mouseClick(rig.ui->btn(10), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(rig.codesShown(), MessageCodes{telvaro::errors::MessageCode::NoReply}, 5000);
  QTRY_COMPARE(rig.ui->lblSts->text(), QStringLiteral(u"異常受信"));
  QCOMPARE(rig.form->engine().resends(), 0); // three resends were made first

  // Output resumes: none of the four copies arrives late.
  QCOMPARE(::tcflow(slave, TCOON), 0);
  QCOMPARE(rig.pty.read(1, 500), QByteArray());

  // The line works again: the next command goes out alone and is answered.
  QTest::mouseClick(rig.ui->btn(11), Qt::LeftButton);
  QVERIFY(rig.answer("MUTE2   \r", "OK\r"));
  QTRY_COMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QCOMPARE(rig.pty.readAvailable(), QByteArray());
  ::close(slave);
}

QTEST_MAIN(tst_hostile)
#include "tst_hostile.moc"
