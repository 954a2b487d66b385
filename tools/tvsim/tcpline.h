// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "uniquefd.h"
#include "wire.h"

#include <QString>

#include <optional>

namespace tvsim {

// A TCP port in place of the serial line, for programs that reach their serial
// devices over the network: raw bytes both ways, no Telnet, one client at a
// time. It listens on 127.0.0.1 only; the simulator has no business on any
// network a machine is really on.
class TcpLine final : public Wire {
public:
  // Port 0 takes any free port.
  static std::optional<TcpLine> listen(quint16 port, QString* error);

  [[nodiscard]] quint16 port() const { return port_; }

  int fd() const override { return client_.get(); }
  int arrivalFd() const override { return listener_.get(); }
  int lookForClient() override;
  // Whatever goes wrong on a connection ends only that connection.
  bool clientGone(ssize_t, int) const override { return true; }
  bool hangUpMeansGone() const override { return false; }
  int dropClient() override;
  void hangUp(const StopSignals& stop) override;

private:
  TcpLine() = default;

  UniqueFd listener_;
  UniqueFd client_;
  quint16 port_ = 0;
};

} // namespace tvsim
