// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The stop signals (SIGINT, SIGTERM, SIGHUP: Ctrl+C, systemctl stop, a
// closed session) turned into a descriptor that becomes readable, so that a
// program ends from its own loop, with its ports closed and their locks
// gone, instead of on the spot. The handler only writes the signal's number
// to a socket; the program polls the other end (a QSocketNotifier in the Qt
// programs, the poll set of the simulator) and reads which signal came.
//
// A signal the program was started with ignored (nohup, a service manager's
// setting) stays ignored: only the others get the handler, and they are
// unblocked, since a parent may have left them blocked. One instance per
// process; it needs neither Qt nor a thread of its own.

namespace telvaro {

class SignalBridge {
public:
  SignalBridge();
  // Gives the signals their handling from before, then closes the socket.
  ~SignalBridge();
  SignalBridge(const SignalBridge&) = delete;
  SignalBridge& operator=(const SignalBridge&) = delete;

  // False when the socket could not be made: no handler is installed then,
  // and the signals keep their default action.
  [[nodiscard]] bool valid() const;
  // Readable once a signal has come; -1 when not valid.
  [[nodiscard]] int descriptor() const;
  // The first signal that came since the last call, 0 when none did; what
  // else is waiting is read away, so the descriptor is quiet again.
  [[nodiscard]] int take();

  // Keeps the stop signals from the calling thread, so that they reach a
  // thread that waits for them and interrupt no system call of this one.
  static void blockOnThisThread();
};

} // namespace telvaro
