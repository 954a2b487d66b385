// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// One table of line faults, each met by the whole program against the
// simulated television: the real window, the real serial adapter, real
// timers and real warning boxes (closed by a watcher).
//
// Every row goes the same way: connect to a willing set, measure what the
// idle program costs, bring on the fault (the set changes its behaviour
// while it runs, goes away, or the port is taken), do what the operator
// does, wait for the state and the boxes the link rules lead to, check that
// the program has gone back to its idle cost (a port error that Qt reports
// again and again would spin a core), then put a willing set back on the
// same link and drive it normally. The reply time-out is shortened except in
// the one row that checks the real one.

#include "MainWindow.h"
#include "SerialPortControl.h"
#include "WarningDialogs.h"
#include "support/Dialogs.h"
#include "support/SimWindow.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

#include <ctime>
#include <memory>

using namespace telvaro;
using errors::MessageCode;

namespace {

const QString kUnpaced = QStringLiteral("--no-pacing");

enum class Fault {
  Live,           // the set takes on the row's options while it runs
  HangUpMidReply, // the set goes away while its reply is still on the line
  HeldAtCommit,   // the set is replaced, and another program takes the port first
  LineErrorBurst, // the serial adapter reports a run of line errors
};

// What the operator does once the fault is there.
enum class Action { PowerOn, None, Commit };

// Short enough that four transmissions take a second, long enough for a
// loaded machine to answer well within it.
constexpr int kShortReplyMs = 250;

// The serial adapter, with a way in for line errors: a pty has no line
// counters, so the test raises the notifications the counters would.
class InjectingPort : public telvaro::serial::SerialPortControl {
public:
  using telvaro::serial::SerialPortControl::SerialPortControl;
  void inject(int eventNumber) { raiseComm(eventNumber); }
};

// A spin detector, not a speed test: the bound is relative to the idle cost
// measured in the same run, and half a core is far above either.
constexpr int kCpuWindowMs = 600;

double cpuSeconds()
{
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time the whole process used while its event loop ran for `ms`.
double cpuDuring(int ms)
{
  const double start = cpuSeconds();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return cpuSeconds() - start;
}

// Running, and the operator can see it: the panel follows one tick after
// the step that changed the state.
bool connected(const SimWindow& w)
{
  return w.form->linkMachine().LinkState() == StateRunning && w.ui->btn(10)->isEnabled();
}

// A box of another text stands as a number that is no code, so that it
// matches no expected list.
MessageCodes codesShown(const DialogWatcher& dialogs)
{
  MessageCodes codes;
  for (const ShownBox& box : dialogs.shown)
    codes << CodeOfText(box.text).value_or(static_cast<MessageCode>(-1));
  return codes;
}

QString logLine(const char* frame, const char* outcome)
{
  return QString::fromLatin1(frame) + QStringLiteral(" -> ") + QString::fromLatin1(outcome);
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(telvaro::LinkStateValue)

class tst_faults : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { DialogWatcher::quietOffscreenWarnings(); }
  void faultMatrix_data();
  void faultMatrix();

private:
  // The simulator's link as port 1 and nothing else mapped, as SimWindow
  // does, but with the injecting adapter.
  static bool open(SimWindow& w, const QStringList& simOptions);
};

bool tst_faults::open(SimWindow& w, const QStringList& simOptions)
{
  if (!w.dir.isValid() || !w.sim.start(simOptions))
    return false;
  telvaro::serial::PortMap map;
  map.assign(1, w.sim.linkPath());
  w.comm = std::make_unique<InjectingPort>(map);
  w.window = std::make_unique<TestWindow>(*w.comm, AsTheProgramRunsIt());
  w.form = w.window->form.get();
  w.ui = w.window->ui;
  return w.ui->cmbCom->listCount() == 1;
}

void tst_faults::faultMatrix_data()
{
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<Action>("action");
  QTest::addColumn<MessageCodes>("dialogs"); // message codes in the order shown
  QTest::addColumn<LinkStateValue>("state");
  QTest::addColumn<QStringList>("simLog"); // what the faulty set received
  QTest::addColumn<QString>("shown");      // txtRcvMsg afterwards, as a pattern
  QTest::addColumn<int>("settleMs");       // for replies that come late
  QTest::addColumn<bool>("realTime");      // the real 1667 ms reply time-out

  // The set is on already: the connect powered it on.
  const QString on = logLine("POWR1   ", "power on (unchanged)");
  const QString noisy = QStringLiteral("^[!-~]{%1}$");
  const QString silent = logLine("POWR1   ", "no answer (silent)");

  // Four transmissions, one reply period apart, then the no-reply box.
  QTest::newRow("silent") << Fault::Live << QStringList{QStringLiteral("--silent")} << Action::PowerOn
                          << MessageCodes{MessageCode::NoReply} << StateFault << QStringList(4, silent)
                          << QStringLiteral("^20$") << 0 << false;
  // The same while connecting, on the real time-out: the box that also
  // suspects the port, and the link stays stopped.
  QTest::newRow("silent while connecting, real time")
      << Fault::Live << QStringList{QStringLiteral("--silent")} << Action::Commit
      << MessageCodes{MessageCode::NoReplyConnecting} << StateStopped << QStringList(4, silent)
      << QStringLiteral("^20$") << 0 << true;
  QTest::newRow("every command refused") << Fault::Live << QStringList{QStringLiteral("--err"), QStringLiteral("1")}
                                         << Action::PowerOn << MessageCodes{MessageCode::NegativeReply} << StateFault
                                         << QStringList{logLine("POWR1   ", "ERR (injected)")}
                                         << QStringLiteral("^ERR$") << 0 << false;
  // Refused while connecting: the same box, nothing resent, still stopped.
  QTest::newRow("refused while connecting")
      << Fault::Live << QStringList{QStringLiteral("--err"), QStringLiteral("1")} << Action::Commit
      << MessageCodes{MessageCode::NegativeReply} << StateStopped << QStringList{logLine("POWR1   ", "ERR (injected)")}
      << QStringLiteral("^ERR$") << 0 << false;
  // Seed 1 drops the first two commands and lets the third through: the
  // second resend is answered and the link runs on without a box.
  QTest::newRow("dropped twice, then answered")
      << Fault::Live
      << QStringList{QStringLiteral("--drop"), QStringLiteral("0.3"), QStringLiteral("--seed"), QStringLiteral("1")}
      << Action::PowerOn << MessageCodes{} << StateRunning
      << QStringList{logLine("POWR1   ", "no answer (dropped)"), logLine("POWR1   ", "no answer (dropped)"), on}
      << QStringLiteral("^OK$") << 0 << false;
  // Replies later than the time-out: the command is resent once, the first
  // reply still ends the wait, and the resend's reply, later still, finds
  // the link running and is dropped.
  QTest::newRow("replies later than the time-out")
      << Fault::Live << QStringList{QStringLiteral("--delay"), QString::number(kShortReplyMs * 3 / 2)}
      << Action::PowerOn << MessageCodes{} << StateRunning << QStringList{on, on} << QStringLiteral("^OK$")
      << 2 * kShortReplyMs << false;
  QTest::newRow("replies one byte at a time")
      << Fault::Live << QStringList{QStringLiteral("--split")} << Action::PowerOn << MessageCodes{} << StateRunning
      << QStringList{on} << QStringLiteral("^OK$") << 0 << false;
  // The ending decides, so the noise is the payload shown.
  QTest::newRow("noise before each reply")
      << Fault::Live << QStringList{QStringLiteral("--noise"), QStringLiteral("8")} << Action::PowerOn << MessageCodes{}
      << StateRunning << QStringList{on} << noisy.arg(8) << 0 << false;
  // 3000 characters and "OK": while unfinished, the reply keeps only its
  // last 1024 characters; the read that completes it is kept whole.
  QTest::newRow("noise beyond the receive limit")
      << Fault::Live << QStringList{QStringLiteral("--noise"), QStringLiteral("3000")} << Action::PowerOn
      << MessageCodes{} << StateRunning << QStringList{on} << noisy.arg(QStringLiteral("1021,3000")) << 0 << false;
  // The set answers, one slow byte after another, and is gone before the
  // carriage return. The resends cannot be written and the box follows.
  QTest::newRow("hang-up in the middle of a reply")
      << Fault::HangUpMidReply
      << QStringList{QStringLiteral("--split"), QStringLiteral("--noise"), QStringLiteral("300")} << Action::PowerOn
      << MessageCodes{MessageCode::NoReply} << StateFault << QStringList{on} << QStringLiteral("^20$") << 0 << false;
  QTest::newRow("line closed before the reply")
      << Fault::Live << QStringList{QStringLiteral("--silent"), QStringLiteral("--hangup-after"), QStringLiteral("1")}
      << Action::PowerOn << MessageCodes{MessageCode::NoReply} << StateFault << QStringList{silent}
      << QStringLiteral("^20$") << 0 << false;
  // The reply is read, then the line is gone: nothing shows it until the
  // next command (in the recovery below, which a set at the same path does
  // not receive until the port is committed again).
  QTest::newRow("line closed after the reply")
      << Fault::Live << QStringList{QStringLiteral("--hangup-after"), QStringLiteral("1")} << Action::PowerOn
      << MessageCodes{} << StateRunning << QStringList{on} << QStringLiteral("^OK$") << 0 << false;
  // Nothing can be written while connecting: the port box at once, nothing
  // sent, and the link stays stopped.
  QTest::newRow("port held by another program at commit")
      << Fault::HeldAtCommit << QStringList{kUnpaced} << Action::Commit << MessageCodes{MessageCode::PortRefused}
      << StateStopped << QStringList{} << QStringLiteral("^20$") << 0 << false;
  // Every line error shows its box and leaves the link alone.
  QTest::newRow("burst of line errors") << Fault::LineErrorBurst << QStringList{} << Action::None
                                        << MessageCodes{MessageCode::Break,         MessageCode::CtsTimeout,
                                                        MessageCode::DsrTimeout,    MessageCode::Framing,
                                                        MessageCode::Overrun,       MessageCode::CdTimeout,
                                                        MessageCode::RxOverflow,    MessageCode::Parity,
                                                        MessageCode::TxFull,        MessageCode::Dcb,
                                                        MessageCode::OtherLineError}
                                        << StateRunning << QStringList{} << QStringLiteral("^20$") << 0 << false;
}

void tst_faults::faultMatrix()
{
  QFETCH(Fault, fault);
  QFETCH(QStringList, options);
  QFETCH(Action, action);
  QFETCH(MessageCodes, dialogs);
  QFETCH(LinkStateValue, state);
  QFETCH(QStringList, simLog);
  QFETCH(QString, shown);
  QFETCH(int, settleMs);
  QFETCH(bool, realTime);

  SimWindow w;
  QVERIFY2(open(w, {kUnpaced}), qPrintable(w.sim.diagnostics()));
  auto* port = static_cast<InjectingPort*>(w.comm.get());
  if (!realTime)
    w.ui->rxTimer->setInterval(kShortReplyMs);
  w.commitPort();
  QTRY_VERIFY(connected(w));
  QCOMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("20"));
  const double idle = cpuDuring(kCpuWindowMs);

  // Boxes of one message code never stand over each other.
  int sameCodeTwice = 0;
  qsizetype mostOpen = 0;
  w.dialogs.afterOpen = [&](QMessageBox* box) {
    const QList<QMessageBox*> open = DialogWatcher::openBoxes();
    mostOpen = std::max(mostOpen, open.size());
    int same = 0;
    for (QMessageBox* other : open)
      same += other->property("classicText") == box->property("classicText") ? 1 : 0;
    sameCodeTwice += same > 1 ? 1 : 0;
  };

  // The fault.
  qsizetype logStart = w.sim.log().size();
  const int hangUps = port->faultsHandled();
  std::unique_ptr<telvaro::serial::SerialPortControl> holder;
  switch (fault) {
  case Fault::Live:
  case Fault::HangUpMidReply: QVERIFY(w.sim.reconfigure(QStringList{kUnpaced} + options)); break;
  case Fault::HeldAtCommit: {
    // The set is replaced while the program holds no descriptor of the old
    // one, and another program opens the new one first.
    QVERIFY2(w.sim.start(options), qPrintable(w.sim.diagnostics()));
    QTRY_VERIFY(port->hungUp());
    logStart = 0;
    telvaro::serial::PortMap map;
    map.assign(1, w.sim.linkPath());
    holder = std::make_unique<telvaro::serial::SerialPortControl>(map);
    QVERIFY(holder->setCommPort(1) && holder->setPortOpen(true));
    break;
  }
  case Fault::LineErrorBurst: break;
  }
  QElapsedTimer clock;
  clock.start();
  switch (action) {
  case Action::PowerOn: QTest::mouseClick(w.ui->btn(0), Qt::LeftButton); break;
  case Action::Commit: w.commitPort(); break;
  case Action::None: break;
  }
  if (fault == Fault::HangUpMidReply) {
    QTRY_VERIFY(w.form->engine().rxBuffer().size() >= 10);
    QVERIFY(w.sim.stop());
    QTRY_COMPARE(port->faultsHandled(), hangUps + 1);
    QVERIFY(!w.form->engine().rxBuffer().isEmpty()); // nothing completes it now
  }
  if (fault == Fault::LineErrorBurst) {
    // Two hundred notifications cycling through every line error, queued at
    // once as the adapter queues them: each box's own event loop delivers
    // the rest. The watcher looks again only when all have been delivered,
    // so the whole burst meets open boxes.
    const QList<int> numbers{telvaro::serial::ErFrame,
                             telvaro::serial::ErParity,
                             telvaro::serial::ErOverrun,
                             telvaro::serial::ErBreak,
                             telvaro::serial::ErRxOver,
                             telvaro::serial::ErCtsTimeout,
                             telvaro::serial::ErDsrTimeout,
                             telvaro::serial::ErCdTimeout,
                             telvaro::serial::ErTxFull,
                             telvaro::serial::ErDcb,
                             1005};
    constexpr int kBurst = 200;
    int sent = 0;
    auto* watcher = w.dialogs.findChild<QTimer*>();
    QVERIFY(watcher);
    watcher->stop();
    for (int i = 0; i < kBurst; ++i)
      QMetaObject::invokeMethod(
          port,
          [&, i] {
            if (++sent == kBurst)
              watcher->start();
            port->inject(numbers[i % numbers.size()]);
          },
          Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(sent, kBurst, 15000);
    QTRY_VERIFY(DialogWatcher::openBoxes().isEmpty());
    MessageCodes distinct = codesShown(w.dialogs);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    QCOMPARE(distinct, dialogs);
    QCOMPARE(mostOpen, dialogs.size()); // one box of each code at once, no more
    QVERIFY(port->portOpen());
  } else {
    // Each transmission one reply period after the one before: the timer
    // may fire a little late under load, never early.
    QList<qint64> arrivals;
    for (qsizetype n = 1; n <= simLog.size(); ++n) {
      QVERIFY2(w.sim.waitForLog(static_cast<int>(logStart + n), 15000), qPrintable(w.sim.log().join(u'\n')));
      arrivals << clock.elapsed();
    }
    if (realTime)
      for (qsizetype i = 1; i < arrivals.size(); ++i)
        QVERIFY2(arrivals[i] - arrivals[i - 1] >= 1600, qPrintable(QString::number(arrivals[i] - arrivals[i - 1])));
    QTRY_COMPARE_WITH_TIMEOUT(codesShown(w.dialogs), dialogs, 15000);
  }
  // The outcome is final once nothing is awaited any more.
  QTRY_VERIFY_WITH_TIMEOUT(w.form->linkMachine().LinkState() == state && !w.ui->rxTimer->enabled(), 15000);
  if (settleMs > 0)
    QTest::qWait(settleMs);

  // Where the rules leave it: state, boxes, what the set saw, what is shown.
  QCOMPARE(w.form->linkMachine().LinkState(), state);
  QVERIFY(!w.ui->rxTimer->enabled());
  QCOMPARE(sameCodeTwice, 0);
  if (fault != Fault::LineErrorBurst)
    QCOMPARE(codesShown(w.dialogs), dialogs);
  const bool hangsUpItself = options.contains(QStringLiteral("--hangup-after"));
  if (hangsUpItself) {
    QVERIFY(w.sim.waitForExit(5000));
    QCOMPARE(w.sim.exitCode(), 0);
    QTRY_VERIFY(port->hungUp());
  }
  if (fault != Fault::LineErrorBurst)
    QCOMPARE(w.sim.log().mid(logStart), simLog);
  QVERIFY2(QRegularExpression(shown).match(w.ui->txtRcvMsg->text()).hasMatch(), qPrintable(w.ui->txtRcvMsg->text()));
  if (fault == Fault::Live && !hangsUpItself)
    QCOMPARE(port->faultsHandled(), hangUps);

  // Back to the idle cost: a spin takes a whole core, the idle program a few
  // per cent of one.
  const double after = cpuDuring(kCpuWindowMs);
  qInfo("CPU over %d ms: idle %.3f s, after the fault %.3f s", kCpuWindowMs, idle, after);
  QVERIFY2(after <= 3 * idle + 0.05 && after < 0.5 * kCpuWindowMs / 1000.0,
           qPrintable(QStringLiteral("idle %1 s, after %2 s").arg(idle).arg(after)));

  // A willing set on the same link again.
  holder.reset();
  qsizetype boxes = w.dialogs.shown.size();
  if (w.sim.running() && !port->hungUp()) {
    QVERIFY(w.sim.reconfigure({kUnpaced}));
  } else {
    QVERIFY2(w.sim.start({kUnpaced}), qPrintable(w.sim.diagnostics()));
    if (port->hungUp() && w.ui->btn(10)->isEnabled()) {
      // The line went away under the program. Whatever now sits at the path
      // is not taken for the television until the port is committed again:
      // a command reaches nothing and ends in the no-reply box.
      QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.shown.size(), boxes + 1, 15000);
      QCOMPARE(codesShown(w.dialogs).last(), MessageCode::NoReply);
      QVERIFY(w.sim.log().isEmpty());
      QTRY_VERIFY(w.ui->btnSetup->isEnabled());
      boxes = w.dialogs.shown.size();
    }
  }
  // Committing the port connects, and the next command is answered and shown.
  logStart = w.sim.log().size();
  w.commitPort(); // forces the stopped state at once
  QVERIFY(w.sim.waitForLog(static_cast<int>(logStart + 2)));
  QTRY_VERIFY(connected(w));
  QCOMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("20"));
  QTest::mouseClick(w.ui->btn(10), Qt::LeftButton);
  QVERIFY2(w.sim.waitForLog(static_cast<int>(logStart + 3)), qPrintable(w.sim.log().join(u'\n')));
  QCOMPARE(w.sim.log().value(logStart + 2), logLine("MUTE1   ", "mute on"));
  QTRY_COMPARE(w.ui->txtRcvMsg->text(), QStringLiteral("OK"));
  QTRY_COMPARE(w.form->linkMachine().LinkState(), StateRunning);
  QCOMPARE(w.dialogs.shown.size(), boxes);
}

QTEST_MAIN(tst_faults)
#include "tst_faults.moc"
