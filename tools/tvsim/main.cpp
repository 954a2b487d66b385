// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "simoptions.h"
#include "simulator.h"

#include <QString>
#include <QStringList>

#include <cstdio>

// Turns argv into QStrings, has them parsed, and either prints a text and exits or hands the
// options to the simulator, whose result becomes the exit status. Help and version go to stdout
// with 0, a bad command line to stderr with 2.
int main(int argc, char* argv[])
{
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));

  const tvsim::CliResult cli = tvsim::parseCommandLine(arguments);
  switch (cli.action) {
  case tvsim::CliAction::Help: std::fputs(tvsim::helpText().toUtf8().constData(), stdout); return 0;
  case tvsim::CliAction::Version: std::fputs(tvsim::versionText().toUtf8().constData(), stdout); return 0;
  case tvsim::CliAction::Error:
    std::fprintf(stderr, "telvaro-tvsim: %s\nTry 'telvaro-tvsim --help'.\n", cli.error.toUtf8().constData());
    return 2;
  case tvsim::CliAction::Run: break;
  }
  return tvsim::runSimulator(cli.options);
}
