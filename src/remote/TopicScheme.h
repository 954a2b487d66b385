// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The MQTT topics of the sets, once for the service that answers on them
// and for telvaroctl --broker that asks on them: the names of one node's
// topics, and an incoming topic taken apart.

#include <QString>
#include <QStringList>

#include <optional>

namespace telvaro::remote {

struct TopicScheme {
  QString base;      // "telvaro"
  QString node;      // this host's name, topic-safe
  QString discovery; // "homeassistant"; empty: no discovery

  [[nodiscard]] QString bridgeStatus() const;                                // base/bridge/node/status
  [[nodiscard]] QString bridgeInfo() const;                                  // base/bridge/node/info
  [[nodiscard]] QString ofSet(const QString& id, const QString& leaf) const; // base/id/leaf
  [[nodiscard]] QString command(const QString& id) const;                    // base/id/cmd
  // base/id/result: where a result goes when its command named no response
  // topic; a caller's own response topics are below it (base/id/result/run).
  [[nodiscard]] QString result(const QString& id) const;
  [[nodiscard]] QString discoveryStatus() const; // discovery/status
  // The patterns the bridge subscribes to (commands, fields, reads, groups,
  // and the hub's status when there is discovery). A broker delivers one
  // copy per matching pattern: no command topic of a set or group the
  // configuration can name matches two of them (config::IsReservedName).
  [[nodiscard]] QStringList subscriptions() const;
};

// What an incoming topic asks for.
struct Inbound {
  enum class Kind { Command, Field, Fields, Read }; // Fields: a JSON object on set
  Kind kind = Kind::Command;
  QString target; // a set's id, or a group's name
  bool group = false;
  QString field; // Kind::Field: power, mute, ...
};
// None for a topic that is not one of the inbound ones (our own outbound
// topics, another node's status). An unknown field is still a Field, so
// that the payload check can say why it is refused.
[[nodiscard]] std::optional<Inbound> ParseTopic(const TopicScheme& topics, const QString& topic);

} // namespace telvaro::remote
