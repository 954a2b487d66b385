// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A long run of a seeded random operator against a simulated television that
// drops 5 % of the commands and refuses 2 % of them: buttons, lists, typed
// and scrolled channels and volumes (garbage included), band changes and
// re-commits of the port, with every warning box closed as it opens.
//
// The link rules are checked on every tick, right after the status display
// ran: the panel is enabled exactly in the running and faulty states it
// showed, the setup button follows its rule, the reply timer runs while a
// reply is awaited and only then, the resend counter stays at most 3, and
// channel and volume stay within their ranges and in their scroll bars.
//
// TELVARO_SOAK_COMMANDS sets the number of operator commands (300 here;
// scripts/soak runs 10,000), TELVARO_SOAK_SEED the seed of operator and set.
// The reply time-out is shortened to 200 ms so that a dropped command costs
// 0.2 s instead of 1.667 s per transmission; nothing in the link rules
// depends on its length.

#include "ChannelVolume.h"
#include "MainWindow.h"
#include "SerialPortControl.h"
#include "WarningDialogs.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"
#include "support/TvSim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <random>

using namespace telvaro;

namespace {

constexpr int kSoakReplyTimeoutMs = 200;
constexpr qint64 kRssGrowthLimitKb = 1024;
// Far beyond what any single command needs, four resends and a box included.
constexpr int kStuckMs = 20000;

int envInt(const char* name, int fallback)
{
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(name, &ok);
  return ok && v > 0 ? v : fallback;
}

qint64 residentKb()
{
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// What the simulator did with each command, tallied as its lines come
// instead of kept: a long soak would otherwise grow the test's own memory by
// a line per command.
struct Outcomes {
  std::map<QString, int> counts; // "answered", "dropped", "refused (injected)", ...

  void tally(const QString& line)
  {
    const QString outcome = line.section(QStringLiteral(" -> "), 1);
    if (outcome.startsWith(QLatin1String("no answer (dropped)")))
      ++counts[QStringLiteral("dropped")];
    else if (outcome.startsWith(QLatin1String("ERR (injected)")))
      ++counts[QStringLiteral("refused (injected)")];
    else if (outcome.startsWith(QLatin1String("ERR")))
      ++counts[QStringLiteral("refused: ") + outcome.section(QStringLiteral(": "), 1)];
    else
      ++counts[QStringLiteral("answered")];
  }
  [[nodiscard]] int total() const
  {
    int n = 0;
    for (const auto& [kind, count] : counts)
      n += count;
    return n;
  }
};

// Counts every frame the program puts on the line.
class CountingPort : public telvaro::serial::SerialPortControl {
public:
  using telvaro::serial::SerialPortControl::SerialPortControl;
  int frames = 0;
  bool output(const QString& text) override
  {
    const bool ok = telvaro::serial::SerialPortControl::output(text);
    if (ok && text == QLatin1String("\r"))
      ++frames;
    return ok;
  }
};

// Entry texts an operator might type, the careless ones included.
const QStringList kOddEntries{QStringLiteral("abc"),    QStringLiteral(""),        QStringLiteral(" 12"),
                              QStringLiteral("1e3"),    QStringLiteral("0x1F"),    QStringLiteral("--3"),
                              QStringLiteral(u"７"),    QStringLiteral("12abc"),   QStringLiteral("99999"),
                              QStringLiteral("-32769"), QStringLiteral("40000.5"), QStringLiteral("12.5"),
                              QStringLiteral("13.5"),   QStringLiteral("-0.5"),    QStringLiteral("nan"),
                              QStringLiteral("inf"),    QStringLiteral("1.2.3"),   QStringLiteral("+.")};

// The number of a box's message code, -1 for a box of another text.
int codeOfBox(const ShownBox& box)
{
  const auto code = CodeOfText(box.text);
  return code ? static_cast<int>(*code) : -1;
}

enum class Acted { Commit, Other, Channel, Volume };

} // namespace

class tst_soak : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { DialogWatcher::quietOffscreenWarnings(); }
  void randomOperator();

private:
  void checkTick(LinkStateValue shown);
  Acted act();
  bool waitUntil(const std::function<bool()>& ready, int timeoutMs);
  [[nodiscard]] bool panelEnabled(bool on) const;
  [[nodiscard]] QString describe() const;

  std::mt19937 m_rng;
  std::unique_ptr<TvSim> m_sim;
  Outcomes m_outcomes;
  std::unique_ptr<CountingPort> m_port;
  std::unique_ptr<TestWindow> m_window;
  MainWindow* m_form = nullptr;
  MainControls* ui = nullptr;
  int m_depth = 0;
  int m_innermost = 0;
  int m_ticksChecked = 0;
  int m_awaits = 0; // times a step entered StateAwaiting
  QStringList m_violations;
  int m_resends = 0;
  int m_lastRetry = 0;
  int m_commits = 0;
  std::map<QString, int> m_actions;
};

bool tst_soak::panelEnabled(bool on) const
{
  QList<QWidget*> panel{ui->txt_ch, ui->txt_vol, ui->freCh, ui->scr_ch, ui->scr_vol, ui->cmbAv, ui->cmbDsp};
  for (int i = 0; i < ui->opt.count(); ++i)
    panel << ui->opt(i);
  for (int i = 0; i < ui->btn.count(); ++i)
    panel << ui->btn(i);
  for (int i = 3; i < ui->Label.count(); ++i)
    panel << ui->Label(i);
  for (QWidget* w : panel)
    if (w->isEnabled() != on)
      return false;
  return true;
}

QString tst_soak::describe() const
{
  return QStringLiteral("state %1, bits %2, retry %3, timer %4, channel %5 band %6, volume %7")
      .arg(m_form->linkMachine().LinkState())
      .arg(m_form->linkMachine().EventBits().value())
      .arg(m_form->engine().resends())
      .arg(ui->rxTimer->enabled())
      .arg(m_form->entry().Channel())
      .arg(m_form->entry().Band())
      .arg(m_form->entry().Volume());
}

// `shown` is the state the status display has just shown.
void tst_soak::checkTick(LinkStateValue shown)
{
  ++m_ticksChecked;
  auto fail = [this](const QString& what) {
    if (m_violations.size() < 20)
      m_violations << what + QStringLiteral(" (") + describe() + QLatin1Char(')');
  };
  const bool panelOn = shown == StateRunning || shown == StateFault;
  if (!panelEnabled(panelOn))
    fail(panelOn ? QStringLiteral("panel not enabled in the state shown")
                 : QStringLiteral("panel not disabled in the state shown"));
  const bool setupOn = shown != StateAwaiting && ui->cmbCom->listIndex() >= 0;
  if (ui->btnSetup->isEnabled() != setupOn)
    fail(QStringLiteral("setup button %1").arg(ui->btnSetup->isEnabled()));
  for (QWidget* w : std::initializer_list<QWidget*>{ui->cmbCom, ui->txtSendMsg, ui->txtRcvMsg, ui->Label(0)})
    if (!w->isEnabled())
      fail(QStringLiteral("%1 disabled").arg(w->objectName()));
  // Once a step is over (inside one, a box may be open with the timer
  // stopped), an awaited reply has its timer running unless its expiry is
  // pending, and no timer runs while nothing is awaited.
  if (!m_form->linkMachine().StepBusy()) {
    const bool timer = ui->rxTimer->enabled();
    if (m_form->linkMachine().LinkState() == StateAwaiting && !timer &&
        !m_form->linkMachine().EventBits().has(EvReplyTimeout))
      fail(QStringLiteral("awaiting a reply without the reply timer"));
    // A frame just written has its time-out running before its send
    // completion has been handled.
    if ((m_form->linkMachine().LinkState() == StateRunning || m_form->linkMachine().LinkState() == StateFault) &&
        timer && !m_form->linkMachine().SendUnconfirmed())
      fail(QStringLiteral("reply timer running with no reply awaited"));
  }
  if (m_form->engine().resends() > 3)
    fail(QStringLiteral("more than three resends"));
  if (m_form->engine().resends() > m_lastRetry)
    m_resends += m_form->engine().resends() - m_lastRetry;
  m_lastRetry = m_form->engine().resends();
  if (m_form->entry().Volume() < kVolumeMin || m_form->entry().Volume() > kVolumeMax ||
      ui->scr_vol->value() != m_form->entry().Volume())
    fail(QStringLiteral("volume out of range or not in its scroll bar"));
  if (m_form->entry().Channel() < 0 || m_form->entry().Channel() > 999 ||
      ui->scr_ch->value() != m_form->entry().Channel())
    fail(QStringLiteral("channel out of range or not in its scroll bar"));
  if (m_form->engine().rxBuffer().size() > kReplyBufferLimit)
    fail(QStringLiteral("receive buffer beyond its limit"));
}

bool tst_soak::waitUntil(const std::function<bool()>& ready, int timeoutMs)
{
  QElapsedTimer clock;
  clock.start();
  while (!ready()) {
    if (clock.elapsed() > timeoutMs)
      return false;
    // The tick timer always runs, so this never waits long.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

Acted tst_soak::act()
{
  std::uniform_int_distribution<int> pick(0, 99);
  const int roll = pick(m_rng);
  auto count = [this](const char* name) { ++m_actions[QString::fromLatin1(name)]; };
  auto any = [this](int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); };

  if (m_form->linkMachine().LinkState() == StateStopped || roll < 2) {
    count("re-commit");
    ++m_commits;
    if (ui->cmbCom->listIndex() < 0)
      QTest::keyClick(ui->cmbCom, Qt::Key_Down);
    QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
    return Acted::Commit;
  }
  if (roll < 40) {
    // Power off only as half of a power cycle: a set in standby refuses the
    // rest, and the next power-on is left to chance.
    int i = any(24);
    if (i == 1 && any(4) != 0)
      i = 0;
    count("button");
    QTest::mouseClick(ui->btn(i), Qt::LeftButton);
  } else if (roll < 50) {
    count("picture list");
    telvaro::tk::ComboBox* list = any(2) == 0 ? ui->cmbAv : ui->cmbDsp;
    const int item = any(list->listCount());
    list->setCurrentIndex(item);
    emit list->activated(item);
  } else if (roll < 58) {
    count("band");
    QTest::mouseClick(ui->opt(any(6)), Qt::LeftButton);
  } else if (roll < 79) {
    const bool channel = roll < 70;
    count(channel ? "typed channel" : "typed volume");
    QString text;
    switch (any(3)) {
    case 0: text = kOddEntries[any(static_cast<int>(kOddEntries.size()))]; break;
    case 1: text = QString::number(any(1200) - 100); break;
    default: text = QString::number(any(channel ? 1000 : 61)); break;
    }
    telvaro::tk::TextBox* box = channel ? ui->txt_ch : ui->txt_vol;
    box->setText(text);
    QTest::keyClick(box, Qt::Key_Return);
    return channel ? Acted::Channel : Acted::Volume;
  } else {
    const bool channel = roll < 90;
    count(channel ? "scrolled channel" : "scrolled volume");
    static constexpr Qt::Key keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown};
    QTest::keyClick(channel ? ui->scr_ch : ui->scr_vol, keys[any(4)]);
    return channel ? Acted::Channel : Acted::Volume;
  }
  return Acted::Other;
}

void tst_soak::randomOperator()
{
  const int commands = envInt("TELVARO_SOAK_COMMANDS", 300);
  const int seed = envInt("TELVARO_SOAK_SEED", 1);
  m_rng.seed(static_cast<std::mt19937::result_type>(seed));

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString link = dir.filePath(QStringLiteral("tv"));
  m_sim = std::make_unique<TvSim>(link);
  m_sim->onLogLine = [this](const QString& line) { m_outcomes.tally(line); };
  QVERIFY(
      m_sim->start({QStringLiteral("--no-pacing"), QStringLiteral("--drop"), QStringLiteral("0.05"),
                    QStringLiteral("--err"), QStringLiteral("0.02"), QStringLiteral("--seed"), QString::number(seed)}));
  telvaro::serial::PortMap map;
  map.assign(1, link);
  m_port = std::make_unique<CountingPort>(map);
  DialogWatcher dialogs;
  std::map<int, int> boxes;
  m_window = std::make_unique<TestWindow>(*m_port, AsTheProgramRunsIt());
  m_form = m_window->form.get();
  ui = m_window->ui;
  QCOMPARE(ui->cmbCom->listCount(), 1);
  ui->rxTimer->setInterval(kSoakReplyTimeoutMs);
  qInfo("soak: %d commands, seed %d, reply time-out shortened to %d ms", commands, seed, kSoakReplyTimeoutMs);

  // The window's tick, wrapped in the checks.
  QObject::disconnect(ui->timer1ms, &telvaro::tk::Timer::Elapsed, m_form, &MainWindow::Tick);
  connect(ui->timer1ms, &telvaro::tk::Timer::Elapsed, this, [&] {
    // A tick that ran others inside its step's box has been checked by the
    // innermost of them: the display it left is theirs.
    const int depth = ++m_depth;
    m_innermost = depth;
    const LinkStateValue shown = m_form->linkMachine().LinkState();
    m_form->Tick();
    if (shown != StateAwaiting && m_form->linkMachine().LinkState() == StateAwaiting)
      ++m_awaits;
    if (m_innermost == depth)
      checkTick(shown);
    m_innermost = depth - 1;
    --m_depth;
  });

  // Ready for the operator: every frame has reached the set, nothing is
  // awaited or pending, no box is open, and the display has caught up.
  auto idle = [&] {
    if (m_outcomes.total() != m_port->frames || !DialogWatcher::openBoxes().isEmpty() ||
        !m_form->linkMachine().EventBits().none() || ui->rxTimer->enabled() || m_form->linkMachine().StepBusy())
      return false;
    if (m_form->linkMachine().LinkState() == StateStopped)
      return ui->btnSetup->isEnabled() && !ui->txt_ch->isEnabled();
    return (m_form->linkMachine().LinkState() == StateRunning || m_form->linkMachine().LinkState() == StateFault) &&
           ui->txt_ch->isEnabled();
  };
  auto operatorCommands = [&] { return m_port->frames - m_resends; };

  QTest::keyClick(ui->cmbCom, Qt::Key_Down);
  QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
  ++m_commits;
  qint64 rssWarm = -1;
  const int warmUp = std::max(50, commands / 10);
  while (operatorCommands() < commands) {
    QVERIFY2(waitUntil(idle, kStuckMs),
             qPrintable(QStringLiteral("stuck after %1 commands: %2").arg(operatorCommands()).arg(describe())));
    QVERIFY2(m_violations.isEmpty(), qPrintable(m_violations.join(u'\n')));
    for (const ShownBox& box : dialogs.shown)
      ++boxes[codeOfBox(box)];
    dialogs.shown.clear();
    if (operatorCommands() >= warmUp && rssWarm < 0)
      rssWarm = residentKb();

    const int framesBefore = m_port->frames;
    const int awaitsBefore = m_awaits;
    const bool linkUp =
        m_form->linkMachine().LinkState() == StateRunning || m_form->linkMachine().LinkState() == StateFault;
    const Acted acted = act();
    if (m_port->frames == framesBefore)
      continue;
    // Like an operator who watches the panel: a command sent on a running
    // link is followed by the wait for its reply before the next action
    // (until the transmission is reported, the window still looks idle).
    if (linkUp)
      QVERIFY2(waitUntil([&] { return m_awaits > awaitsBefore; }, kStuckMs), qPrintable(describe()));
    // A channel or volume that went out was clamped and shown first.
    if (acted == Acted::Channel) {
      const ChannelRange range = BandRange(m_form->entry().Band());
      QVERIFY2(m_form->entry().Channel() >= range.low && m_form->entry().Channel() <= range.high,
               qPrintable(describe()));
      QCOMPARE(ui->txt_ch->text(), QString::number(m_form->entry().Channel()));
    } else if (acted == Acted::Volume) {
      QCOMPARE(ui->txt_vol->text(), QString::number(m_form->entry().Volume()));
    }
  }
  QVERIFY2(waitUntil(idle, kStuckMs), qPrintable(describe()));
  QVERIFY2(m_violations.isEmpty(), qPrintable(m_violations.join(u'\n')));
  for (const ShownBox& box : dialogs.shown)
    ++boxes[codeOfBox(box)];
  const qint64 rssEnd = residentKb();

  // The report.
  const int frames = m_port->frames;
  qInfo("soak: %d commands (the power-on and volume query of %d port commits included), %d frames written, "
        "%d resends",
        operatorCommands(), m_commits, frames, m_resends);
  for (const auto& [kind, n] : m_outcomes.counts)
    qInfo("soak: the set: %s %d", qPrintable(kind), n);
  QString shownBoxes;
  for (const auto& [code, n] : boxes)
    shownBoxes += QStringLiteral(" %1:%2").arg(code).arg(n);
  qInfo("soak: boxes by message code:%s", qPrintable(shownBoxes.isEmpty() ? QStringLiteral(" none") : shownBoxes));
  QString actions;
  for (const auto& [kind, n] : m_actions)
    actions += QStringLiteral(" %1 %2,").arg(kind).arg(n);
  qInfo("soak: operator actions:%s", qPrintable(actions));
  qInfo("soak: resident memory %lld kB after %d commands, %lld kB at the end (growth %lld kB)", rssWarm, warmUp, rssEnd,
        rssEnd - rssWarm);

  qInfo("soak: %d ticks checked", m_ticksChecked);
  QVERIFY(m_ticksChecked > commands);
  QVERIFY(m_outcomes.counts[QStringLiteral("answered")] > 0);
  QCOMPARE(m_outcomes.total(), frames); // every frame reached the set whole
#if defined(__SANITIZE_ADDRESS__)
  qInfo("soak: the memory bound is not checked under AddressSanitizer, whose quarantine keeps freed memory; "
        "LeakSanitizer checks for leaks instead");
#else
  QVERIFY2(rssEnd - rssWarm < kRssGrowthLimitKb, qPrintable(QStringLiteral("%1 kB").arg(rssEnd - rssWarm)));
#endif
  // The checks capture this function's locals.
  QObject::disconnect(ui->timer1ms, &telvaro::tk::Timer::Elapsed, this, nullptr);
  connect(ui->timer1ms, &telvaro::tk::Timer::Elapsed, m_form, &MainWindow::Tick);
}

QTEST_MAIN(tst_soak)
#include "tst_soak.moc"
