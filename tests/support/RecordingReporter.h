// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Recording the message codes a part reports, without opening a box.

#include "Messages.h"

#include <QList>

// The message codes of boxes, in order.
using MessageCodes = QList<telvaro::errors::MessageCode>;

// An error reporter that records the codes and opens nothing.
class RecordingReporter : public telvaro::errors::ErrorReporter {
public:
  MessageCodes codes;
  void ShowCommError(telvaro::errors::MessageCode code) override { codes << code; }
};
