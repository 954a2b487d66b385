// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Ctl.h"

#include "Invocation.h"
#include "NetworkSide.h"
#include "Ports.h"
#include "Reporter.h"
#include "Session.h"
#include "StopSignals.h"

#include <QEventLoop>
#include <QHash>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace telvaro::ctl {

using namespace telvaro::remote;

int Run(Invocation& invocation, Reporter& reporter, const char* version)
{
  std::vector<PortAddress> ports;
  const NetworkSide* network = nullptr;
  QHash<QString, QString> byEndpoint;
  for (const QString& given : invocation.ports) {
    QString error;
    std::optional<PortAddress> port = ParsePort(given, invocation.map, &error);
    if (!port) {
      reporter.error(error);
      return static_cast<int>(Status::Usage);
    }
    if (port->network && !network) {
      QString why;
      network = LoadNetworkSide(version, &why);
      if (!network) {
        reporter.error(QStringLiteral("%1: %2").arg(Outside(given), why));
        return static_cast<int>(Status::Usage);
      }
    }
    // The second open would find the port held by the first; a server
    // under two spellings would get every command twice. Names are resolved
    // here, before any port is opened.
    const QStringList endpoints = Endpoints(*port, network);
    for (const QString& endpoint : endpoints) {
      if (const auto seen = byEndpoint.constFind(endpoint); seen != byEndpoint.cend()) {
        reporter.error(
            QStringLiteral("%1 and %2 are the same port (%3)").arg(Outside(*seen), Outside(given), Outside(endpoint)));
        return static_cast<int>(Status::Usage);
      }
    }
    for (const QString& endpoint : endpoints)
      byEndpoint.insert(endpoint, given);
    ports.push_back(std::move(*port));
  }

  StopSignals stops;
  PortQueue queue(std::move(ports), network, invocation.requests, invocation.session, reporter);
  const std::size_t threads = SessionThreadCount(queue.size());
  int stoppedBy = 0;
  Status worst = Status::Ok;
  if (threads == 0) {
    // Not a descriptor to spare for a thread's loop: the ports go one after
    // another on this thread, each told why it does not open if it cannot.
    QEventLoop* running = nullptr;
    QObject::connect(&stops, &StopSignals::stopped, &stops, [&](int signalNumber) {
      stoppedBy = signalNumber;
      queue.close();
      if (running)
        running->quit();
    });
    worst = DrivePorts(queue, &running);
  } else {
    QEventLoop loop;
    QObject::connect(&stops, &StopSignals::stopped, &loop, [&](int signalNumber) {
      stoppedBy = signalNumber;
      loop.quit();
    });
    std::size_t running = threads;
    std::vector<std::unique_ptr<SessionThread>> sessions;
    for (std::size_t i = 0; i < threads; ++i) {
      auto& s = sessions.emplace_back(std::make_unique<SessionThread>(queue));
      QObject::connect(s.get(), &QThread::finished, &loop, [&] {
        if (--running == 0)
          loop.quit();
      });
      s->start();
    }
    loop.exec();
    if (stoppedBy != 0) {
      for (const auto& s : sessions)
        s->stop();
      sessions.clear(); // waits until every port is closed
    }
    for (const auto& s : sessions) {
      s->wait();
      worst = Worse(worst, s->status());
    }
  }
  if (stoppedBy != 0) {
    reporter.error(QStringLiteral("stopped by SIG%1").arg(QString::fromLocal8Bit(sigabbrev_np(stoppedBy))));
    return 128 + stoppedBy;
  }
  return static_cast<int>(worst);
}

namespace {

// What a run ends with once its results are out: a result that could not be
// written is a failure, whatever the set answered (GNU's rule for standard
// output).
int Finished(int status, int writeError)
{
  if (writeError == 0 && std::fflush(stdout) == 0 && !std::ferror(stdout))
    return status;
  if (writeError == 0)
    writeError = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "telvaroctl: write error: %s\n", std::strerror(writeError));
  return std::max(status, 1);
}

// The errno of the first line that could not be written, 0 when all went.
int PrintListing(bool json)
{
  int error = 0;
  for (const ListedCommand& c : CommandListing()) {
    // The frame first: the usages have Japanese texts of varying width.
    const int e = json ? PrintJson(stdout, {{QStringLiteral("frame"), c.frame}, {QStringLiteral("command"), c.usage}})
                       : PrintLine(stdout, QLatin1Char('"') + c.frame + QStringLiteral("\"  ") + c.usage);
    error = error != 0 ? error : e;
  }
  return error;
}

// Each command and the words that may follow it, one command a line, as
// the bash completion reads them.
int PrintCompletionWords()
{
  int error = 0;
  for (const auto& [command, words] : CompletionWords()) {
    const int e = PrintLine(stdout, (QStringList{command} + words).join(QLatin1Char(' ')));
    error = error != 0 ? error : e;
  }
  return error;
}

// --broker's run, by the plugin's MQTT client.
int RunThroughBroker(const Invocation& invocation, Reporter& reporter, const char* version)
{
  QString why;
  const NetworkSide* network = LoadNetworkSide(version, &why);
  if (!network) {
    reporter.error(QStringLiteral("--broker: ") + why);
    return static_cast<int>(Status::Usage);
  }
  return network->runThroughBroker(invocation, reporter);
}

} // namespace

int Main(const QStringList& arguments, const char* version)
{
  // A reader that goes away (telvaroctl ... | head -1) must not end the run
  // before the ports are closed.
  std::signal(SIGPIPE, SIG_IGN);
  Invocation invocation = ParseInvocation(arguments);
  switch (invocation.action) {
  case Invocation::Action::Usage:
    // A configuration file's problems come a line each.
    for (const QString& line : invocation.error.split(QLatin1Char('\n')))
      PrintLine(stderr, QStringLiteral("telvaroctl: ") + line);
    PrintLine(stderr, QStringLiteral("Try 'telvaroctl --help'."));
    return static_cast<int>(Status::Usage);
  case Invocation::Action::Help: std::fputs(HelpText().toUtf8().constData(), stdout); return Finished(0, 0);
  case Invocation::Action::Version: std::printf("telvaroctl %s\n", version); return Finished(0, 0);
  case Invocation::Action::List: return Finished(0, PrintListing(invocation.json));
  case Invocation::Action::CompletionWords: return Finished(0, PrintCompletionWords());
  case Invocation::Action::Ports: {
    // The listing probes the network ports the map names: the plugin's.
    QString why;
    const NetworkSide* network = LoadNetworkSide(version, &why);
    if (!network) {
      PrintLine(stderr, QStringLiteral("telvaroctl: ports: ") + why);
      return static_cast<int>(Status::Usage);
    }
    return Finished(0, network->printPorts(invocation.map, invocation.json));
  }
  case Invocation::Action::Run: break;
  }
  Reporter reporter(stdout, stderr, invocation.json, invocation.trace);
  for (const QString& note : invocation.notes)
    reporter.error(note);
  const int status =
      invocation.broker ? RunThroughBroker(invocation, reporter, version) : Run(invocation, reporter, version);
  return Finished(status, reporter.writeError());
}

} // namespace telvaro::ctl
