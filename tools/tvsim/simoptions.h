#pragma once

#include "faultinjector.h"

#include <QString>
#include <QStringList>

namespace tvsim {

struct Options {
  QString devicePath; // empty: serve a new pseudo-terminal
  QString linkPath;   // empty: no link
  bool pacing = true;
  int delayMs = 0;
  bool split = false;
  int hangupAfter = 0; // 0: never
  FaultSettings faults;
};

enum class CliAction { Run, Help, Version, Error };

struct CliResult {
  CliAction action = CliAction::Run;
  Options options;
  QString error; // CliAction::Error only
};

// arguments as in argv, program name first
CliResult parseCommandLine(const QStringList& arguments);
QString helpText();
QString versionText();

} // namespace tvsim
