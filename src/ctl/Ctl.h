// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>

namespace telvaro::ctl {

struct Invocation;
class Reporter;

// Sends the commands to every port, as many at once as the descriptors
// allow session threads for (see SessionThreadCount), and returns the exit
// status: the highest of the ports', 2 for a port that names nothing this
// build can open, 128 + the signal for a stopped run. A network port loads
// the plugin of this `version` (NetworkSide.h).
[[nodiscard]] int Run(Invocation& invocation, Reporter& reporter, const char* version);

// The whole program after the application object exists.
[[nodiscard]] int Main(const QStringList& arguments, const char* version);

} // namespace telvaro::ctl
