// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "faultinjector.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tvsim {

// Everything a running simulator can be told to change (--control): the faults
// and the timing of the replies, but not what it serves.
struct FaultSetup {
  bool pacing = true;
  int delayMs = 0;
  bool split = false;
  int hangupAfter = 0; // 0: never; counted from when the setup took effect
  FaultSettings faults;
  bool operator==(const FaultSetup&) const = default;
};

struct Options {
  QString devicePath;             // empty: serve a new pseudo-terminal
  QString linkPath;               // empty: no link
  std::optional<quint16> tcpPort; // instead of a pseudo-terminal; 0: any free port
  bool control = false;           // read new fault setups on standard input
  FaultSetup setup;
};

enum class CliAction { Run, Help, Version, Error };

struct CliResult {
  CliAction action = CliAction::Run;
  Options options;
  QString error; // CliAction::Error only
};

// arguments as in argv, program name first
CliResult parseCommandLine(const QStringList& arguments);

struct ControlResult {
  bool ok = false;
  FaultSetup setup; // ok only; what the line does not name is at its default
  QString error;    // !ok only
};

// One line of --control input: fault options as on the command line, separated
// by white space. An empty line is the default setup.
ControlResult parseControlLine(const QString& line);

QString helpText();
QString versionText();

} // namespace tvsim
