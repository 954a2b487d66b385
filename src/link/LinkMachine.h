// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The link state machine: events only set bits; each tick handles the most
// urgent pending bit in the current state.

#include "app/mdl_Global.h"

#include <QString>

namespace tk {
class Timer;
}
namespace mdl_Error {
class ErrorReporter;
}

namespace telvaro {

class ChannelVolumeEntry;
class CommandSender;
class SerialLink;

class LinkMachine {
public:
  static constexpr int kTickMs = 1;

  LinkMachine(Globals& g, CommandSender& sender, SerialLink& link, ChannelVolumeEntry& entry, tk::Timer& rxTimer,
              mdl_Error::ErrorReporter& errors);

  // The link half of a tick: one step unless a step is already running.
  void Tick();
  // Expiry of the reply timer.
  void ReplyTimeout();
  void SetReplyTimer(bool on);
  // The most urgent pending bit (EventBits must not be empty).
  [[nodiscard]] EventBit PickEvent() const;
  void StepLink();
  // btnSetup: commit the port of the selected entry ("COM 3", "COM 12").
  void ConnectRequest(const QString& entryText);
  // After every frame: the reply time-out runs from the write, and the
  // transmit-empty notification restarts it as usual. A frame that never
  // leaves (the line's output is stopped) is resent when it expires, like one
  // sent and not answered.
  void FrameSent(bool written);
  // A frame that could not be written, at once or after it was queued,
  // counts as sent and never answered: the reply timer, resends and the
  // no-reply dialog follow.
  void FrameNotWritten();
  // A frame was written and its send completion has not been handled yet.
  [[nodiscard]] bool SendUnconfirmed() const { return m_sendUnconfirmed; }

private:
  void onSendDone();
  void onReplyNg();
  void onReplyTimeout();
  void onReplyOk();
  void onPortFailed();
  void onPortReady();
  void onQueryVolume();
  void startLink();

  Globals& m_g;
  CommandSender& m_sender;
  SerialLink& m_link;
  ChannelVolumeEntry& m_entry;
  tk::Timer& m_rxTimer;
  mdl_Error::ErrorReporter& m_errors;
  bool m_sendUnconfirmed = false;
};

} // namespace telvaro
