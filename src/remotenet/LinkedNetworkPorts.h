// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The shared layer's network side on Qt Network: a network port's control
// (CommPorts, probed or settling) and the addresses a server's name resolves
// to. telvarod links it; telvaroctl has it in its plugin.

#include "Ports.h"

namespace telvaro::remote {

class LinkedNetworkPorts final : public NetworkPorts {
public:
  [[nodiscard]] QStringList endpoints(const serial::PortUrl& url) const override;
  [[nodiscard]] PortEndpoint make(const PortAddress& address, Opening opening) const override;
};

} // namespace telvaro::remote
