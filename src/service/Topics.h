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

// Why a requester's MQTT 5 response topic is not one set `id` answers on,
// empty when it is (and for none): the service publishes with its own
// rights on the broker, so a topic under its base or the discovery prefix
// would let anyone who may send a command forge a set's state, a bridge's
// status or a hub's entity. Under the base only the set's own results are
// taken (base/id/result and below it, where telvaroctl --broker has its
// answers come). A wildcard or a broker's own topic ($...) is no topic to
// publish on.
[[nodiscard]] QString ResponseTopicProblem(const Topics& topics, const QString& id, const QString& responseTopic);

// The fields that set/FIELD takes.
[[nodiscard]] const QStringList& Fields();

// The commands a payload asks for on a command or field topic, in order
// (a JSON object of fields on set: power on first, power off last, the others
// in the order of the table of commands, as set/FIELD would take each);
// none, with `error`, for a payload that is too long, not UTF-8, empty, not
// telvaroctl's words, a field that is not one, or raw where `allowRaw` is
// false.
[[nodiscard]] std::optional<std::vector<remote::Request>>
ParsePayload(const Inbound& inbound, const QByteArray& payload, bool allowRaw, QString* error);

// The payload as it may appear in a log line or a result: decoded, escaped
// and cut short.
[[nodiscard]] QString PayloadShown(const QByteArray& payload);

} // namespace telvaro::service
