// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// telvaroctl --broker: the commands go to telvarod, which holds the ports,
// over MQTT, and its results are printed as a direct run prints them.

namespace telvaro::ctl {

struct Invocation;
class Reporter;

// Publishes each set's commands to BASE/SET/cmd with an MQTT 5 response
// topic of this run's own and correlation data, and reports each result as
// it comes back. Without --keep-going a set's commands go as one command
// line, so that telvarod skips the rest after a failure, as a direct run
// does; with it each goes alone. A command without an answer in its time
// (the reply time-out times the transmissions, and 5 s for the broker's
// hops) is reported as not sent: "no answer from telvarod". Returns the exit
// status as Run does.
[[nodiscard]] int RunThroughBroker(const Invocation& invocation, Reporter& reporter);

} // namespace telvaro::ctl
