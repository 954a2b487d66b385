// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "stopsignals.h"

#include <csignal>

namespace tvsim {
namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void onStopSignal(int)
{
  g_stopRequested = 1;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

StopSignals::StopSignals()
{
  sigset_t stopSet;
  sigemptyset(&stopSet);
  for (const int sig : kStopSignals)
    sigaddset(&stopSet, sig);
  sigprocmask(SIG_BLOCK, &stopSet, &waitMask_);
  for (const int sig : kStopSignals)
    sigdelset(&waitMask_, sig); // even if our parent had them blocked

  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int sig : kStopSignals)
    sigaction(sig, &action, nullptr);

  // A reader of our log that goes away must not kill us mid-reply.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool StopSignals::requested() const
{
  return g_stopRequested != 0;
}

} // namespace tvsim
