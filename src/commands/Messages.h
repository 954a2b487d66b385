// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The communication error messages, one table: for each message code a
// headline, the likely causes and what to do, and the one line the programs
// without a window say.

#include <QString>

namespace telvaro::errors {

inline constexpr int kFirstCode = 0;
inline constexpr int kLastCode = 14;

// The message codes by what they report.
enum class MessageCode : int {
  NoReply = 0,     // no reply after the resends
  PortRefused = 1, // the committed port does not open
  Break = 2,       // line errors, from here to OtherLineError
  CtsTimeout = 3,
  DsrTimeout = 4,
  Framing = 5,
  Overrun = 6,
  CdTimeout = 7,
  RxOverflow = 8,
  Parity = 9,
  TxFull = 10,
  Dcb = 11,
  OtherLineError = 12,
  NegativeReply = 13,    // the set refused a command
  NoReplyConnecting = 14 // no reply after the resends while connecting
};

// Where the operator is told about a communication failure: the window's
// warning boxes, or whatever a test records.
class ErrorReporter {
public:
  virtual ~ErrorReporter() = default;
  // Returns when the operator has closed the message.
  virtual void ShowCommError(MessageCode code) = 0;
};

[[nodiscard]] bool IsMessageCode(int code);
[[nodiscard]] QString CommErrorTitle();
// The whole dialog text of a message code, lines joined by CR LF.
[[nodiscard]] QString CommErrorText(MessageCode code);
// The same by number; empty for a number that is no message code.
[[nodiscard]] QString CommErrorText(int code);
// The message in one line of English, for the programs without a window
// (telvaroctl's warnings, the service's log): "framing error".
[[nodiscard]] QString CommErrorSummary(MessageCode code);

} // namespace telvaro::errors
