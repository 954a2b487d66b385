// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Home Assistant's MQTT discovery for one set: a device with its switches,
// selects, the volume, the buttons and a sensor of the last reply, each a
// retained config message under the discovery prefix. Published again when
// the hub says it is online; cleared (empty and retained) when the set is
// removed.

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

} // namespace telvaro::service
