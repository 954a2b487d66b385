// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/frmMain.h"
#include "support/Dialogs.h"
#include "support/FakeCommControl.h"
#include "support/WindowVars.h"

#include <memory>

// The real window over the fake serial control with port 1 committed. Its
// tick timer is stopped: the test ticks by hand.
struct FakeWindow {
  FakeCommControl comm;
  RecordingReporter recorder;
  std::unique_ptr<telvaro::frmMain> form;
  telvaro::MainControls* ui = nullptr;
  std::unique_ptr<telvaro::WindowVars> g;

  // realDialogs: warning boxes open for real instead of being recorded.
  // state: the link state shown by a first tick (the panel is enabled in
  // StateRunning).
  explicit FakeWindow(bool realDialogs = false, telvaro::LinkStateValue state = telvaro::StateStopped);
  void tick(int times = 1);
  // What was written since the last call.
  QString takeWritten();
};
