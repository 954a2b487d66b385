// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The one place where a port given on the command line becomes a serial
// control: a device path, a port number 1-16 through the port map, or a URL.
// Naming it and making its control are two steps, because the control must
// be made on the thread whose event loop will drive it.

#include "PortDiagnosis.h"
#include "PortMap.h"
#include "PortUrl.h"

#include <QString>
#include <QStringList>

#include <cstdint>

#include <functional>
#include <memory>
#include <optional>

namespace telvaro::serial {
class CommControl;
} // namespace telvaro::serial

namespace telvaro::remote {

// A port as the command line names it, checked; nothing is opened yet.
struct PortAddress {
  QString name;        // as the results name it: COM3, the device path as given, the URL
  QString device;      // what it leads to; two ports with the same device are one
  int number = 1;      // the number the control opens it as
  serial::PortMap map; // what `number` leads to for the control
  bool network = false;
  serial::PortUrl url; // a network port's server; its map is empty
};

struct PortEndpoint {
  PortEndpoint();
  PortEndpoint(PortEndpoint&&) noexcept;
  PortEndpoint& operator=(PortEndpoint&&) noexcept;
  ~PortEndpoint();

  PortAddress address;
  std::unique_ptr<serial::CommControl> control;
  // Why the control did not open it (or lost it), asked only after it
  // failed to: a device's diagnosis, a network port's reason.
  std::function<serial::PortDiagnosis()> diagnose;
};

// How a network port's connection is made.
enum class Opening {
  // Tried in MakePort, which waits for it (up to the connect time-out, in an
  // event loop of its own), so that a server that does not answer is a port
  // that does not open, with the reason; the next open uses that
  // connection. For a program that then drives the port at once
  // (telvaroctl).
  Probed,
  // Nothing tried in MakePort: setPortOpen(true) only starts the connection,
  // opening() is true until it has settled and OpenSettled tells how. For a
  // program whose event loop must not wait (telvarod).
  Settles,
};

// The network side of the ports: what makes a network port's control and
// what a server's name resolves to. A program that may reach network ports
// hands one in (telvarod links src/remotenet's; telvaroctl loads it with its
// plugin only when a run names such a port), so that a program that drives
// local ports alone loads no network library.
class NetworkPorts {
public:
  virtual ~NetworkPorts() = default;
  // The server's addresses, as Endpoints() gives them; empty when the host
  // does not resolve.
  [[nodiscard]] virtual QStringList endpoints(const serial::PortUrl& url) const = 0;
  [[nodiscard]] virtual PortEndpoint make(const PortAddress& address, Opening opening) const = 0;
};

// None, with `error`, for a port that cannot be named so (a malformed URL, a
// number beyond 1-16): serial::NamePort's reading and message, the same for
// telvaroctl, the service and the configuration check.
[[nodiscard]] std::optional<PortAddress> ParsePort(const QString& given, const serial::PortMap& map, QString* error);

// What the port leads to, for telling two spellings of one port apart: the
// device for a local port; for a network port each address its host
// resolves to (an IPv4-mapped IPv6 address as the IPv4 one) with the TCP
// port, whatever the scheme. A host that does not resolve stands for itself:
// its open says why it does not. Two ports that share one are one port.
// `network` is asked only for a network port; without it the URL stands for
// itself.
[[nodiscard]] QStringList Endpoints(const PortAddress& address, const NetworkPorts* network);

// The port's control, on the calling thread: the one place that chooses the
// adapter for a kind of port. A network port without `network` gets a
// control that does not open, and says so.
[[nodiscard]] PortEndpoint MakePort(const PortAddress& address, const NetworkPorts* network,
                                    Opening opening = Opening::Probed);

} // namespace telvaro::remote
