// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The configuration file that telvarod and telvaroctl share: one [mqtt]
// section for the broker and one [set NAME] section per television. Read
// whole and checked whole: every problem is reported with its line, and a
// file with any problem is not used at all, so that a typo never leaves a
// set half configured.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace telvaro::config {

struct MqttSettings {
  QString host = QStringLiteral("localhost");
  std::uint16_t port = 1883;
  QString username;
  QString passwordFile;              // the password is read from it only when connecting
  QString caFile, certFile, keyFile; // TLS when caFile is set
  QString base = QStringLiteral("telvaro");
  QString node;                                        // default: the host name, made topic-safe
  QString discovery = QStringLiteral("homeassistant"); // empty: no discovery
  bool operator==(const MqttSettings&) const = default;
};

// [http]: the web remote, the HTTP API and the metrics that telvarod serves.
struct HttpSettings {
  QString listen;            // HOST:PORT as given; empty: no HTTP at all
  QString host;              // an address, or "localhost"
  std::uint16_t port = 0;    // 0: any free port (telvarod logs the one it took)
  QString tokenFile;         // the token is read from it when the server starts; empty: no token
  QString certFile, keyFile; // HTTPS when both are set
  [[nodiscard]] bool enabled() const { return !listen.isEmpty(); }
  bool operator==(const HttpSettings&) const = default;
};

struct SetSettings {
  QString id;           // NAME of [set NAME]: a topic level ([A-Za-z0-9_-], 1-64; not "bridge" or "group")
  QString port;         // as telvaroctl --port takes it
  QString name;         // display name; default: id
  QStringList groups;   // same characters as id; comma or blank separated in the file
  int pollSeconds = 30; // 0: never
  bool allowRaw = false;
  int line = 0; // the line of its [set NAME]
  // Whether running the set must change: every member but line.
  [[nodiscard]] bool sameAs(const SetSettings& other) const;
};

struct Problem {
  int line = 0; // 0: the file as a whole (cannot be read, ...)
  QString message;
};

struct Config {
  QString file;
  MqttSettings mqtt;
  bool hasMqtt = false; // the file has an [mqtt] section
  HttpSettings http;
  std::vector<SetSettings> sets; // in file order
  std::vector<Problem> problems; // any: the file is not used
  std::vector<Problem> warnings; // used anyway (a password file others can read)
  [[nodiscard]] bool ok() const { return problems.empty(); }
  [[nodiscard]] const SetSettings* set(const QString& id) const;
  // "FILE:LINE: message" (just "FILE: message" for line 0)
  [[nodiscard]] QString describe(const Problem& p) const;
  // The ids of the sets, in file order (for messages and completion).
  [[nodiscard]] QStringList setIds() const;
};

[[nodiscard]] QString DefaultConfigPath(); // /etc/telvaro/telvaro.conf
[[nodiscard]] Config LoadConfig(const QString& path);
// The secret in a file (password_file): its first line, without the line end; none with `error`.
[[nodiscard]] std::optional<QByteArray> ReadSecret(const QString& path, QString* error);

// Whether a text can stand as one level of a topic: a set's id, a group, the
// node ([A-Za-z0-9_-], 1 to 64 characters).
[[nodiscard]] bool IsTopicLevel(const QString& text);

// telvarod --check-config: every problem and warning as FILE:LINE: message
// on `err`, a one-line summary on `out`; 0 for a usable file, 2 otherwise.
int CheckConfig(const QString& path, std::FILE* out, std::FILE* err);

} // namespace telvaro::config
