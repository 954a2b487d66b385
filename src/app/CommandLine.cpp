#include "app/CommandLine.h"

#include <set>

namespace telvaro {

namespace {

CommandLine failure(const QString& message)
{
  CommandLine cl;
  cl.action = CommandLine::Action::Error;
  cl.error = message;
  return cl;
}

} // namespace

QString CommandLine::usage()
{
  return QStringLiteral("Usage: telvaro [--com N=DEVICE]... [--list-ports]\n"
                        "Remote control for a television on a serial line (9600 baud, 8N1).\n"
                        "\n"
                        "  --com N=DEVICE  let port number N (1-16) open DEVICE, e.g. --com 1=/dev/ttyUSB0;\n"
                        "                  may be repeated\n"
                        "  --list-ports    print the sixteen port numbers, their devices and whether each\n"
                        "                  opens now, then exit\n"
                        "  --help          print this help and exit\n"
                        "  --version       print the version and exit\n"
                        "\n"
                        "Without --com, COM 1-4 are /dev/ttyS0-3, COM 5-12 /dev/ttyUSB0-7 and\n"
                        "COM 13-16 /dev/ttyACM0-3.\n");
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
  CommandLine cl;
  std::set<int> mapped;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      cl.action = Action::Help;
    } else if (arg == QLatin1String("--version")) {
      if (cl.action != Action::Help)
        cl.action = Action::Version;
    } else if (arg == QLatin1String("--list-ports")) {
      if (cl.action == Action::Run)
        cl.action = Action::ListPorts;
    } else if (arg == QLatin1String("--com") || arg.startsWith(QLatin1String("--com="))) {
      QString value;
      if (arg == QLatin1String("--com")) {
        if (i + 1 >= arguments.size())
          return failure(QStringLiteral("--com needs N=DEVICE, e.g. --com 1=/dev/ttyUSB0"));
        value = arguments[++i];
      } else {
        value = arg.mid(6);
      }
      QString error;
      const auto assignment = serial::PortMap::parseAssignment(value, &error);
      if (!assignment)
        return failure(error);
      if (!mapped.insert(assignment->number).second)
        return failure(QStringLiteral("--com %1: port %2 is given twice").arg(value).arg(assignment->number));
      cl.ports.assign(assignment->number, assignment->device);
    } else {
      return failure(QStringLiteral("unknown option: %1 (see --help)").arg(arg));
    }
  }
  return cl;
}

} // namespace telvaro
