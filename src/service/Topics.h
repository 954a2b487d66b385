// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The service's MQTT topics and what the payloads that arrive on them ask
// for: the names of one node's topics, an incoming topic taken apart, and a
// payload turned into the commands of one job (or the reason it is refused,
// before anything is sent).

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

struct Topics {
  QString base;      // "telvaro"
  QString node;      // this host's name, topic-safe
  QString discovery; // "homeassistant"; empty: no discovery

  [[nodiscard]] QString bridgeStatus() const;                                // base/bridge/node/status
  [[nodiscard]] QString ofSet(const QString& id, const QString& leaf) const; // base/id/leaf
  [[nodiscard]] QString discoveryStatus() const;                             // discovery/status
  // The patterns the bridge subscribes to (commands, fields, reads, groups,
  // and the hub's status when there is discovery). A broker delivers one
  // copy per matching pattern: no command topic of a set or group the
  // configuration can name matches two of them (config::IsReservedName).
  [[nodiscard]] QStringList subscriptions() const;
};

// What an incoming topic asks for.
struct Inbound {
  enum class Kind { Command, Field, Read };
  Kind kind = Kind::Command;
  QString target; // a set's id, or a group's name
  bool group = false;
  QString field; // Kind::Field: power, mute, ...
};
// None for a topic that is not one of the inbound ones (our own outbound
// topics, another node's status). An unknown field is still a Field, so
// that the payload check can say why it is refused.
[[nodiscard]] std::optional<Inbound> ParseTopic(const Topics& topics, const QString& topic);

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
