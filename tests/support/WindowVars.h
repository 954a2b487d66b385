// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Every variable of the window, as references into the part that owns it,
// so that a test can start from a state and check what a step left.

#include "app/MainWindow.h"

namespace telvaro {

// Hands out references to the members themselves, so a write through one takes effect in the
// owning part at once and runs none of that part's own code. Some names differ from the member
// behind them: RetryCount is m_resends and LastCommand is m_lastWritten.
struct TestAccess {
  static std::int16_t& Channel(ChannelVolumeEntry& e) { return e.m_tuning.Channel; }
  static std::int16_t& Volume(ChannelVolumeEntry& e) { return e.m_tuning.Volume; }
  static std::int32_t& Band(ChannelVolumeEntry& e) { return e.m_tuning.Band; }
  static LinkStateValue& LinkState(LinkMachine& m) { return m.m_linkState; }
  static bool& StepBusy(LinkMachine& m) { return m.m_stepBusy; }
  static std::int32_t& QueryMode(LinkMachine& m) { return m.m_queryMode; }
  static EventBitSet& EventBits(LinkMachine& m) { return m.m_eventBits; }
  static std::uint8_t& RetryCount(LinkEngine& e) { return e.m_resends; }
  static bool& TxActive(SerialLink& l) { return l.m_txActive; }
  static bool& RxActive(SerialLink& l) { return l.m_rxActive; }
  static CommandCells& LastCommand(LinkEngine& e) { return e.m_lastWritten; }
  static QString& LastReply(LinkEngine& e) { return e.m_lastReply; }
  static QString& RxBuffer(LinkEngine& e) { return e.m_rxBuffer; }
};

// Binds each reference once, in the constructor, and copies no value: a read after a step shows
// what the step left, and an assignment changes the window's own state. The window must therefore
// outlive this object.
struct WindowVars {
  explicit WindowVars(MainWindow& w)
      : Channel(TestAccess::Channel(w.entry())), LinkState(TestAccess::LinkState(w.linkMachine())),
        Volume(TestAccess::Volume(w.entry())), StepBusy(TestAccess::StepBusy(w.linkMachine())),
        QueryMode(TestAccess::QueryMode(w.linkMachine())), EventBits(TestAccess::EventBits(w.linkMachine())),
        Band(TestAccess::Band(w.entry())), RetryCount(TestAccess::RetryCount(w.engine())),
        TxActive(TestAccess::TxActive(w.serialLink())), RxActive(TestAccess::RxActive(w.serialLink())),
        LastReply(TestAccess::LastReply(w.engine())), RxBuffer(TestAccess::RxBuffer(w.engine())),
        LastCommand(TestAccess::LastCommand(w.engine()))
  {
  }

  // Members are initialised in this order, whatever the constructor's list says, so a new one goes
  // in the same place in both.
  std::int16_t& Channel;
  LinkStateValue& LinkState;
  std::int16_t& Volume;
  bool& StepBusy;
  std::int32_t& QueryMode;
  EventBitSet& EventBits;
  std::int32_t& Band;
  std::uint8_t& RetryCount;
  bool& TxActive;
  bool& RxActive;
  QString& LastReply;
  QString& RxBuffer;
  CommandCells& LastCommand;
};

} // namespace telvaro
