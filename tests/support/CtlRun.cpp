// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/CtlRun.h"

#include "support/DieWithParent.h"

#include <QProcessEnvironment>

// Runs the built program once with no display or Qt platform in its environment, then reports how
// it ended. The constructor writes the whole input and closes the channel, so a child reading to
// end of file can finish; finish() waits and collects.
CtlRun::CtlRun(const QStringList& args, CtlOptions options)
{
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QString::fromLatin1(name));
  m_process.setProcessEnvironment(env);
  if (!options.outputFile.isEmpty())
    m_process.setStandardOutputFile(options.outputFile);
  dieWithParent(m_process, std::move(options.inChild));
  m_process.start(qEnvironmentVariable("TELVARO_BIN_DIR") + QStringLiteral("/telvaroctl"), args);
  m_process.write(options.input);
  m_process.closeWriteChannel();
}

CtlResult CtlRun::finish()
{
  CtlResult r;
  if (!m_process.waitForFinished(kRunMs)) {
    killProcess(m_process, kRunMs);
    // After a time-out the defaults stand, status -1 and crashed true, and the output is left
    // unread.
    return r;
  }
  r.crashed = m_process.exitStatus() != QProcess::NormalExit;
  r.status = m_process.exitCode();
  r.out = QString::fromUtf8(m_process.readAllStandardOutput());
  r.err = QString::fromUtf8(m_process.readAllStandardError());
  return r;
}
