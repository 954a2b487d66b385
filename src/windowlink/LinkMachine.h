// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The link state machine: events only set bits; each tick handles the most
// urgent pending bit in the current state. Owns LinkState, StepBusy,
// QueryMode and EventBits.

#include "Protocol.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace telvaro::errors {
class ErrorReporter;
}

namespace telvaro {

class CommandSender;
class LinkEngine;
class SerialEvents;
class SerialLink;

class LinkMachine : public QObject {
  Q_OBJECT
public:
  static constexpr int kTickMs = 1;

  // The reply timer is the engine's; its expiry becomes EvReplyTimeout.
  LinkMachine(CommandSender& sender, SerialLink& link, const SerialEvents& events, LinkEngine& engine,
              errors::ErrorReporter& errors);

  [[nodiscard]] LinkStateValue LinkState() const { return m_linkState; }
  [[nodiscard]] bool StepBusy() const { return m_stepBusy; }
  [[nodiscard]] std::int32_t QueryMode() const { return m_queryMode; }
  [[nodiscard]] const EventBitSet& EventBits() const { return m_eventBits; }
  void SetStartingValues();
  // Start the machine in a state, as after earlier steps (tests, and a
  // window restored from a session): only the value changes; nothing is
  // sent, shown or timed.
  void RestoreState(LinkStateValue state) { m_linkState = state; }
  void RestoreQueryMode(std::int32_t mode) { m_queryMode = mode; }
  // Events only set their bit; the next step handles it.
  void RaiseEvent(telvaro::EventBit bit) { m_eventBits.set(bit); }
  // A pending event withdrawn before a step has handled it.
  void DropEvent(telvaro::EventBit bit) { m_eventBits.clear(bit); }

  // The link half of a tick: one step unless a step is already running.
  void Tick();
  void SetReplyTimer(bool on);
  // The most urgent pending bit (EventBits must not be empty).
  [[nodiscard]] EventBit PickEvent() const;
  void StepLink();
  // btnSetup: commit the port of the selected entry ("COM 3", "COM 12").
  void ConnectRequest(const QString& entryText);
  // The port's open that startLink waited for has settled.
  void OpenSettled(bool opened);
  // A frame was written and its send completion has not been handled yet
  // (not reported, or its bit is still pending).
  [[nodiscard]] bool SendUnconfirmed() const;

signals:
  // The set answered the volume read-back with this volume.
  void VolumeRead(std::int16_t volume);

private:
  void onSendDone();
  void onReplyNg();
  void onReplyTimeout();
  void onReplyOk();
  void onPortFailed();
  void onPortReady();
  void onQueryVolume();
  void startLink();

  CommandSender& m_sender;
  SerialLink& m_link;
  const SerialEvents& m_events;
  LinkEngine& m_engine;
  errors::ErrorReporter& m_errors;
  LinkStateValue m_linkState = StateStopped;
  bool m_stepBusy = false;
  std::int32_t m_queryMode = 0;
  EventBitSet m_eventBits;
  // startLink found the port still opening and sends power-on once it works.
  bool m_awaitingOpen = false;
};

} // namespace telvaro
