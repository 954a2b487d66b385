// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LinkMachine.h"

#include "CommandSender.h"
#include "LinkEngine.h"
#include "Messages.h"
#include "Replies.h"
#include "SerialEvents.h"
#include "SerialLink.h"

#include <array>
#include <utility>

namespace telvaro {

using errors::MessageCode;

namespace {

constexpr std::array<EventBit, 7> kPriority{EvSendDone,   EvReplyNg,   EvReplyTimeout, EvReplyOk,
                                            EvPortFailed, EvPortReady, EvQueryVolume};

} // namespace

LinkMachine::LinkMachine(CommandSender& sender, SerialLink& link, const SerialEvents& events, LinkEngine& engine,
                         errors::ErrorReporter& errors)
    : m_sender(sender), m_link(link), m_events(events), m_engine(engine), m_errors(errors)
{
  // A frame that never left counts as sent: the engine reports its send
  // completion first, so EvSendDone is set with EvReplyTimeout.
  connect(&m_engine, &LinkEngine::timedOut, this, [this] { m_eventBits.set(EvReplyTimeout); });
}

bool LinkMachine::SendUnconfirmed() const
{
  return m_engine.sendUnconfirmed() || m_eventBits.has(EvSendDone);
}

void LinkMachine::SetStartingValues()
{
  m_linkState = StateStopped;
  m_stepBusy = false;
  m_queryMode = 0;
  m_eventBits.reset();
}

void LinkMachine::Tick()
{
  if (m_stepBusy)
    return;
  m_stepBusy = true;
  StepLink();
  m_stepBusy = false;
}

void LinkMachine::SetReplyTimer(bool on)
{
  m_engine.stopAwaitingReply();
  if (on)
    m_engine.awaitReply();
}

EventBit LinkMachine::PickEvent() const
{
  for (const EventBit bit : kPriority)
    if (m_eventBits.has(bit))
      return bit;
  return EvQueryVolume;
}

void LinkMachine::StepLink()
{
  if (m_eventBits.none())
    return;
  const EventBit e = PickEvent();
  m_eventBits.clear(e);
  switch (e) {
  case EvSendDone: onSendDone(); return;
  case EvReplyNg: onReplyNg(); return;
  case EvReplyTimeout: onReplyTimeout(); return;
  case EvReplyOk: onReplyOk(); return;
  case EvPortFailed: onPortFailed(); return;
  case EvPortReady: onPortReady(); return;
  case EvQueryVolume: onQueryVolume(); return;
  }
}

void LinkMachine::onSendDone()
{
  switch (m_linkState) {
  case StateStopped:
    SetReplyTimer(true);
    if (m_queryMode != 0)
      m_linkState = StateAwaiting;
    return;
  case StateRunning:
  case StateFault:
    SetReplyTimer(true);
    m_linkState = StateAwaiting;
    return;
  case StateAwaiting: SetReplyTimer(true); return;
  }
}

void LinkMachine::onReplyNg()
{
  switch (m_linkState) {
  case StateStopped:
    SetReplyTimer(false);
    m_errors.ShowCommError(MessageCode::NegativeReply);
    return;
  case StateAwaiting:
    SetReplyTimer(false);
    m_errors.ShowCommError(MessageCode::NegativeReply);
    m_linkState = StateFault;
    return;
  case StateRunning:
  case StateFault: return;
  }
}

void LinkMachine::onReplyTimeout()
{
  // A frame queued behind a connection still being made has not gone out:
  // it is not unanswered yet, and a resend would only queue a copy.
  if (m_link.Opening()) {
    SetReplyTimer(true);
    return;
  }
  switch (m_linkState) {
  case StateStopped:
  case StateAwaiting:
    SetReplyTimer(false);
    if (ResendRule{}.resendAfter(m_sender.RetryCount())) {
      m_sender.SendCommand(CmdResend);
      SetReplyTimer(true);
      return;
    }
    m_engine.giveUp();
    if (m_linkState == StateStopped) {
      m_errors.ShowCommError(MessageCode::NoReplyConnecting);
    } else {
      m_errors.ShowCommError(MessageCode::NoReply);
      m_linkState = StateFault;
    }
    return;
  case StateRunning:
  case StateFault: return;
  }
}

void LinkMachine::onReplyOk()
{
  switch (m_linkState) {
  case StateStopped:
    SetReplyTimer(false);
    m_eventBits.set(EvQueryVolume);
    return;
  case StateAwaiting:
    SetReplyTimer(false);
    // Only a numeric payload is a volume. After a failed read-back QueryMode
    // is still 1, and the next reply may be a plain "OK" to another command.
    if (m_queryMode == 1) {
      if (const auto volume = ReadBackVolume(m_events.LastReply()))
        emit VolumeRead(*volume);
    }
    m_queryMode = 0;
    m_linkState = StateRunning;
    return;
  case StateRunning:
  case StateFault: return;
  }
}

void LinkMachine::onPortFailed()
{
  switch (m_linkState) {
  case StateStopped: m_errors.ShowCommError(MessageCode::PortRefused); return;
  case StateRunning:
  case StateFault:
    m_errors.ShowCommError(MessageCode::PortRefused);
    m_linkState = StateStopped;
    return;
  case StateAwaiting: return;
  }
}

void LinkMachine::onPortReady()
{
  switch (m_linkState) {
  case StateStopped: startLink(); return;
  case StateRunning:
  case StateFault:
    startLink();
    m_linkState = StateStopped;
    return;
  case StateAwaiting: return;
  }
}

void LinkMachine::startLink()
{
  SetReplyTimer(true);
  // A port that does not open (another program holds it, no permission, no
  // device) is known at once: the port dialog now, not the cable dialog after
  // four transmissions that cannot go out.
  if (!m_link.PortControl(PortOpen)) {
    SetReplyTimer(false);
    m_eventBits.set(EvPortFailed);
    return;
  }
  // A network port is still connecting: nothing is written and no reply is
  // waited for until the connection works (then this runs again) or has
  // failed (the port dialog, as for a local port that does not open).
  if (m_link.Opening()) {
    SetReplyTimer(false);
    m_awaitingOpen = true;
    return;
  }
  m_sender.SendCommand(CmdPowerOn);
}

void LinkMachine::OpenSettled(bool opened)
{
  if (!std::exchange(m_awaitingOpen, false))
    return;
  m_eventBits.set(opened ? EvPortReady : EvPortFailed);
}

void LinkMachine::onQueryVolume()
{
  switch (m_linkState) {
  case StateStopped:
  case StateRunning:
  case StateFault:
    m_queryMode = 1;
    m_sender.SendCommand(CmdVolumeQuery);
    return;
  case StateAwaiting: return;
  }
}

void LinkMachine::ConnectRequest(const QString& entryText)
{
  m_linkState = StateStopped;
  m_awaitingOpen = false;
  const auto n = static_cast<std::int16_t>(ToInt16(NumericValue(entryText.right(2))));
  m_eventBits.set(m_link.SelectPort(n) ? EvPortReady : EvPortFailed);
}

} // namespace telvaro
