// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The window's rxTimer as the link engine's reply timer: the classic timer
// is restarted by disabling and enabling it, and keeps firing while it is
// enabled, so each expiry disables it first.

#include "ReplyTimer.h"

namespace telvaro::tk {
class Timer;
}

namespace telvaro {

class ToolkitReplyTimer : public ReplyTimer {
  Q_OBJECT
public:
  explicit ToolkitReplyTimer(tk::Timer& timer, QObject* parent = nullptr);

  void restart() override;
  void stop() override;
  [[nodiscard]] bool running() const override;

private:
  tk::Timer& m_timer;
};

} // namespace telvaro
