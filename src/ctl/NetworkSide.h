// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What telvaroctl keeps out of its own file: the network ports (Qt Network),
// --broker (libmosquitto, with its TLS and Kerberos libraries) and the port
// listing, which probes network ports. They are in a plugin beside the
// program (src/ctlnet, telvaroctl-net.so), loaded only when a run asks for
// one of them: a run on local ports loads and relocates none of those
// libraries (measured in bench/RESULTS.md, "telvaroctl's libraries").
//
// The plugin is linked against the program's own symbols (the program
// exports them), so both share one copy of every layer below: one command
// table, one CommControl, one Reporter.

#include "Ports.h"

#include <QString>

namespace telvaro::serial {
class PortMap;
} // namespace telvaro::serial

namespace telvaro::ctl {

struct Invocation;
class Reporter;

class NetworkSide : public remote::NetworkPorts {
public:
  // RunThroughBroker: the exit status as Run gives it.
  [[nodiscard]] virtual int runThroughBroker(const Invocation& invocation, Reporter& reporter) const = 0;
  // `telvaroctl ports`: the errno of the first line that could not be
  // written, 0 when all went.
  [[nodiscard]] virtual int printPorts(const serial::PortMap& map, bool json) const = 0;
};

// The plugin's one exported function: its side, or none when it was built
// as another version than `version` (the program's), said in `error`.
using NetworkSideEntry = const NetworkSide* (*)(const char* version, QString* error);
inline constexpr char kNetworkSideEntry[] = "telvaroctl_network_side";

// The plugin's file: telvaroctl-net.so beside the program's real path (in
// the build tree and in lib/telvaro where it is installed).
[[nodiscard]] QString NetworkSideFile();

// Loads the plugin the first time it is asked for; every later call gives
// the same answer. None, with `error` naming the file and the reason, when
// it cannot be loaded. Only from the main thread.
[[nodiscard]] const NetworkSide* LoadNetworkSide(const char* version, QString* error);

} // namespace telvaro::ctl
