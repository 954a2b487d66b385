// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The handler of the serial control's notifications: received text is
// collected into replies and parsed, the emptied transmit buffer and the
// reply's outcome become event bits, line errors are reported at once.
// Owns RxBuffer and LastReply.

#include "commands/Protocol.h"
#include "commands/Replies.h"

#include <QObject>

#include <cstdint>
#include <optional>

namespace telvaro::serial {
class CommControl;
}
namespace telvaro::tk {
class TextBox;
}
namespace telvaro::errors {
class ErrorReporter;
}

namespace telvaro {

class SerialLink;

class SerialEvents : public QObject {
  Q_OBJECT
public:
  SerialEvents(serial::CommControl& comm, SerialLink& link, tk::TextBox* txtRcvMsg, errors::ErrorReporter& errors);

  void HandleCommEvent();
  // Classifies a reply, keeps its payload as LastReply and shows it.
  bool ParseReply(const QString& text);
  void SetStartingValues();

  [[nodiscard]] const QString& LastReply() const { return m_lastReply; }
  [[nodiscard]] const QString& RxBuffer() const { return m_rxBuffer; }

signals:
  // The transmit buffer emptied, or a reply came: a bit for the link step.
  void EventRaised(telvaro::EventBit bit);

private:
  friend struct TestAccess;
  void receive();
  void replyComplete(bool positive);

  serial::CommControl& m_comm;
  SerialLink& m_link;
  tk::TextBox* m_txtRcvMsg = nullptr;
  errors::ErrorReporter& m_errors;
  QString m_lastReply;
  QString m_rxBuffer;
  // The frame count at the last negative reply that set its bit.
  std::optional<std::uint64_t> m_negativeSeenAt;
  // The link's close count when RxBuffer was last added to.
  std::uint64_t m_rxCloses = 0;
};

} // namespace telvaro
