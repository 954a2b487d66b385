// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Debian's mosquitto as a private broker of one test: a child process
// listening on a free port of 127.0.0.1 only, with its configuration in a
// scratch folder, no persistence and anonymous clients allowed (or, with
// a user, only that user with that password). A restart keeps the port, so
// clients can come back to the same address.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

class Mosquitto {
public:
  Mosquitto();
  ~Mosquitto();
  Mosquitto(const Mosquitto&) = delete;
  Mosquitto& operator=(const Mosquitto&) = delete;

  // The installed broker, or empty (scripts/deps installs it).
  [[nodiscard]] static QString executable();

  // Before start(): only this user, with this password, may connect.
  void requireUser(const QString& user, const QByteArray& password);
  // Before start(): TLS only, with a server certificate for 127.0.0.1 from a
  // certificate authority of the test's own (made with openssl); false when
  // it could not be made. With `dnsName`, the certificate is for that name too.
  bool requireTls(const QString& dnsName = {});
  [[nodiscard]] QString caFile() const;
  // The server's certificate and key that requireTls() made (for another
  // server on 127.0.0.1 that speaks TLS).
  [[nodiscard]] QString serverCertFile() const;
  [[nodiscard]] QString serverKeyFile() const;
  // Before start(): lines added to the configuration (a bridge to another broker).
  void addConfig(const QStringList& lines) { m_extra << lines; }

  // Writes the configuration, starts the broker and waits until it listens.
  // A running one is stopped first; the port is kept from the first start.
  bool start();
  // SIGTERM; true once it has ended.
  bool stop();
  [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // The configuration and everything the broker printed, for failure messages.
  [[nodiscard]] QString diagnostics();

private:
  bool writeConfig();
  bool waitUntilListening(int timeoutMs);

  QTemporaryDir m_dir;
  QProcess m_process;
  QString m_output;
  QStringList m_extra;
  QString m_user;
  QByteArray m_password;
  bool m_tls = false;
  std::uint16_t m_port = 0;
};
