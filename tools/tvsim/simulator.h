// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "faultinjector.h"
#include "lineframer.h"
#include "outputqueue.h"
#include "simoptions.h"
#include "stopsignals.h"
#include "tvmodel.h"
#include "wire.h"

#include <cstdio>

namespace tvsim {

// Exit status for an I/O failure after start-up.
inline constexpr int kExitIoError = 1;

// Serves one wire: reads frames, lets the model answer them, applies the faults and
// writes the replies on schedule. Each handled command is one line in log. With
// --control, each line on standard input replaces the fault setup.
class Simulator {
public:
  Simulator(Wire& wire, const Options& options, std::FILE* log);

  // Until a stop signal, or with --hangup-after until the wire is hung up.
  // Returns the exit status.
  int run(const StopSignals& stop);

private:
  enum class Input { Some, None, HungUp, Failed };

  Input readInput();
  void readControl();
  void applyControl(const Line& line);
  void lookForClient();
  void clientLeft();
  void handleLine(const Line& line);
  void send(QByteArrayView reply, ReplyKind kind);
  bool writeDue(Clock::time_point now);
  bool commandsExhausted() const;
  int hangUp(const StopSignals& stop);
  void log(const QString& text);
  void report(const QString& text);

  Wire& wire_;
  FaultSetup setup_;
  std::FILE* log_;
  TvModel model_;
  LineFramer framer_;
  OutputQueue output_;
  FaultInjector faults_;
  int handled_ = 0;
  // What handled_ was when the current setup took effect: --hangup-after counts from there.
  int handledBeforeSetup_ = 0;
  // Standard input while --control reads it; -1 before or after.
  int controlFd_ = -1;
  LineFramer controlLines_{'\n'};
};

// The whole program once the options are parsed: opens the wire, prints where it
// is, serves it. Returns the exit status.
int runSimulator(const Options& options);

} // namespace tvsim
