// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// SendCommand: the cells of a command index go out as one frame through
// the link engine, which keeps RetryCount (its resends) and the frame the
// resends repeat.

#include "Commands.h"

#include <QObject>

#include <cstdint>

namespace telvaro {

class LinkEngine;

// The operator's band, channel and volume, which some commands carry. Their
// owner is the entry that the operator sets them with.
struct Tuning {
  std::int32_t Band = 0;
  std::int16_t Channel = 1;
  std::int16_t Volume = 0;
};

class CommandSender : public QObject {
  Q_OBJECT
public:
  CommandSender(const Tuning& tuning, LinkEngine& engine) : m_tuning(tuning), m_engine(engine) {}

  void SendCommand(int index);
  [[nodiscard]] std::uint8_t RetryCount() const;

signals:
  // After every frame, whether it was written whole or not (the port did not
  // open, a write failed).
  void FrameSent(bool written);

private:
  const Tuning& m_tuning;
  LinkEngine& m_engine;
};

} // namespace telvaro
