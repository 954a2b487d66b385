// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LinkedNetworkPorts.h"

#include "CommPorts.h"

#include <QHostAddress>
#include <QHostInfo>

namespace telvaro::remote {

// Resolves a port URL's host into numeric "address:port" texts, and builds a port's control
// together with a function that words why it failed.
QStringList LinkedNetworkPorts::endpoints(const serial::PortUrl& url) const
{
  QStringList endpoints;
  // The lookup blocks the calling thread; a name that does not resolve gives no addresses and so
  // an empty list.
  const QHostInfo info = QHostInfo::fromName(url.host);
  for (QHostAddress a : info.addresses()) {
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped)
      a = QHostAddress(v4);
    a.setScopeId({});
    // Brackets keep the address's own colons apart from the port's, as in [::1]:4000.
    const QString text =
        a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(a.toString()) : a.toString();
    endpoints << QStringLiteral("%1:%2").arg(text).arg(url.port);
  }
  return endpoints;
}

PortEndpoint LinkedNetworkPorts::make(const PortAddress& address, Opening opening) const
{
  PortEndpoint p;
  p.address = address;
  auto control = std::make_unique<serial::CommPorts>(address.number, address.url);
  if (opening == Opening::Probed)
    control->probeNetworkPorts();
  // The probe's answer when there was one, else what ended the last try.
  p.diagnose = [comm = control.get(), number = address.number] {
    const QString probed = comm->probeFailure(number);
    const QString reason = probed.isEmpty() ? comm->lineLostReason() : probed;
    return serial::PortDiagnosis{reason.isEmpty() ? QStringLiteral("does not open") : reason, {}};
  };
  // The move leaves the object where it is, so the pointer diagnose captured stays good, but only
  // while this control lives.
  p.control = std::move(control);
  return p;
}

} // namespace telvaro::remote
