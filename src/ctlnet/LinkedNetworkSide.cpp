// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvaroctl's plugin (telvaroctl-net.so): the network side that the
// program loads when a run asks for it (NetworkSide.h). Everything below it
// (the command table, the exchange, the reporter) is the program's own,
// through the symbols the program exports.

#include "Broker.h"
#include "LinkedNetworkPorts.h"
#include "NetworkSide.h"
#include "PortListing.h"
#include "Report.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <cstring>

namespace telvaro::ctl {

namespace {

using namespace telvaro::remote;

// The sixteen numbers as `telvaro --list-ports` gives them; a device's
// name comes from the command line and is printed as other outside texts.
int PrintPorts(const serial::PortMap& map, bool json)
{
  int error = 0;
  for (const serial::PortStatus& s : serial::ListPorts(map)) {
    if (!json) {
      for (const QString& line : serial::PortStatusText(s).split(QLatin1Char('\n'))) {
        const int e = PrintLine(stdout, line);
        error = error != 0 ? error : e;
      }
      continue;
    }
    QJsonObject o{{QStringLiteral("port"), s.number},
                  {QStringLiteral("device"), s.device},
                  {QStringLiteral("opens"), s.opens},
                  {QStringLiteral("by_id"), QJsonArray::fromStringList(s.byId)}};
    if (!s.opens) {
      o.insert(QStringLiteral("reason"), s.diagnosis.reason);
      if (!s.diagnosis.hint.isEmpty())
        o.insert(QStringLiteral("hint"), s.diagnosis.hint);
    }
    const int e = PrintJson(stdout, o);
    error = error != 0 ? error : e;
  }
  return error;
}

class LinkedNetworkSide final : public NetworkSide {
public:
  [[nodiscard]] QStringList endpoints(const serial::PortUrl& url) const override { return m_ports.endpoints(url); }
  [[nodiscard]] remote::PortEndpoint make(const remote::PortAddress& address, remote::Opening opening) const override
  {
    return m_ports.make(address, opening);
  }
  [[nodiscard]] int runThroughBroker(const Invocation& invocation, Reporter& reporter) const override
  {
    return RunThroughBroker(invocation, reporter);
  }
  [[nodiscard]] int printPorts(const serial::PortMap& map, bool json) const override { return PrintPorts(map, json); }

private:
  remote::LinkedNetworkPorts m_ports;
};

} // namespace

} // namespace telvaro::ctl

extern "C" __attribute__((visibility("default"))) const telvaro::ctl::NetworkSide*
telvaroctl_network_side(const char* version, QString* error)
{
  // Built with the program it was installed with: the two share their
  // layers' symbols, so another version's would not fit.
  if (std::strcmp(version, TELVARO_VERSION) != 0) {
    *error = QStringLiteral("it is of version %1, telvaroctl of %2")
                 .arg(QLatin1String(TELVARO_VERSION), telvaro::Outside(QString::fromUtf8(version)));
    return nullptr;
  }
  static const telvaro::ctl::LinkedNetworkSide side;
  return &side;
}
