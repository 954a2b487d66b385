// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The set's side of the connect sequence, for any rig with a fake control
// (`comm`) and a hand-stepped tick (`tick(n)`), once its port is committed:
// the power-on and the volume read-back, each sent, gone and answered.

#include "CommControl.h"

#include <QString>

template <class Rig> void AnswerConnectSequence(Rig& rig, const QString& volumeReply)
{
  rig.tick(); // EvPortReady: POWR1 sent
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick(); // EvSendDone
  rig.comm.receive(QStringLiteral("OK\r"));
  rig.tick(2); // EvReplyOk, then EvQueryVolume: VOLM?? sent
  rig.comm.raise(telvaro::serial::NotifySend);
  rig.tick(); // EvSendDone: awaiting
  rig.comm.receive(volumeReply);
  rig.tick(); // EvReplyOk: running
}
