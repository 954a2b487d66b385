// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The real window against the simulated television, for the end-to-end
// tests of the window.

#include "support/Dialogs.h"
#include "support/FakeWindow.h"
#include "support/TvSim.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace telvaro::serial {
class SerialPortControl;
}
namespace telvaro {
class MainWindow;
struct MainControls;
} // namespace telvaro

// The real window on the real serial adapter, with port 1 mapped to the
// simulator's link and no other port mapped, so the startup scan touches
// nothing but the simulator. Warning boxes open for real and are recorded
// and closed by `dialogs`.
struct SimWindow {
  SimWindow();
  ~SimWindow();

  // Starts the simulator, then opens the window (startup scan included).
  bool open(const QStringList& simOptions);
  // The operator picks "COM 1" and presses the setup button.
  void commitPort();
  [[nodiscard]] QString status() const;

  QTemporaryDir dir;
  TvSim sim;
  DialogWatcher dialogs;
  std::unique_ptr<telvaro::serial::SerialPortControl> comm;
  std::unique_ptr<TestWindow> window;
  telvaro::MainWindow* form = nullptr;
  telvaro::MainControls* ui = nullptr;
};
