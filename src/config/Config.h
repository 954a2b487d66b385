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
  // The password is read from it when connecting (and checked when the file is read). A bare
  // name (no '/') is a credential of the service's unit: $CREDENTIALS_DIRECTORY/NAME, resolved
  // here when that is set, else kept as the name.
  QString passwordFile;
  QString caFile, certFile, keyFile; // TLS when caFile is set
  QString base = QStringLiteral("telvaro");
  QString node;                                        // default: the host name, made topic-safe
  QString discovery = QStringLiteral("homeassistant"); // empty: no discovery
  bool operator==(const MqttSettings&) const = default;
};

// [http]: the web remote, the HTTP API and the metrics that telvarod serves.
struct HttpSettings {
  QString listen;         // HOST:PORT as given; empty: no HTTP at all
  QString host;           // an address, or "localhost"
  std::uint16_t port = 0; // 0: any free port (telvarod logs the one it took)
  // The token is read from it when the server starts (and checked when the file is read); empty:
  // no token. A bare name is a credential of the service's unit, as passwordFile's is.
  QString tokenFile;
  QString certFile, keyFile; // HTTPS when both are set
  [[nodiscard]] bool enabled() const { return !listen.isEmpty(); }
  bool operator==(const HttpSettings&) const = default;
};

struct SetSettings {
  QString id;           // NAME of [set NAME]: a topic level ([A-Za-z0-9_-], 1-64; not IsReservedName)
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

// A file that a key names, as the file gives it (credentials aside).
struct NamedFile {
  QString key; // password_file, ca_file, cert_file, key_file, token_file
  QString path;
  int line = 0;
};

struct Config {
  QString file;
  MqttSettings mqtt;
  bool hasMqtt = false; // the file has an [mqtt] section
  HttpSettings http;
  std::vector<SetSettings> sets; // in file order
  std::vector<Problem> problems; // any: the file is not used
  std::vector<Problem> warnings; // used anyway (a password file others can read)
  std::vector<NamedFile> files;  // the files the keys name, for UnitCannotRead
  [[nodiscard]] bool ok() const { return problems.empty(); }
  [[nodiscard]] const SetSettings* set(const QString& id) const;
  // "FILE:LINE: message" (just "FILE: message" for line 0)
  [[nodiscard]] QString describe(const Problem& p) const;
  // The ids of the sets, in file order (for messages and completion).
  [[nodiscard]] QStringList setIds() const;
};

// The file of the installation a program in `programFolder` (its resolved folder) belongs to:
// PREFIX/bin and PREFIX/lib/telvaro are of PREFIX, whose configuration is PREFIX/etc/telvaro,
// except that a PREFIX ending in /usr has it beside: /usr/bin's is /etc/telvaro/telvaro.conf (as
// cmake/Packaging.cmake installs it). A folder of neither kind has /etc's.
[[nodiscard]] QString DefaultConfigPathFor(const QString& programFolder);
// The running program's (from /proc/self/exe): /etc/telvaro/telvaro.conf for the package's.
[[nodiscard]] QString DefaultConfigPath();
[[nodiscard]] Config LoadConfig(const QString& path);
// The secret in a file (password_file, token_file): its first line, without the line end; none
// with `error`, which names `key`. A bare name is the unit's credential of that name.
[[nodiscard]] std::optional<QByteArray> ReadSecret(const QString& path, QString* error,
                                                   const QString& key = QStringLiteral("password_file"));
// Whether a password_file or token_file value is a credential's name (no '/', not '.' or '..')
// rather than a path.
[[nodiscard]] bool IsCredentialName(const QString& value);

// What telvarod.service (packaging/) lets the service's user reach: a user of its own
// (DynamicUser=yes) whose only group is `group` (SupplementaryGroups=), which sees neither the
// `hidden` folders (ProtectHome=yes: /home, /root, /run/user) nor the machine's /tmp
// (PrivateTmp=yes: /tmp, /var/tmp).
struct UnitView {
  QStringList hidden;
  QString group;
  [[nodiscard]] static UnitView service();
};
// Why the unit's user could not read `path` (a folder hidden, or none of the permission bits of
// "others", nor of the group when it is the unit's, lets it through every folder to the file);
// none when it could, or when the file is not there (which the file's own check tells).
[[nodiscard]] std::optional<QString> UnitCannotRead(const UnitView& unit, const QString& path);

// Whether a text can stand as one level of a topic: a set's id, a group, the
// node ([A-Za-z0-9_-], 1 to 64 characters).
[[nodiscard]] bool IsTopicLevel(const QString& text);

// Whether a set (`group` false) or a group may not have this name because
// the service's own topics take it: "bridge" and "group" for both, and
// "set" for a group, whose BASE/group/set/cmd would also match the
// subscription to the sets' fields (BASE/+/set/+): the broker would deliver
// each of its commands twice.
[[nodiscard]] bool IsReservedName(const QString& name, bool group);

// telvarod --check-config: every problem and warning as FILE:LINE: message
// on `err`, a one-line summary on `out`; 0 for a usable file, 2 otherwise.
// With `unit` (root's check, outside the unit), a warning too for every
// file, the configuration among them, that the unit's user could not read.
int CheckConfig(const QString& path, std::FILE* out, std::FILE* err, const UnitView* unit = nullptr);

} // namespace telvaro::config
