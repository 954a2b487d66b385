// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The handler of the serial control's notifications: received text is
// collected into replies and parsed, the emptied transmit buffer and the
// reply's outcome become event bits, line errors are reported at once.

#include "app/mdl_Global.h"
#include "commands/Replies.h"

#include <cstdint>
#include <optional>

namespace serial {
class CommControl;
}
namespace tk {
class TextBox;
}
namespace mdl_Error {
class ErrorReporter;
}

namespace telvaro {

class SerialLink;

class SerialEvents {
public:
  SerialEvents(serial::CommControl& comm, Globals& g, SerialLink& link, tk::TextBox* txtRcvMsg,
               mdl_Error::ErrorReporter& errors);

  void HandleCommEvent();
  // Classifies a reply, keeps its payload as LastReply and shows it.
  bool ParseReply(const QString& text);

private:
  void receive();
  void replyComplete(bool positive);

  serial::CommControl& m_comm;
  Globals& m_g;
  SerialLink& m_link;
  tk::TextBox* m_txtRcvMsg = nullptr;
  mdl_Error::ErrorReporter& m_errors;
  // The frame count at the last negative reply that set its bit.
  std::optional<std::uint64_t> m_negativeSeenAt;
};

} // namespace telvaro
