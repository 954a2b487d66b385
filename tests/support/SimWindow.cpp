// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/SimWindow.h"

#include "MainWindow.h"
#include "SerialPortControl.h"

#include <QtTest>

// Starts the simulator, builds the window on a port map holding only its link, and plays the
// operator with key and mouse events; call open() before the other methods, which use the pointers
// it sets.
SimWindow::SimWindow() : sim(dir.filePath(QStringLiteral("tv")))
{
}

SimWindow::~SimWindow() = default;

bool SimWindow::open(const QStringList& simOptions)
{
  if (!dir.isValid() || !sim.start(simOptions))
    return false;
  telvaro::serial::PortMap map;
  map.assign(1, sim.linkPath());
  comm = std::make_unique<telvaro::serial::SerialPortControl>(map);
  window = std::make_unique<TestWindow>(*comm, AsTheProgramRunsIt());
  form = window->form.get();
  ui = window->ui;
  // Exactly one entry means the scan listed port 1 alone.
  return ui->cmbCom->listCount() == 1;
}

void SimWindow::commitPort()
{
  QTest::keyClick(ui->cmbCom, Qt::Key_Down);
  QTest::mouseClick(ui->btnSetup, Qt::LeftButton);
}

QString SimWindow::status() const
{
  return ui->lblSts->text();
}
