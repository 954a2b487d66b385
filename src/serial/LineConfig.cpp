// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serial/LineConfig.h"

#include "commands/Protocol.h"
#include "serial/CommControl.h"

namespace telvaro::serial {

void ConfigureForTelevision(CommControl& comm)
{
  // The settings text is a constant; it cannot fail to parse.
  (void)comm.setSettings(QString::fromUtf16(telvaro::kLineSettings));
  comm.setRThreshold(1);
  comm.setSThreshold(1);
  comm.setInputMode(InputMode::Text);
  comm.setInputLen(0);
}

} // namespace telvaro::serial
