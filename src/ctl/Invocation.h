// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The command line of telvaroctl: options first, then the commands (or
// --batch), every command checked before anything is sent.

#include "Config.h"
#include "PortMap.h"
#include "Session.h"
#include "Vocabulary.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace telvaro::ctl {

struct Invocation {
  enum class Action { Run, List, Ports, Help, Version, CompletionWords, Usage };

  Action action = Action::Run;
  QString error;      // what is wrong, for Usage
  QStringList ports;  // as given with --port, then those of the sets given with --set
  QStringList sets;   // as given with --set, in order
  QString configFile; // --config, or the default
  // --broker: the commands go through telvarod, to these sets (in the order
  // given), over the broker of `mqtt` (the configuration's, with --broker's
  // host and port).
  bool broker = false;
  std::vector<config::SetSettings> brokerSets;
  config::MqttSettings mqtt;

  serial::PortMap map = serial::PortMap::defaults();
  std::vector<remote::Request> requests;
  // Numbers taken into their ranges, said on standard error before the run.
  QStringList notes;
  SessionSettings session;
  bool json = false;
  bool trace = false;
};

// `arguments` start with the program's name, as QCoreApplication gives them.
// A batch of "-" is read from standard input.
[[nodiscard]] Invocation ParseInvocation(const QStringList& arguments);

[[nodiscard]] QString HelpText();

} // namespace telvaro::ctl
