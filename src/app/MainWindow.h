// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The main window: where the parts are wired together, and the startup and
// shutdown sequence.

#include "ChannelVolume.h"
#include "CommandSender.h"
#include "LinkEngine.h"
#include "LinkMachine.h"
#include "MainLayout.h"
#include "SerialEvents.h"
#include "SerialLink.h"
#include "StatusDisplay.h"
#include "Toolkit.h"
#include "ToolkitReplyTimer.h"
#include "WarningDialogs.h"

namespace telvaro::serial {
class CommControl;
}

namespace telvaro {

class MainWindow : public tk::Form {
  Q_OBJECT
public:
  // errors: where communication errors go; the window's own warning boxes
  // when none is given.
  MainWindow(serial::CommControl& comm, const QString& programFolder, errors::ErrorReporter* errors = nullptr);
  ~MainWindow() override;

  void InitMain();
  void ClearMessages();

  // The timer events, as the timers raise them.
  void Tick();

  MainControls ui;

  [[nodiscard]] LinkEngine& engine() { return m_engine; }
  [[nodiscard]] SerialLink& serialLink() { return m_link; }
  [[nodiscard]] SerialEvents& serialEvents() { return m_events; }
  [[nodiscard]] CommandSender& commands() { return m_sender; }
  [[nodiscard]] ChannelVolumeEntry& entry() { return m_entry; }
  [[nodiscard]] LinkMachine& linkMachine() { return m_machine; }
  [[nodiscard]] StatusDisplay& status() { return m_status; }

private:
  void wireEvents();
  void unload();

  serial::CommControl& m_comm;
  errors::WarningDialogs m_dialogs;
  errors::ErrorReporter& m_errors;
  ToolkitReplyTimer m_replyTimer;
  LinkEngine m_engine;
  SerialLink m_link;
  SerialEvents m_events;
  ChannelVolumeEntry m_entry;
  CommandSender m_sender;
  LinkMachine m_machine;
  StatusDisplay m_status;
};

} // namespace telvaro
