// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One configured set as the service holds it: its port kept open (and
// reopened with a back-off when it fails), one command on the line at a
// time from a bounded queue, the volume read back when the line is idle,
// whether the set answers, and what it last acknowledged. Every command
// goes through the exchange telvaroctl uses, on the link engine, so the
// rules of the line are the same for both.
//
// Nothing that changes the set is ever sent on its own: after every open
// the first frame is the read-only volume query, and nothing queued is
// written before the set has answered it as a set does, so a device that
// took over the path and does not speak the protocol only ever sees that
// query. A set answers it with its volume, or in standby with a plain
// refusal ("ERR"): both pass the check, since a set in standby must still be
// able to take "power on". Commands queued meanwhile wait for one round of
// the check (its frame and resends); if it fails they are answered no-reply
// ("the set does not answer the volume check"), and the check is repeated
// at the back-off's pace.
//
// A port that fails to open, or whose line goes away, is closed and opened
// again after 1 s, doubling to 60 s; the wait starts again from 1 s once an
// open has passed its check. Jobs submitted while it is closed are answered
// not-open with the reason at once.
//
// stateChanged comes from the event loop once the event that changed the
// state is handled, so a group command writes every set's frame before any
// set's state is published, and a change undone meanwhile is not told;
// stop() tells the stopped state before it returns.

#include "Backoff.h"
#include "Clock.h"
#include "Ports.h"
#include "Protocol.h"
#include "Report.h"
#include "Vocabulary.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace telvaro {
class LinkEngine;
class SteadyReplyTimer;
} // namespace telvaro

namespace telvaro::remote {
class Exchange;
}

namespace telvaro::serial {
class CommControl;
}

namespace telvaro::service {

// What the service knows of a set, as the state topic tells it. Every field
// is always there, null while it is not known: a hub reads the same members
// in every message. A field is known once the set acknowledged a command
// that sets it, and until something makes it unknown: power off
// acknowledged (the others are unknown until acknowledged again), channel
// up or down and broadcast (the channel and band), and every open of the
// port (only what the volume check read back is known after it). A raw
// command changes no field: the next read back tells the volume. The volume is the one
// field a read refreshes: a number read back sets it, a refusal makes it
// unknown. What the set's own remote changes is not seen.
struct SetState {
  QJsonObject acknowledged;  // power, input, mute, surround, sleep, avmode, screen, channel, band: the values
                             // as telvaroctl words ("on", "2", "movie", 30, ...), from the requests acknowledged
  std::optional<int> volume; // as read back or acknowledged
  QString link;              // "opening", "checking" (the first VOLM?? after an open), "ready", "busy",
                             // "no-reply", "closed" (port failed, waiting to reopen), "stopped"
  QString reason;            // why the set is not ready (empty while it answers), escaped and capped
  QString lastCommand;       // the last command the set was asked for, in words, escaped and capped
  QString lastOutcome;       // its outcome as telvaroctl --json names it
  QDateTime updated;         // UTC, of the last change

  // Every field unknown.
  void forget();
  // The state topic's payload: every field (null when unknown), link,
  // reason, last_command, last_outcome (null while there is none) and updated.
  [[nodiscard]] QJsonObject json() const;
  // The fields json() always carries beside link and the rest, from the
  // table of commands: each command's field (the volume's included), and
  // the band beside the channel.
  [[nodiscard]] static const QStringList& fields();
};

class SetLink : public QObject {
  Q_OBJECT
public:
  struct Options {
    int pollSeconds = 30;            // 0: never
    std::size_t queueLimit = 64;     // commands waiting, beyond the one on the line
    int timeoutMs = kReplyTimeoutMs; // from Protocol.h
    int resends = kMaxResends;       // idem
  };
  // On real timers.
  SetLink(QString id, remote::PortAddress port, Options options, QObject* parent = nullptr);
  // On the timers of `clock` (the reply time-out, the polls, the reopens and
  // checks), which must outlive the link.
  SetLink(QString id, remote::PortAddress port, Options options, timing::Clock& clock, QObject* parent = nullptr);
  ~SetLink() override; // closes the port

  void start(); // opens the port (without blocking: a network port's connect settles later)
  void stop();  // closes the port and queues nothing more; pending commands are answered not-open
  // Queues the commands of one request, in order (a job: after a failure the rest are Skipped, as in
  // telvaroctl without --keep-going). Each command's result comes through `result` with this ticket,
  // never from inside submit(). Past the queue bound the whole job is answered Busy and nothing is queued.
  // While the port is closed (failed, waiting for its reopen) the job is answered NotOpen with the reason.
  quint64 submit(std::vector<remote::Request> job);
  void pollNow(); // a VOLM?? read soon, unless one is already waiting or on the line
  // A new poll interval (a reload), taken without touching the line: an
  // idle line's next poll is that far from now.
  void setPollSeconds(int seconds);

  // A job that waited, none of its commands written, as handOver() gives it.
  struct Waiting {
    quint64 ticket = 0;
    std::vector<remote::Request> requests;
  };
  // Stops the set for another that takes its place (a reload that changed
  // its port). The command on the line was written and gets no reply now:
  // it is answered so, with its transmissions and `reason`, and the rest of
  // its job skipped. The jobs that wait are handed back in order with no
  // result of their own, for the new set to run; every other answer of
  // this one has come before handOver() returns.
  [[nodiscard]] std::vector<Waiting> handOver(const QString& reason);

  [[nodiscard]] const QString& id() const;
  [[nodiscard]] bool online() const;
  [[nodiscard]] const SetState& state() const;
  // Why the set is not online, in words for its user; empty while it is.
  [[nodiscard]] QString offlineReason() const;
  // Frames written to the line since the link was made (checks, polls, commands, resends).
  [[nodiscard]] std::uint64_t framesWritten() const { return m_framesWritten; }

signals:
  void availabilityChanged(bool online);
  void stateChanged();
  void result(quint64 ticket, const telvaro::remote::Result& result); // Result.port = the set's port as given
  // One line per event (opened, lost, reopening in 4 s, offline, ...), with
  // syslog's priority; LOG_DEBUG lines are every frame and reply, for a verbose log.
  void logLine(const QString& line, int priority = LOG_INFO);

private:
  struct Job {
    quint64 ticket = 0;
    std::vector<remote::Request> requests;
    std::size_t next = 0; // the command to send (or on the line)
  };
  // What the line is doing.
  enum class Line {
    Stopped, // not started, or stopped
    Opening, // a network port is connecting
    Closed,  // failed; waiting to be opened again
    Check,   // open; the volume query that must be answered before anything else
    Open,    // checked: commands and polls go out
  };
  enum class OnLine { Nothing, Check, Poll, Command };

  using Answers = std::vector<std::pair<quint64, remote::Result>>;

  SetLink(QString id, remote::PortAddress port, Options options, timing::Clock&& clock, QObject* parent);

  void open();
  void opened();
  void openFailed(const QString& reason);
  void lost(const QString& reason);
  void closePort();
  void scheduleReopen(const QString& reason);
  void next();
  void sendCheck();
  void finished(const remote::Result& result);
  void checked(const remote::Result& result);
  void answeredBy(const remote::Result& result);
  void commandDone(const remote::Result& result);
  void readBack(const remote::Result& result);
  void acknowledged(const remote::Request& request, const remote::Result& result);
  // The job's commands from the next one on: that one with `outcome` and
  // `reason`, the rest skipped.
  [[nodiscard]] Answers answersFor(Job& job, remote::Outcome outcome, const QString& reason) const;
  void answerQueued(remote::Outcome outcome, const QString& reason);
  // Emits the results gathered while handling one event, once the set's
  // own state is whole again (a listener may submit or stop meanwhile).
  void flush();
  // Results that must not come from inside the call that caused them:
  // kept, and told from the event loop (or by handOver()).
  void post(Answers answers);
  void deliverPosted();
  void setOnline(bool online);
  void setReason(const QString& reason);
  void noteResults(const Answers& answers);
  void updateState();
  void tellState();
  void log(const QString& line, int priority = LOG_INFO);
  [[nodiscard]] std::size_t waitingCount() const;
  [[nodiscard]] QString linkName() const;

  QString m_id;
  remote::PortAddress m_address;
  Options m_options;
  std::unique_ptr<serial::CommControl> m_comm;
  std::function<serial::PortDiagnosis()> m_diagnose; // why m_comm does not open
  std::unique_ptr<SteadyReplyTimer> m_replyTimer;
  std::unique_ptr<LinkEngine> m_engine;
  std::unique_ptr<remote::Exchange> m_exchange;
  Line m_line = Line::Stopped;
  OnLine m_onLine = OnLine::Nothing;
  std::deque<Job> m_jobs;    // the front one's command is on the line while m_onLine is Command
  std::size_t m_waiting = 0; // commands queued and not on the line
  bool m_pollWanted = false; // a poll waits for the line
  bool m_answered = false;   // the last exchange got an answer
  bool m_online = false;
  timing::Backoff m_backoff;                   // before the next open, or the next volume check
  QString m_closedReason;                      // why the port is closed, for the jobs refused meanwhile
  std::unique_ptr<timing::Timer> m_pollTimer;  // the next poll, while the line is idle
  std::unique_ptr<timing::Timer> m_retryTimer; // the next open, or the next volume check
  remote::Request m_volumeQuery;
  Answers m_outbox;
  Answers m_posted;
  bool m_postScheduled = false;
  quint64 m_lastTicket = 0;
  SetState m_state;
  QJsonObject m_published;  // the state as last announced, without `updated`
  bool m_stateTold = false; // a stateChanged is on its way
  std::uint64_t m_framesWritten = 0;
};

} // namespace telvaro::service
