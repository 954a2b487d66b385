// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The real window for a test: over any serial control (TestWindow), or over
// the fake one (FakeWindow), set up as the options say.

#include "MainWindow.h"
#include "support/Dialogs.h"
#include "support/FakeCommControl.h"

#include <QSet>

#include <functional>
#include <memory>
#include <optional>

struct WindowOptions {
  // The fake control's port numbers that open, at the startup scan and
  // after it.
  QSet<int> usablePorts{1, 2};
  // The fake control's numbers that exist but another program holds.
  QSet<int> heldPorts;
  // The fake control's usable ports once the startup is over, when they
  // differ.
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
  // Shown on the screen (centred, as the program shows it), not only loaded.
  bool shown = false;
};

// The window as the program shows it: its warning boxes, no port committed,
// ticking on its own, shown, the lamp pictures from the build.
[[nodiscard]] WindowOptions AsTheProgramRunsIt();

struct TestWindow {
  RecordingReporter recorder;
  std::unique_ptr<telvaro::MainWindow> form;
  telvaro::MainControls* ui = nullptr;

  // afterStartup runs once the window has loaded, before the port is
  // committed.
  TestWindow(telvaro::serial::CommControl& comm, const WindowOptions& options,
             const std::function<void()>& afterStartup = {});
  void tick(int times = 1);
};

// Starts the entry with the values `change` sets, the others as they are.
void RestoreTuning(telvaro::ChannelVolumeEntry& entry, const std::function<void(telvaro::Tuning&)>& change);

// The fake control with the options' ports, made before the window.
struct FakeCommHolder {
  explicit FakeCommHolder(const WindowOptions& options);
  FakeCommControl comm;
};

struct FakeWindow : FakeCommHolder, TestWindow {
  explicit FakeWindow(const WindowOptions& options = {});
  // What was written since the last call.
  QString takeWritten();
};
