// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineConfig.h"

#include "CommControl.h"
#include "LineSettings.h"
#include "Protocol.h"

namespace telvaro::serial {

void ConfigureForTelevision(CommControl& comm)
{
  // The settings text is a constant that parses; the defaults are the same
  // line. A closed port cannot refuse them: they are applied at its open.
  const LineSettings line = LineSettings::parse(QString::fromUtf16(telvaro::kLineSettings)).value_or(LineSettings{});
  (void)comm.configure(line);
}

} // namespace telvaro::serial
