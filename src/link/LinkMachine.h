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
  // 5000 ms / 3, to the nearest millisecond.
  static constexpr int kReplyTimeoutMs = 1667;
  static constexpr int kTickMs = 1;
  static constexpr std::uint8_t kMaxResends = 3;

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
  // A frame that could not be written counts as sent and never answered once
  // the link is up: the reply timer, resends and dialog 0 follow.
  void FrameNotWritten();

private:
  void onSendDone();
  void onReplyNg();
  void onReplyTimeout();
  void onReplyOk();
  void onPortFailed();
  void onPortReady();
  void onQueryVolume();

  Globals& m_g;
  CommandSender& m_sender;
  SerialLink& m_link;
  ChannelVolumeEntry& m_entry;
  tk::Timer& m_rxTimer;
  mdl_Error::ErrorReporter& m_errors;
};

} // namespace telvaro
