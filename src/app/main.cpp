#include "app/CommandLine.h"
#include "app/frmMain.h"
#include "serial/PortDiagnosis.h"
#include "serial/SerialPortControl.h"
#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

QStringList argumentsOf(int argc, char** argv)
{
  QStringList list;
  for (int i = 1; i < argc; ++i)
    list << QString::fromLocal8Bit(argv[i]);
  return list;
}

int listPorts(int argc, char** argv, const serial::PortMap& ports)
{
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  for (int n = serial::PortMap::kFirst; n <= serial::PortMap::kLast; ++n) {
    serial::SerialPortControl control(ports);
    const bool opens = control.setCommPort(n) && control.setPortOpen(true);
    out << QStringLiteral("COM %1").arg(n).leftJustified(7) << ports.device(n).leftJustified(24);
    if (opens) {
      out << "opens\n";
      (void)control.setPortOpen(false);
      continue;
    }
    const serial::PortDiagnosis d = serial::DiagnosePort(control.devicePath(n));
    out << "does not open: " << d.reason << '\n';
    if (!d.hint.isEmpty())
      out << QString(7, QLatin1Char(' ')) << d.hint << '\n';
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const telvaro::CommandLine cl = telvaro::CommandLine::parse(argumentsOf(argc, argv));
  switch (cl.action) {
  case telvaro::CommandLine::Action::Error:
    std::fprintf(stderr, "telvaro: %s\n", qPrintable(cl.error));
    return 2;
  case telvaro::CommandLine::Action::Help:
    std::fputs(qPrintable(telvaro::CommandLine::usage()), stdout);
    return 0;
  case telvaro::CommandLine::Action::Version:
    std::printf("telvaro %s\n", TELVARO_VERSION);
    return 0;
  case telvaro::CommandLine::Action::ListPorts: return listPorts(argc, argv, cl.ports);
  case telvaro::CommandLine::Action::Run: break;
  }

  QApplication app(argc, argv);
  tk::installFontSubstitutes();
  (void)tk::installQtTranslations();
  serial::SerialPortControl comm(cl.ports);
  telvaro::frmMain form(comm, tk::programFolder());
  form.showCentred();
  return app.exec();
}
