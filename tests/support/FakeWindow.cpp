// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/FakeWindow.h"

// Builds the real main window over a serial control and brings it to the state a test asks for.
// The order is load, stop the timer, run the startup hook, commit the port, restore the link
// state. FakeWindow adds the in-memory control and uses the hook to change its ports.
WindowOptions AsTheProgramRunsIt()
{
  return {.usablePorts = {},
          .programFolder = qEnvironmentVariable("TELVARO_BIN_DIR"),
          .realDialogs = true,
          .committedPort = 0,
          .tickByHand = false,
          .shown = true};
}

TestWindow::TestWindow(telvaro::serial::CommControl& comm, const WindowOptions& options,
                       const std::function<void()>& afterStartup)
{
  form = std::make_unique<telvaro::MainWindow>(comm, options.programFolder, options.realDialogs ? nullptr : &recorder);
  ui = &form->ui;
  if (options.shown)
    form->showCentred();
  else
    form->load();
  // Stopped before the port is committed, so that the link moves on only when the test calls
  // tick().
  if (options.tickByHand)
    ui->timer1ms->setEnabled(false);
  if (afterStartup)
    afterStartup();
  if (options.committedPort != 0)
    (void)form->serialLink().SelectPort(static_cast<std::int16_t>(options.committedPort));
  if (options.state != telvaro::StateStopped) {
    form->linkMachine().RestoreState(options.state);
    tick();
  }
}

void TestWindow::tick(int times)
{
  for (int i = 0; i < times; ++i)
    ui->timer1ms->fire();
}

void RestoreTuning(telvaro::ChannelVolumeEntry& entry, const std::function<void(telvaro::Tuning&)>& change)
{
  telvaro::Tuning tuning = entry.tuning();
  change(tuning);
  entry.RestoreTuning(tuning);
}

FakeCommHolder::FakeCommHolder(const WindowOptions& options)
{
  // Held numbers count as usable too, yet setPortOpen() refuses them while they are in heldPorts;
  // a test can release one by removing it there.
  comm.usablePorts = options.usablePorts + options.heldPorts;
  comm.heldPorts = options.heldPorts;
}

// FakeCommHolder is the first base, so the control exists before the window takes a reference to
// it and outlives the window at destruction.
FakeWindow::FakeWindow(const WindowOptions& options)
    : FakeCommHolder(options), TestWindow(comm, options, [this, &options] {
        if (options.usableAfterStartup)
          comm.usablePorts = *options.usableAfterStartup;
      })
{
}

QString FakeWindow::takeWritten()
{
  const QString w = comm.written;
  comm.written.clear();
  return w;
}
