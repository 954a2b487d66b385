// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One command on the link engine, by the rules the window's link keeps: its
// frame sent, its reply awaited for the reply time-out and the frame resent
// until the resends are used up; the volume read back, and for volume +N /
// -N set from it in the same exchange; a line that goes away ends it at
// once. telvaroctl's sessions and the service's sets run their commands
// through it, so both keep one set of rules.

#include "LinkEngine.h"
#include "Messages.h"
#include "Ports.h"
#include "Replies.h"
#include "Report.h"
#include "Vocabulary.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace telvaro::serial {
class CommControl;
}

namespace telvaro::remote {

// A result of `request` on `port` that went nowhere: no transmission, no
// time (a port that did not open, a command skipped, refused as busy).
[[nodiscard]] Result UnsentResult(const PortAddress& port, const Request& request, Outcome outcome);

// The results of a job's commands from `next` on, after the one before
// failed with `cause`: skipped, as telvaroctl without --keep-going skips
// them.
[[nodiscard]] Result SkippedResult(const PortAddress& port, const Request& request, Status cause);

class Exchange : public QObject {
  Q_OBJECT
public:
  // Hears the engine from now on; `comm` is the engine's control. The
  // engine's reply timer runs `rule.timeout`; the resends follow `rule`.
  Exchange(LinkEngine& engine, serial::CommControl& comm, PortAddress port, ResendRule rule, QObject* parent = nullptr);

  // Sends the request's frame; `finished` comes later, from the engine's
  // signals. The port must be open.
  void start(const Request& request);
  // A command is on the line.
  [[nodiscard]] bool active() const { return m_active; }
  // Stops waiting for the command's reply; nothing is reported for it.
  void abandon();
  // Gives the command on the line up before it ends, for a caller that must
  // still report it: its result as it stands (its frame, its transmissions,
  // no reply) with `reason`, and nothing more from it; none when no command
  // is on the line.
  [[nodiscard]] std::optional<Result> interrupt(const QString& reason);

  [[nodiscard]] const PortAddress& port() const { return m_port; }

signals:
  // The command's result; before it, warning() for the line errors during it.
  void finished(const telvaro::remote::Result& result);
  // A frame sent ('>') or a reply received ('<'), with a note.
  void traced(char direction, const QString& text, const QString& note);
  void noted(const QString& note);
  // Something the user should read (a value taken into its range, line errors).
  void warning(const QString& message);

private:
  void transmit(bool first);
  // Of the frame being sent: the first and each resend so far.
  [[nodiscard]] int transmissions() const;
  void replied(const QString& text, const telvaro::Reply& reply);
  void answered(bool positive);
  void timedOut();
  void lineError(telvaro::errors::MessageCode code);
  void lineLost();
  void setVolumeFrom(std::int16_t volume);
  void complete(Result result);
  [[nodiscard]] Result resultOf(Outcome outcome) const;

  LinkEngine& m_engine;
  serial::CommControl& m_comm;
  PortAddress m_port;
  ResendRule m_rule;
  Request m_request;
  QElapsedTimer m_clock;
  QString m_frame; // the frame being sent, CR included
  // volume +N / -N: the volume being set, once the set's volume has been
  // read back; the frame being sent is then the one that sets it.
  std::optional<std::int16_t> m_volumeSet;
  bool m_active = false;
  std::optional<telvaro::Reply> m_reply; // the latest complete reply
  // Line errors since the last result, by kind: a line that reports
  // thousands of them gets one line each kind when the command ends.
  std::vector<std::pair<telvaro::errors::MessageCode, std::uint64_t>> m_lineErrors;
};

} // namespace telvaro::remote
