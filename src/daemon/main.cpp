// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvarod: every configured set's port held open and spoken for on MQTT.

#include "Config.h"
#include "Daemon.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>

namespace {

// The same shape as telvaroctl's: usage, what it does, the options, the exit
// statuses and where the rest is told.
QString HelpText()
{
  return QStringLiteral("Usage: telvarod [-c FILE] [-v]\n"
                        "       telvarod [-c FILE] --check-config\n"
                        "Holds the port of every television of the configuration file open and speaks for\n"
                        "them on an MQTT broker (Home Assistant discovery included): one process a host,\n"
                        "run by systemd as telvarod.service. Every event is one line on standard error.\n"
                        "\n"
                        "Options:\n"
                        "  -c, --config FILE   the configuration file (default %1)\n"
                        "      --check-config  report every problem of the file on standard error, a summary\n"
                        "                      on standard output, and exit; as root, also every file that\n"
                        "                      the service's own user could not read\n"
                        "  -v, --verbose       also log every frame sent and reply received on each line, and\n"
                        "                      every message sent and received on MQTT\n"
                        "  -h, --help          print this help and exit\n"
                        "  -V, --version       print the version and exit\n"
                        "\n"
                        "Signals: SIGHUP reads the file again (systemctl reload telvarod); SIGTERM and\n"
                        "SIGINT publish every set offline, close the ports and end the run.\n"
                        "\n"
                        "Exit status: 0 ended by SIGTERM or SIGINT, or --check-config found the file usable;\n"
                        "2 bad usage or a configuration with a problem (nothing is started, and the unit\n"
                        "does not start it again by itself).\n"
                        "\n"
                        "The file: telvaro.conf(5); the service, its topics and its unit: telvarod(8).\n")
      .arg(telvaro::config::DefaultConfigPath());
}

// Qt's parser words its errors as sentences ("Unknown option 'x'."); here
// they follow the program's name as telvaroctl's do.
int Usage(QString message)
{
  if (message.endsWith(QLatin1Char('.')))
    message.chop(1);
  if (message.size() > 1 && message[0].isUpper() && message[1].isLower())
    message[0] = message[0].toLower();
  std::fprintf(stderr, "telvarod: %s\nTry 'telvarod --help'.\n", qUtf8Printable(message));
  return 2;
}

} // namespace

int main(int argc, char** argv)
{
  // Qt's own event dispatcher, not GLib's (unless QT_NO_GLIB is set, empty
  // included): under GLib every event posted to the loop writes its eventfd
  // again, where Qt's writes it once until the loop wakes. A group command
  // to 200 sets cost 430 such writes (8 % of its system calls, strace -f of
  // bench/service_bench.c group) and nothing with Qt's; its last frame came
  // a few per cent sooner (2.55 ms against 2.62 ms, medians of four runs of
  // 15 rounds each way) and the CPU time was the same. The variable is
  // taken back once the loop exists, so nothing started later inherits it.
  const bool chooseDispatcher = !qEnvironmentVariableIsSet("QT_NO_GLIB");
  if (chooseDispatcher)
    qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  if (chooseDispatcher)
    qunsetenv("QT_NO_GLIB");
  QCoreApplication::setApplicationName(QStringLiteral("telvarod"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TELVARO_VERSION));

  QCommandLineParser parser;
  const QCommandLineOption config({QStringLiteral("c"), QStringLiteral("config")}, {}, QStringLiteral("FILE"));
  const QCommandLineOption check(QStringLiteral("check-config"), {});
  const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")}, {});
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
  const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, {});
  parser.addOptions({config, check, verbose, help, version});
  if (!parser.parse(QCoreApplication::arguments()))
    return Usage(parser.errorText());
  if (parser.isSet(help)) {
    std::fputs(qUtf8Printable(HelpText()), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (parser.isSet(version)) {
    std::printf("telvarod %s\n", TELVARO_VERSION);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (!parser.positionalArguments().isEmpty())
    return Usage(
        QStringLiteral("no arguments are taken (%1)").arg(parser.positionalArguments().join(QLatin1Char(' '))));
  const QString path = parser.isSet(config) ? parser.value(config) : telvaro::config::DefaultConfigPath();
  if (parser.isSet(check)) {
    // Root reads every file, the unit's own user perhaps not: outside the
    // unit (no credentials of its own), root's check also says what that
    // user could not read. Under the unit the check reads as that user.
    const bool rootOutsideTheUnit = ::geteuid() == 0 && qEnvironmentVariableIsEmpty("CREDENTIALS_DIRECTORY");
    const telvaro::config::UnitView unit = telvaro::config::UnitView::service();
    return telvaro::config::CheckConfig(path, stdout, stderr, rootOutsideTheUnit ? &unit : nullptr);
  }

  telvaro::daemon::Daemon daemon(path, parser.isSet(verbose));
  QObject::connect(&daemon, &telvaro::daemon::Daemon::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  switch (daemon.start()) {
  case telvaro::daemon::Daemon::Start::Running: return QCoreApplication::exec();
  case telvaro::daemon::Daemon::Start::BadConfig: return 2;
  case telvaro::daemon::Daemon::Start::AlreadyRunning: return 1;
  }
  return 2;
}
