// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What became of a command: its outcome and exit status, the JSON that
// telvaroctl prints and the service publishes, and the one escaper of text
// from outside.

#include "Escape.h"
#include "PortDiagnosis.h"

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace telvaro::remote {

// The exit status of a run; with several ports or commands the highest wins.
enum class Status : int {
  Ok = 0,      // every command answered positively
  Refused = 1, // a negative (or unexpected) reply
  Usage = 2,   // bad usage: nothing was sent
  NoReply = 3, // no reply after the resends
  NotOpen = 4, // the port could not be opened
};

[[nodiscard]] inline Status Worse(Status a, Status b)
{
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

enum class Outcome {
  Positive,
  Negative,
  NoVolume, // positive, but the answer to the volume query has no number
  NoReply,
  NotOpen,
  Skipped,  // not sent: an earlier command of its port failed
  LineLost, // the line went away during the command (the server closed it)
  Busy,     // not sent: too many commands wait for the port already (the service's queue)
};

struct Result {
  QString port;
  QString device;
  QString words;
  QString frame; // the eight characters sent, without the CR
  Outcome outcome = Outcome::Positive;
  QString reply; // the reply's payload
  std::optional<std::int16_t> volume;
  bool raw = false; // a raw command: its reply is shown as it came
  int transmissions = 0;
  std::int64_t ms = 0;             // from the first transmission to the end
  serial::PortDiagnosis diagnosis; // NotOpen and LineLost only
  Status cause = Status::Ok;       // Skipped only: the status of the failure before it
  std::size_t waiting = 0;         // Busy only: the commands waiting then

  [[nodiscard]] Status status() const;
};

// The object `telvaroctl --json` prints for a result, and the service
// publishes: the exact texts, capped (JSON escapes what a terminal must not
// see).
[[nodiscard]] QJsonObject ResultJson(const Result& r);
// The result such an object stands for, as telvaroctl --broker reads it back
// from telvarod: every member ResultJson writes, the rest as `expected` has
// it (its port, command and frame, for an answer that names none). None for
// an object that is not a result (the service's answer to a command it did
// not take: its outcome is "usage").
[[nodiscard]] std::optional<Result> ResultFromJson(const QJsonObject& o, const Result& expected);

// The one escaper (Escape.h, in the protocol layer, so that the serial
// layer and the configuration use it too), under the names the programs
// call it by.
using telvaro::Capped;
using telvaro::Escaped;
using telvaro::kLineChars;
using telvaro::kShownChars;
using telvaro::Outside;

// Writes one line and its LF in one write, as it may reach a terminal
// (Outside(), kLineChars), whatever it holds, NUL included.
// The errno of a failed write, 0 when the line went out.
int PrintLine(std::FILE* to, const QString& line);
// Writes one JSON object as a line, with the controls JSON leaves as they
// are (DEL, C1) escaped too; the errno of a failed write, 0 when it went out.
int PrintJson(std::FILE* to, const QJsonObject& object);

// "1 transmission", "4 transmissions".
[[nodiscard]] QString TransmissionsText(int count);

// A reply's payload as a result line quotes it: "an empty reply" or the
// text, escaped, in double quotes.
[[nodiscard]] QString ReplyShown(const QString& payload);

} // namespace telvaro::remote
