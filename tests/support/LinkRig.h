// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The link layer put together as the window puts it together, on the fake
// serial control and a hand-run reply timer, with what its displays would
// show recorded from the signals: no widgets, no QApplication.

#include "CommandSender.h"
#include "LinkEngine.h"
#include "LinkMachine.h"
#include "SerialEvents.h"
#include "SerialLink.h"
#include "support/FakeCommControl.h"
#include "support/HandTimer.h"
#include "support/RecordingReporter.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

struct LinkRigOptions {
  // The fake control's port numbers that open.
  QSet<int> usablePorts{1, 2};
  // The fake control's numbers that exist but another program holds.
  QSet<int> heldPorts;
  // The port selected at the start, as the window's startup leaves it; 0 for none.
  int selectedPort = 1;
  // Where the lamp pictures asked for are looked up.
  QString programFolder = QStringLiteral("/nonexistent");
};

struct LinkRig {
  explicit LinkRig(const LinkRigOptions& options = {});

  FakeCommControl comm;
  HandTimer timer;
  RecordingReporter recorder;
  telvaro::Tuning tuning;
  telvaro::LinkEngine engine{comm, timer};
  telvaro::SerialLink link;
  telvaro::SerialEvents events{engine, recorder};
  telvaro::CommandSender sender{tuning, engine};
  telvaro::LinkMachine machine{sender, link, events, engine, recorder};

  // The last text each box would show, and every text the reply box was given.
  QString sentText;
  QString replyText;
  QStringList repliesShown;
  QList<QPair<telvaro::Lamp, QString>> lampPictures;

  // What the window's tick does for the link: the lamps, then one step.
  void tick(int times = 1);
  // What was written since the last call.
  QString takeWritten();
};
