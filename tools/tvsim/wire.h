// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

namespace tvsim {

class StopSignals;

// What the simulator serves, to one client at a time: a pseudo-terminal, a
// serial device or a TCP port. The simulator reads and writes fd() itself; the
// wire knows when a client is there, how its leaving shows and what it leaves
// behind.
class Wire {
public:
  virtual ~Wire() = default;

  // The client's bytes, non-blocking; -1 while no client is there.
  [[nodiscard]] virtual int fd() const = 0;
  // Readable when a client may have come; -1 when there is nothing to watch,
  // and lookForClient() has to be called now and then instead.
  [[nodiscard]] virtual int arrivalFd() const = 0;
  // Called at start, whenever arrivalFd() was readable and on every wake-up
  // while no client is there. Returns how many would-be clients it turned
  // away because one was there already.
  virtual int lookForClient() = 0;
  // Whether a failed read or write on fd() (n as returned, error as errno)
  // means that the client went, rather than that the wire broke.
  [[nodiscard]] virtual bool clientGone(ssize_t n, int error) const = 0;
  // Whether POLLHUP on fd() alone tells that the client went; otherwise a
  // read tells what it means.
  [[nodiscard]] virtual bool hangUpMeansGone() const = 0;
  // The client went: throws away what is still in the wire to or from it, and
  // fd() is -1 until the next one comes. Returns how many bytes of replies went,
  // as far as the system tells.
  virtual int dropClient() = 0;
  // The end for --hangup-after: closes everything, without throwing away the
  // replies the client has not read yet.
  virtual void hangUp(const StopSignals& stop) = 0;

protected:
  Wire() = default;
  Wire(const Wire&) = default;
  Wire(Wire&&) = default;
  Wire& operator=(const Wire&) = default;
  Wire& operator=(Wire&&) = default;
};

} // namespace tvsim
