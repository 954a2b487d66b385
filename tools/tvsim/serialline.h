// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "uniquefd.h"
#include "wire.h"

#include <QString>

#include <cerrno>
#include <optional>

namespace tvsim {

// The simulator's end of the serial line: the master of a new pseudo-terminal, or a
// real device. Either way a non-blocking fd set to raw 9600 8N1.
//
// The simulator keeps no slave of its own open: only then does the master show a
// hang-up (POLLHUP, reads failing with EIO) when the program under test closes the
// line or dies. The hang-up lasts as long as nobody has the slave open, so a wait
// on the master would return at once, again and again; while it lasts, opens of
// the slave are heard from arrivalFd() instead. A device always counts as having
// its client.
class SerialLine final : public Wire {
public:
  static std::optional<SerialLine> createPseudoTerminal(QString* error);
  static std::optional<SerialLine> openDevice(const QString& path, QString* error);

  const QString& path() const { return path_; } // what the other side opens

  int fd() const override { return clientPresent_ ? fd_.get() : -1; }
  // Readable after someone opened the pseudo-terminal's slave; -1 for a device,
  // or when the system gave no inotify watch.
  int arrivalFd() const override { return arrivals_.get(); }
  int lookForClient() override;
  bool clientGone(ssize_t n, int error) const override { return pseudoTerminal_ && n < 0 && error == EIO; }
  bool hangUpMeansGone() const override { return pseudoTerminal_; }
  int dropClient() override;
  void hangUp(const StopSignals& stop) override;

private:
  SerialLine() = default;
  // Empties arrivalFd(); what it said is only a hint to look at the master again.
  void takeArrivals() const;
  // Throws away the replies the last opener left unread in the pseudo-terminal,
  // and any input not read yet. Returns how many reply bytes went, as far as the
  // kernel tells.
  int discardUnread() const;
  // Bytes already written that the other side has not read yet (pseudo-terminal
  // only; 0 when unknown).
  int unreadByPeer() const;
  // A slave of our own for a moment, to reach the buffer of bytes going to it:
  // flushing the master does not empty that.
  UniqueFd openSlave() const;

  UniqueFd fd_;
  UniqueFd arrivals_;
  bool pseudoTerminal_ = false;
  bool clientPresent_ = true;
  QString path_;
};

} // namespace tvsim
