// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/MainWindow.h"
#include "support/Dialogs.h"
#include "support/FakeCommControl.h"
#include "support/WindowVars.h"

#include <QSet>

#include <memory>
#include <optional>

struct WindowOptions {
  // The port numbers that open, at the startup scan and after it.
  QSet<int> usablePorts{1, 2};
  // Numbers that exist but another program holds.
  QSet<int> heldPorts;
  // The usable ports once the startup is over, when they differ.
  std::optional<QSet<int>> usableAfterStartup;
  QString programFolder = QStringLiteral("/nonexistent");
  // Warning boxes open for real instead of being recorded.
  bool realDialogs = false;
  // The port committed after the startup; 0 for none.
  int committedPort = 1;
  // The link state shown by a first tick (the panel is enabled in
  // StateRunning).
  telvaro::LinkStateValue state = telvaro::StateStopped;
  // The tick timer stopped, so that the test ticks by hand.
  bool tickByHand = true;
  // Shown on the screen and active, not only loaded.
  bool shown = false;
};

// The real window over the fake serial control.
struct FakeWindow {
  FakeCommControl comm;
  RecordingReporter recorder;
  std::unique_ptr<telvaro::MainWindow> form;
  telvaro::MainControls* ui = nullptr;
  std::unique_ptr<telvaro::WindowVars> g;

  explicit FakeWindow(const WindowOptions& options = {});
  void tick(int times = 1);
  // What was written since the last call.
  QString takeWritten();
};
