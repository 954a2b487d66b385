// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvarod: every configured set's port held open and spoken for on MQTT.

#include "Config.h"
#include "Daemon.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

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
  parser.setApplicationDescription(
      QStringLiteral("Holds the ports of the configured televisions and controls them over MQTT."));
  const QCommandLineOption config(
      {QStringLiteral("c"), QStringLiteral("config")},
      QStringLiteral("The configuration file (default %1).").arg(telvaro::config::DefaultConfigPath()),
      QStringLiteral("FILE"), telvaro::config::DefaultConfigPath());
  const QCommandLineOption check(QStringLiteral("check-config"),
                                 QStringLiteral("Report every problem of the configuration file and exit."));
  // -V as telvaroctl spells it; -v too, as Qt's programs do.
  const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Displays version information."));
  parser.addOption(config);
  parser.addOption(check);
  parser.addHelpOption();
  parser.addOption(version);
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "telvarod: %s\n", qUtf8Printable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(QStringLiteral("help")))
    parser.showHelp(0);
  if (parser.isSet(version))
    parser.showVersion();
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "telvarod: no arguments are taken (%s)\n",
                 qUtf8Printable(parser.positionalArguments().join(QLatin1Char(' '))));
    return 2;
  }
  const QString path = parser.value(config);
  if (parser.isSet(check))
    return telvaro::config::CheckConfig(path, stdout, stderr);

  telvaro::daemon::Daemon daemon(path);
  QObject::connect(&daemon, &telvaro::daemon::Daemon::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  if (!daemon.start())
    return 2;
  return QCoreApplication::exec();
}
