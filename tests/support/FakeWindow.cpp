// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/FakeWindow.h"

#include <QTest>

FakeWindow::FakeWindow(const WindowOptions& options)
{
  comm.usablePorts = options.usablePorts + options.heldPorts;
  comm.heldPorts = options.heldPorts;
  form = std::make_unique<telvaro::MainWindow>(comm, options.programFolder, options.realDialogs ? nullptr : &recorder);
  ui = &form->ui;
  g = std::make_unique<telvaro::WindowVars>(*form);
  if (options.shown) {
    form->showCentred();
    (void)QTest::qWaitForWindowActive(form.get());
  } else {
    form->load();
  }
  if (options.tickByHand)
    ui->timer1ms->setEnabled(false);
  if (options.usableAfterStartup)
    comm.usablePorts = *options.usableAfterStartup;
  if (options.committedPort != 0)
    (void)form->serialLink().SelectPort(static_cast<std::int16_t>(options.committedPort));
  if (options.state != telvaro::StateStopped) {
    g->LinkState = options.state;
    tick();
  }
}

void FakeWindow::tick(int times)
{
  for (int i = 0; i < times; ++i)
    ui->timer1ms->fire();
}

QString FakeWindow::takeWritten()
{
  const QString w = comm.written;
  comm.written.clear();
  return w;
}
