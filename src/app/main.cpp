// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/CloseOnSignals.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/WindowApplication.h"
#include "serial/CommPorts.h"
#include "serial/DevicePath.h"
#include "serial/NetworkPortControl.h"
#include "serial/PortDiagnosis.h"
#include "serial/PortUrl.h"
#include "serial/SerialPortControl.h"
#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QCoreApplication>

#include <array>
#include <cstdio>

namespace {

using telvaro::CommandLine;

int listPorts(const telvaro::serial::PortMap& ports)
{
  // A device path is written as the bytes it was given in, UTF-8 or not.
  auto print = [](const QString& text) {
    const QByteArray bytes = telvaro::serial::BytesOfPath(text);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  };
  // The network ports all at once: unreachable servers cost one time-out together.
  telvaro::serial::NetworkProbe probe;
  std::array<int, telvaro::serial::PortMap::kLast + 1> probeOf{};
  for (int n = telvaro::serial::PortMap::kFirst; n <= telvaro::serial::PortMap::kLast; ++n)
    if (const auto url = telvaro::serial::PortUrl::parse(ports.device(n)).url)
      probeOf[static_cast<std::size_t>(n)] = probe.add(*url) + 1;
  probe.waitForAll();
  for (int n = telvaro::serial::PortMap::kFirst; n <= telvaro::serial::PortMap::kLast; ++n) {
    if (const int index = probeOf[static_cast<std::size_t>(n)]; index > 0) {
      const telvaro::serial::NetworkProbe::Result r = probe.result(index - 1);
      print(QStringLiteral("COM %1").arg(n).leftJustified(7) + ports.device(n).leftJustified(24) +
            (r.opens ? QStringLiteral("opens\n") : QStringLiteral("does not open: ") + r.reason + QLatin1Char('\n')));
      continue;
    }
    telvaro::serial::SerialPortControl control(ports);
    const bool opens = control.setCommPort(n) && control.setPortOpen(true);
    print(QStringLiteral("COM %1").arg(n).leftJustified(7) + ports.device(n).leftJustified(24));
    if (opens) {
      print(QStringLiteral("opens\n"));
      (void)control.setPortOpen(false);
      continue;
    }
    const telvaro::serial::PortDiagnosis d = telvaro::serial::DiagnosePort(ports.device(n));
    print(QStringLiteral("does not open: ") + d.reason + QLatin1Char('\n'));
    if (!d.hint.isEmpty())
      print(QString(7, QLatin1Char(' ')) + d.hint + QLatin1Char('\n'));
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
  // The arguments are read once the application object has taken Qt's own
  // options out of them. Which object that is depends on them, though: the
  // console actions, and arguments that cannot run at all, need no display.
  const bool console = CommandLine::parse(CommandLine::arguments(argc, argv)).action != CommandLine::Action::Run;
  if (console) {
    QCoreApplication app(argc, argv);
    return runConsole(CommandLine::parse(CommandLine::arguments(argc, argv)));
  }

  const std::unique_ptr<QApplication> app = telvaro::MakeWindowApplication(argc, argv);
  const CommandLine cl = CommandLine::parse(CommandLine::arguments(argc, argv));
  if (cl.action != CommandLine::Action::Run)
    return runConsole(cl);
  telvaro::tk::installFontSubstitutes();
  (void)telvaro::tk::installQtTranslations();
  telvaro::serial::CommPorts comm(cl.ports);
  comm.probeNetworkPorts(); // before the window's scan needs the answers
  telvaro::MainWindow form(comm, telvaro::tk::programFolder());
  const telvaro::CloseOnSignals closeOnSignals(&form);
  form.showCentred();
  return QApplication::exec();
}
