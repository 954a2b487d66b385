// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A process started by a test must not outlive the test: a test killed by a
// time-out or by hand runs no destructor, and a simulated television left
// behind keeps its pty and its link until someone notices.

#include "support/LockFiles.h"

#include <QProcess>

#include <functional>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// The kernel sends the signal when the thread that forked the child ends, not
// when the whole process does. QProcess forks from the thread that calls
// start(); the tests start their processes from the main thread only, so that
// thread ending is the test ending. Call before start(). A process has one
// child modifier: whatever else the child must do before exec (a lowered
// limit, a signal ignored as nohup ignores it) is given here as `also`.
inline void dieWithParent(QProcess& process, std::function<void()> also = {})
{
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent, also = std::move(also)] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before the line above, no signal would ever come.
    if (::getppid() != parent)
      ::_exit(127);
    if (also)
      also();
  });
}

// Asks a started process to end (SIGTERM), and kills it when it has not
// within `ms`; whether it ended when asked.
inline bool stopProcess(QProcess& process, int ms)
{
  const qint64 pid = process.processId();
  process.terminate();
  if (process.waitForFinished(ms))
    return true;
  process.kill();
  process.waitForFinished(ms);
  // Killed, it could not remove its locks.
  (void)RemoveLocksOf(pid);
  return false;
}

// Kills a started process and removes the locks it leaves.
inline void killProcess(QProcess& process, int ms)
{
  const qint64 pid = process.processId();
  process.kill();
  process.waitForFinished(ms);
  (void)RemoveLocksOf(pid);
}
