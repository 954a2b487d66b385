// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CommandLine.h"

#include "DevicePath.h"

#include <QCommandLineParser>

namespace telvaro {

namespace {

CommandLine failure(const QString& message)
{
  CommandLine cl;
  cl.action = CommandLine::Action::Error;
  cl.error = message;
  return cl;
}

QString unknown(const QString& argument)
{
  return QStringLiteral("unknown option: %1 (see --help)").arg(argument);
}

// Qt's own options (QGuiApplication's, QApplication's and the X11 platform's),
// which Qt takes out of the arguments when it makes the window's application
// object. The console actions run without that object, so they meet them
// here; they are accepted and mean nothing there.
struct QtOption {
  const char* name;
  bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"reverse", false},      {"session", true},
    {"style", true},         {"stylesheet", true},
    {"widgetcount", false},  {"display", true},
    {"geometry", true},      {"title", true},
    {"icon", true},          {"name", true},
    {"visual", true},        {"nograb", false},
    {"dograb", false},
};

// The name an argument gives an option: "--com=1=x" and "-style" give "com"
// and "style".
QString optionName(const QString& argument)
{
  const qsizetype start = argument.startsWith(QLatin1String("--")) ? 2 : 1;
  return argument.mid(start).section(QLatin1Char('='), 0, 0);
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
                        "COM 13-16 /dev/ttyACM0-3. Qt's own options (-platform, -style, -session, ...)\n"
                        "work as in every Qt program.\n");
}

QStringList CommandLine::arguments(int argc, char** argv)
{
  QStringList list;
  // As the file system's bytes: a device path need not be UTF-8.
  for (int i = 1; i < argc; ++i)
    list << serial::PathFromBytes(QByteArray(argv[i]));
  return list;
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
  QCommandLineParser parser;
  // Qt spells its options with one dash ("-platform"), so single-dash words
  // are long options; ours keep their two.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption listPorts(QStringLiteral("list-ports"));
  const QCommandLineOption com(QStringLiteral("com"), QString(), QStringLiteral("N=DEVICE"));
  parser.addOptions({help, version, listPorts, com});
  for (const QtOption& q : kQtOptions) {
    QCommandLineOption option(QString::fromLatin1(q.name));
    if (q.takesValue)
      option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  if (!parser.parse(QStringList{QStringLiteral("telvaro")} + arguments)) {
    if (!parser.unknownOptionNames().isEmpty()) {
      const QString name = parser.unknownOptionNames().constFirst();
      for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1Char('-')) && optionName(argument) == name)
          return failure(unknown(argument));
      return failure(unknown(name));
    }
    // An option that takes a value came last, without one.
    if (!arguments.isEmpty() && optionName(arguments.constLast()) == com.names().constFirst())
      return failure(QStringLiteral("--com needs N=DEVICE, e.g. --com 1=/dev/ttyUSB0"));
    return failure(QStringLiteral("%1 (see --help)").arg(parser.errorText()));
  }
  // Ours keep their two dashes: "-com" is no option of ours.
  const QStringList ours = version.names() + listPorts.names() + com.names() + QStringList{QStringLiteral("help")};
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("--"))
      break;
    if (argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1String("--")) &&
        ours.contains(optionName(argument)))
      return failure(unknown(argument));
  }
  if (!parser.positionalArguments().isEmpty())
    return failure(unknown(parser.positionalArguments().constFirst()));

  CommandLine cl;
  QString error;
  const auto ports = cl.ports.withAssignments(parser.values(com), &error);
  if (!ports)
    return failure(error);
  cl.ports = *ports;
  if (parser.isSet(help))
    cl.action = Action::Help;
  else if (parser.isSet(version))
    cl.action = Action::Version;
  else if (parser.isSet(listPorts))
    cl.action = Action::ListPorts;
  return cl;
}

} // namespace telvaro
