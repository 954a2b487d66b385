// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/FakeWindow.h"

FakeWindow::FakeWindow(bool realDialogs, telvaro::LinkStateValue state)
{
  comm.usablePorts = {1, 2};
  form = std::make_unique<telvaro::frmMain>(comm, QStringLiteral("/nonexistent"), realDialogs ? nullptr : &recorder);
  form->load();
  ui = &form->ui;
  g = std::make_unique<telvaro::WindowVars>(*form);
  ui->timer1ms->setEnabled(false);
  (void)form->serialLink().SelectPort(1);
  if (state != telvaro::StateStopped) {
    g->LinkState = state;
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
