// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the payloads that arrive on the service's MQTT topics ask for: a
// payload turned into the commands of one job (or the reason it is refused,
// before anything is sent). The topics themselves are remote::TopicScheme.

#include "Config.h"
#include "TopicScheme.h"
#include "Vocabulary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace telvaro::service {

// A payload longer than this is refused unread: a command line is short,
// and nothing from outside grows without bound.
inline constexpr qsizetype kMaxPayloadBytes = 4096;

// The topic scheme is telvaroctl's too: it is the shared layer's.
using Topics = remote::TopicScheme;
using remote::Inbound;
using remote::ParseTopic;

// The scheme of an [mqtt] section.
[[nodiscard]] Topics TopicsOf(const config::MqttSettings& mqtt);

// The fields that set/FIELD takes.
[[nodiscard]] const QStringList& Fields();

// The commands a payload asks for on a command or field topic, in order;
// none, with `error`, for a payload that is too long, not UTF-8, empty, not
// telvaroctl's words, a field that is not one, or raw where `allowRaw` is
// false.
[[nodiscard]] std::optional<std::vector<remote::Request>>
ParsePayload(const Inbound& inbound, const QByteArray& payload, bool allowRaw, QString* error);

// The payload as it may appear in a log line or a result: decoded, escaped
// and cut short.
[[nodiscard]] QString PayloadShown(const QByteArray& payload);

} // namespace telvaro::service
