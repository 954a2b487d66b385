// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CloseOnSignals.h"
#include "CommPorts.h"
#include "CommandLine.h"
#include "DevicePath.h"
#include "MainWindow.h"
#include "PortListing.h"
#include "Toolkit.h"
#include "WindowApplication.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {

using telvaro::CommandLine;

int listPorts(const telvaro::serial::PortMap& ports)
{
  for (const telvaro::serial::PortStatus& status : telvaro::serial::ListPorts(ports)) {
    // A device path is written as the bytes it was given in, UTF-8 or not.
    const QByteArray bytes = telvaro::serial::BytesOfPath(telvaro::serial::PortStatusText(status) + QLatin1Char('\n'));
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  }
  return 0;
}

// Everything but the window.
int runConsole(const CommandLine& cl)
{
  switch (cl.action) {
  case CommandLine::Action::Error: std::fprintf(stderr, "telvaro: %s\n", qPrintable(cl.error)); return 2;
  case CommandLine::Action::Help: std::fputs(qPrintable(CommandLine::usage()), stdout); return 0;
  case CommandLine::Action::Version: std::printf("telvaro %s\n", TELVARO_VERSION); return 0;
  case CommandLine::Action::ListPorts: return listPorts(cl.ports);
  case CommandLine::Action::Run: break;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  // Read once, before any application object: the parser knows Qt's own
  // options and their values and takes them for nothing, so it reads the
  // same as after QApplication has taken them out. Which object to make
  // depends on what it reads: the console actions, and arguments that cannot
  // run at all, need no display.
  const CommandLine cl = CommandLine::parse(CommandLine::arguments(argc, argv));
  if (cl.action != CommandLine::Action::Run) {
    QCoreApplication app(argc, argv);
    return runConsole(cl);
  }

  const std::unique_ptr<QApplication> app = telvaro::MakeWindowApplication(argc, argv);
  telvaro::tk::installFontSubstitutes();
  (void)telvaro::tk::installQtTranslations();
  telvaro::serial::CommPorts comm(cl.ports);
  comm.probeNetworkPorts(); // before the window's scan needs the answers
  telvaro::MainWindow form(comm, telvaro::tk::programFolder());
  const telvaro::CloseOnSignals closeOnSignals(&form);
  form.showCentred();
  return QApplication::exec();
}
