// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/TvSim.h"

#include "support/DieWithParent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

namespace {

// Applied twice in start(): to the launch and then, counted afresh, to the first output line, so a
// failing start can take about twice this long.
constexpr int kStartMs = 5000;
constexpr int kStopMs = 5000;
// The simulator answers each control line with one line on standard error.
const QString kTaken = QStringLiteral("control: ");
// Neither prefix begins the other, so startsWith() tells the two answers apart.
const QString kRefused = QStringLiteral("control refused: ");

} // namespace

TvSim::TvSim(QString linkPath) : m_linkPath(std::move(linkPath))
{
  // Command lines on standard output stay apart from the control answers on standard error, which
  // reconfigure() has to count.
  m_process.setProcessChannelMode(QProcess::SeparateChannels);
  dieWithParent(m_process);
  // Lines are taken as they come; the first one belongs to start().
  QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
    // Collecting any earlier would move the pty path or port number into the log, and start()
    // would wait for a line already gone.
    if (m_started)
      collect();
  });
}

TvSim::~TvSim()
{
  if (running()) {
    (void)stopProcess(m_process, kStopMs);
  }
}

QString TvSim::executable()
{
  const QString dir = qEnvironmentVariable("TELVARO_BIN_DIR", QCoreApplication::applicationDirPath());
  return dir + QStringLiteral("/telvaro-tvsim");
}

bool TvSim::start(const QStringList& options)
{
  // A running simulator that does not stop with status 0 makes start() fail before any state is
  // reset.
  if (running() && !stop())
    return false;
  m_pending.clear();
  m_log.clear();
  m_stderr.clear();
  m_ptyPath.clear();
  m_tcpPort = 0;
  // Goes back to 0 together with m_stderr: reconfigure() compares this count with the answers
  // found from the start of that text.
  m_controlLines = 0;
  m_started = false;
  // A TCP port has no path to link to.
  const bool tcp = options.contains(QStringLiteral("--tcp"));
  QStringList arguments = QStringList(options) << QStringLiteral("--control");
  if (!tcp)
    arguments << QStringLiteral("--link") << m_linkPath;
  m_process.start(executable(), arguments);
  if (!m_process.waitForStarted(kStartMs))
    return false;
  // The first line is the pty (the link exists before it is printed) or the port.
  const QDeadlineTimer deadline(kStartMs);
  while (!m_process.canReadLine()) {
    // Part of a line also ends a wait, hence the loop; each wait gets only the time that is left.
    if (deadline.hasExpired() || !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
      return false;
  }
  const QString first = QString::fromLocal8Bit(m_process.readLine()).trimmed();
  m_started = true;
  if (tcp) {
    // Text that is no number, or one above 65535, converts to 0, so 0 doubles as the failure
    // value.
    m_tcpPort = first.toUShort();
    return m_tcpPort != 0;
  }
  m_ptyPath = first;
  // A link that leads nowhere resolves to an empty path, which would equal an empty first line;
  // the first test rules that out.
  return !m_ptyPath.isEmpty() && QFileInfo(m_linkPath).canonicalFilePath() == m_ptyPath;
}

bool TvSim::stop()
{
  if (!running())
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
  if (!stopProcess(m_process, kStopMs))
    return false;
  // Lines written just before the exit are still buffered and belong in log() and diagnostics().
  collect();
  return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool TvSim::reconfigure(const QStringList& options, int timeoutMs)
{
  const QString line = options.join(QLatin1Char(' '));
  // A line break inside an option would make two control lines out of one, and the later answers
  // would be matched to the wrong calls.
  if (!running() || line.contains(QLatin1Char('\n')))
    return false;
  // Answers come in the order of the lines, so this line's is the one after
  // those of the lines before it, even of one whose wait gave up.
  const int index = m_controlLines++;
  if (m_process.write(line.toLocal8Bit() + '\n') < 0)
    return false;
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    collect();
    int answers = 0;
    // Leaves out an answer that has only partly arrived. With no line break yet, lastIndexOf()
    // gives -1 and the view is empty.
    const QStringView complete = QStringView(m_stderr).left(m_stderr.lastIndexOf(QLatin1Char('\n')) + 1);
    for (const QStringView diagnostic : complete.split(QLatin1Char('\n'))) {
      if (!diagnostic.startsWith(kTaken) && !diagnostic.startsWith(kRefused))
        continue;
      // The third call since start() has index 2: answers 0 and 1 are passed over and the next one
      // decides.
      if (answers++ == index)
        return diagnostic.startsWith(kTaken);
    }
    // Tested after the search, so an answer that came in just before the deadline or the exit
    // still counts.
    if (deadline.hasExpired() || !running())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

bool TvSim::waitForExit(int timeoutMs)
{
  const QDeadlineTimer deadline(timeoutMs);
  // The window under test keeps running meanwhile.
  while (running() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    m_process.waitForFinished(10);
  }
  collect();
  return !running();
}

// Standard output is held as bytes until a line is whole, so a character split between two reads
// is decoded in one piece. "MUTE1\nVO" gives one line and leaves "VO" for the next call.
void TvSim::collect()
{
  m_pending += m_process.readAllStandardOutput();
  m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
  qsizetype end;
  while ((end = m_pending.indexOf('\n')) >= 0) {
    const QString line = QString::fromUtf8(m_pending.left(end));
    if (onLogLine)
      onLogLine(line);
    else
      m_log << line;
    m_pending.remove(0, end + 1);
  }
}

QStringList TvSim::log()
{
  collect();
  return m_log;
}

// Counts the lines in m_log, which does not grow while onLogLine is set; a wait for more lines
// then runs to its time-out.
bool TvSim::waitForLog(int count, int timeoutMs)
{
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    collect();
    if (m_log.size() >= count)
      return true;
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

QString TvSim::diagnostics()
{
  collect();
  return m_stderr;
}
