// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The serial control for the program's sixteen port numbers, each of which
// stands for a local device or for a line behind a device server
// (tcp://HOST:PORT, rfc2217://HOST:PORT), as the port map says. It passes
// every operation to the adapter of the number set now; the rest of the
// program sees one control, as it would on the classic platform.

#include "CommControl.h"
#include "PortMap.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace telvaro::serial {

class NetworkPortControl;
class SerialPortControl;
struct PortUrl;

class CommPorts : public CommControl {
  Q_OBJECT
public:
  explicit CommPorts(const PortMap& ports, QObject* parent = nullptr);
  // One network port under `number`, its server given as parsed (the other
  // numbers lead nowhere).
  CommPorts(int number, const PortUrl& url, QObject* parent = nullptr);
  ~CommPorts() override;

  // Connects to every network port at once and waits until all have
  // answered, at most one connect time-out in all (NetworkProbe's wait).
  // Each answer then stands for the next open of its port (the startup
  // scan's probe), on the connection it made, so that unreachable servers
  // cost the scan one time-out together instead of one each, and a server
  // that takes one client at a time sees only one. Opens after that
  // connect anew.
  void probeNetworkPorts();

  bool configure(const LineSettings& line) override;

  bool setCommPort(int number) override;
  [[nodiscard]] int commPort() const override { return m_number; }

  [[nodiscard]] bool portOpen() const override;
  bool setPortOpen(bool open) override;
  [[nodiscard]] bool opening() const override;

  bool output(const QString& text) override;
  void flushOutput() override;
  void clearOutBuffer() override;
  [[nodiscard]] int inBufferCount() override;
  QString input() override;

  // Why the probe of a network port found it not opening ("connection
  // refused", "closed by the server: Port already in use", "the server set
  // the line to 19200 8E1", ...); empty when it opened or was not probed.
  [[nodiscard]] QString probeFailure(int number) const;

  // The device went away while open (for a network port: the connection
  // failed or ended): open in name, unusable until closed.
  [[nodiscard]] bool hungUp() const;
  [[nodiscard]] QString lineLostReason() const override;

private:
  [[nodiscard]] CommControl& current() const;
  void listen(CommControl& adapter);
  void addNetwork(int number, const PortUrl& url);
  template <class F> void forEachAdapter(F f);

  std::unique_ptr<SerialPortControl> m_local;
  std::array<std::unique_ptr<NetworkPortControl>, PortMap::kLast> m_network;
  std::array<std::optional<bool>, PortMap::kLast> m_probed; // answers not yet used
  std::array<QString, PortMap::kLast> m_probeFailure;
  int m_number = 1;
};

} // namespace telvaro::serial
