// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Home Assistant's MQTT discovery: the bridge as a device of its own with a
// connectivity sensor of its status, and each set as a device behind it
// (via_device) with its switches, selects, the volume, the buttons and
// diagnostic sensors of the link, why it is not ready and the last command
// with its outcome, each a retained config message under the discovery
// prefix. Every value is read from the retained state, a field not known
// as the hub's unknown. Published again when the hub says it is online; a
// set's cleared (empty and retained) when the set is removed.

#include "Config.h"
#include "Topics.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace telvaro::service {

struct Retained {
  QString topic;
  QByteArray payload;
};

// Every entity's config of the set, or nothing when discovery is off.
[[nodiscard]] std::vector<Retained> DiscoveryConfigs(const Topics& topics, const config::SetSettings& set);
// The bridge's own device and its connectivity entity, or nothing when
// discovery is off.
[[nodiscard]] std::vector<Retained> BridgeDiscovery(const Topics& topics);

// Where people are sent for help, as the hub shows the software's origin.
inline constexpr const char* kSupportUrl = "https://telvaro.example.org/";

} // namespace telvaro::service
