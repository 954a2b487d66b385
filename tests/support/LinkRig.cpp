// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/LinkRig.h"

#include <QObject>

using namespace telvaro;

// Puts the link objects on the fake control and keeps what the displays would get in plain
// members. The signals are connected before any starting value is set, so texts and lamp pictures
// emitted during setup are recorded as well, and the port is selected last. A test then moves time
// by hand with tick() and collects output with takeWritten().
LinkRig::LinkRig(const LinkRigOptions& options) : link(comm, engine, options.programFolder)
{
  // A held port belongs to both sets: with {1, 2} usable and {3} held, usablePorts becomes {1, 2,
  // 3}.
  comm.usablePorts = options.usablePorts + options.heldPorts;
  comm.heldPorts = options.heldPorts;
  // Wired as the window wires them.
  QObject::connect(&comm, &serial::CommControl::OpenSettled, &machine, &LinkMachine::OpenSettled);
  QObject::connect(&events, &SerialEvents::EventRaised, &machine, &LinkMachine::RaiseEvent);
  QObject::connect(&engine, &LinkEngine::cellsWritten, [this](const QString& text) { sentText = text; });
  QObject::connect(&events, &SerialEvents::ReplyShown, [this](const QString& text) {
    replyText = text;
    repliesShown << text;
  });
  QObject::connect(&link, &SerialLink::LampPicture, [this](Lamp lamp, const QString& path) {
    lampPictures.append({lamp, path});
  });
  link.ConfigureSerial();
  machine.SetStartingValues();
  link.SetStartingValues();
  events.SetStartingValues();
  if (options.selectedPort != 0)
    (void)link.SelectPort(static_cast<std::int16_t>(options.selectedPort));
}

void LinkRig::tick(int times)
{
  for (int i = 0; i < times; ++i) {
    link.UpdateLamps();
    machine.Tick();
  }
}

QString LinkRig::takeWritten()
{
  const QString w = comm.written;
  comm.written.clear();
  return w;
}
