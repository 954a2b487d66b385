// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "stopsignals.h"

#include <csignal>

namespace tvsim {

StopSignals::StopSignals()
{
  // A reader of our log that goes away must not kill us mid-reply.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool StopSignals::requested() const
{
  if (!requested_ && bridge_.take() != 0)
    requested_ = true;
  return requested_;
}

} // namespace tvsim
