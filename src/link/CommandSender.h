// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// SendCommand: the cells of a command index go out as one frame. Owns
// RetryCount.

#include "commands/Commands.h"

#include <QObject>

#include <cstdint>

namespace telvaro {

class SerialLink;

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
  CommandSender(const Tuning& tuning, SerialLink& link) : m_tuning(tuning), m_link(link) {}

  void SendCommand(int index);
  [[nodiscard]] std::uint8_t RetryCount() const { return m_retryCount; }
  // The link has given up on the frame: the next one starts a fresh count.
  void ClearRetries() { m_retryCount = 0; }
  void SetStartingValues() { m_retryCount = 0; }

signals:
  // After every frame, whether it was written whole or not (the port did not
  // open, a write failed).
  void FrameSent(bool written);

private:
  friend struct TestAccess;
  const Tuning& m_tuning;
  SerialLink& m_link;
  std::uint8_t m_retryCount = 0;
  // The frame the resends repeat: the last one asked for. LastCommand holds
  // what was last written, which after a frame that could not be written is
  // an earlier command, or part of one.
  CommandCells m_frame;
};

} // namespace telvaro
