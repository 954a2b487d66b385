// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// SendCommand: the cells of a command index go out as one frame.

#include "app/mdl_Global.h"
#include "commands/Commands.h"

#include <functional>

namespace telvaro {

class SerialLink;

class CommandSender {
public:
  CommandSender(Globals& g, SerialLink& link) : m_g(g), m_link(link) {}

  void SendCommand(int index);
  // Told after every frame, whether it was written whole or not (the port
  // did not open, a write failed).
  std::function<void(bool written)> onFrameSent;

private:
  Globals& m_g;
  SerialLink& m_link;
  // The frame the resends repeat: the last one asked for. LastCommand holds
  // what was last written, which after a frame that could not be written is
  // an earlier command, or part of one.
  CommandCells m_frame;
};

} // namespace telvaro
