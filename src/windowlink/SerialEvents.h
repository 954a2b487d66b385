// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the window makes of the link engine's outcomes: the send completion
// and the replies become event bits for the link step, every reply's payload
// is shown, and line errors are reported at once. RxBuffer and LastReply
// are the engine's.

#include "Protocol.h"
#include "Replies.h"

#include <QObject>

namespace telvaro::errors {
class ErrorReporter;
}

namespace telvaro {

class LinkEngine;

class SerialEvents : public QObject {
  Q_OBJECT
public:
  SerialEvents(LinkEngine& engine, errors::ErrorReporter& errors);

  // Classifies a reply, keeps its payload as LastReply and shows it.
  bool ParseReply(const QString& text);
  void SetStartingValues();

  [[nodiscard]] const QString& LastReply() const;
  [[nodiscard]] const QString& RxBuffer() const;

signals:
  // The transmit buffer emptied, or a reply came: a bit for the link step.
  void EventRaised(telvaro::EventBit bit);
  // A reply's payload to show (txtRcvMsg); an empty payload shows nothing.
  void ReplyShown(const QString& payload);

private:
  LinkEngine& m_engine;
  errors::ErrorReporter& m_errors;
};

} // namespace telvaro
