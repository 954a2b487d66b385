// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Debian's ser2net as a child process in front of a pty, as a serial device
// server would stand in front of the television's line. It listens on
// 127.0.0.1 only, on two free ports: a raw `tcp` accepter and a
// `telnet(rfc2217)` one. The ports are kept across a restart, so a test can
// reconnect to the same address.

#include "PortUrl.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

class Ser2Net {
public:
  // What ser2net sets the device to on its own. The RFC 2217 accepter starts
  // from settings unlike the program's, so that a test can see the client
  // change them.
  static constexpr const char* kTcpLine = "9600n81";
  static constexpr const char* kRfc2217Line = "19200n82";

  explicit Ser2Net(QString devicePath);
  ~Ser2Net();
  Ser2Net(const Ser2Net&) = delete;
  Ser2Net& operator=(const Ser2Net&) = delete;

  // The installed program, or empty (scripts/deps installs it).
  [[nodiscard]] static QString executable();

  // Writes the configuration, starts ser2net and waits until both accepters
  // listen, on loopback and nowhere else. A running one is stopped first.
  bool start();
  // SIGTERM; true once it has ended.
  bool stop();
  // SIGKILL, as when the device server loses power.
  void kill();
  [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }
  // Waits until no connection is left on either accepter (ser2net has
  // finished with a client that went away).
  bool waitUntilIdle(int timeoutMs = 3000);

  [[nodiscard]] std::uint16_t tcpPort() const { return m_tcpPort; }
  [[nodiscard]] std::uint16_t rfc2217Port() const { return m_rfc2217Port; }
  [[nodiscard]] telvaro::serial::PortUrl tcpUrl() const;
  [[nodiscard]] telvaro::serial::PortUrl rfc2217Url() const;
  // The configuration and everything ser2net printed, for failure messages.
  [[nodiscard]] QString diagnostics();

private:
  bool writeConfig();
  bool launch();
  bool waitUntilListening(int timeoutMs);

  QString m_devicePath;
  QTemporaryDir m_dir;
  QProcess m_process;
  QString m_output;
  std::uint16_t m_tcpPort = 0;
  std::uint16_t m_rfc2217Port = 0;
};
