// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SetLink.h"

#include "CommControl.h"
#include "Exchange.h"
#include "LineConfig.h"
#include "LinkEngine.h"
#include "LinkedNetworkPorts.h"
#include "PortDiagnosis.h"
#include "ReplyTimer.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <utility>

namespace telvaro::service {

namespace {

// What a set that does not pass the volume check after an open leaves the
// commands that waited for it with.
const QString kCheckFailed = QStringLiteral("the set does not answer the volume check");
const QString kStopped = QStringLiteral("the service stopped the set");
// The volume is a field of its own in the state, read back as well as set.
const QString kVolumeField = remote::WordOf(kVolume);
// A text from outside as the state carries it: escaped, and short enough
// for a hub's sensor (255 characters).
constexpr qsizetype kStateTextChars = 200;

QString seconds(std::chrono::milliseconds wait)
{
  return QStringLiteral("%1 s").arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

} // namespace

const QStringList& SetState::fields()
{
  static const QStringList all = [] {
    QStringList names;
    for (const CommandEntry* c : kCommands) {
      if (!remote::HasField(*c))
        continue;
      names << remote::WordOf(*c);
      if (c->takes == Takes::Channel)
        names << QString::fromLatin1(kBandField.data(), static_cast<qsizetype>(kBandField.size()));
    }
    return names;
  }();
  return all;
}

void SetState::forget()
{
  acknowledged = {};
  volume.reset();
}

QJsonObject SetState::json() const
{
  QJsonObject o;
  for (const QString& field : fields()) {
    const QJsonValue value =
        field == kVolumeField ? (volume ? QJsonValue(*volume) : QJsonValue()) : acknowledged.value(field);
    o.insert(field, value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
  }
  auto text = [](const QString& s) { return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s); };
  o.insert(QStringLiteral("link"), link);
  o.insert(QStringLiteral("reason"), text(reason));
  o.insert(QStringLiteral("last_command"), text(lastCommand));
  o.insert(QStringLiteral("last_outcome"), text(lastOutcome));
  o.insert(QStringLiteral("updated"), updated.toUTC().toString(Qt::ISODate));
  return o;
}

SetLink::SetLink(QString id, remote::PortAddress port, Options options, QObject* parent)
    : SetLink(std::move(id), std::move(port), options, timing::SystemClock(), parent)
{
}

// The clock only makes the timers, here, and a system clock's live on
// without it.
SetLink::SetLink(QString id, remote::PortAddress port, Options options, timing::Clock&& clock, QObject* parent)
    : SetLink(std::move(id), std::move(port), options, clock, parent)
{
}

SetLink::SetLink(QString id, remote::PortAddress port, Options options, timing::Clock& clock, QObject* parent)
    : QObject(parent), m_id(std::move(id)), m_address(std::move(port)), m_options(options)
{
  // Made here, on the thread whose loop drives them; nothing is opened yet,
  // and a network port is not probed (the probe would wait for its server).
  const remote::LinkedNetworkPorts network;
  remote::PortEndpoint endpoint = remote::MakePort(m_address, &network, remote::Opening::Settles);
  m_comm = std::move(endpoint.control);
  m_diagnose = std::move(endpoint.diagnose);
  serial::ConfigureForTelevision(*m_comm);
  const ResendRule rule{std::chrono::milliseconds(m_options.timeoutMs), m_options.resends};
  m_replyTimer = std::make_unique<SteadyReplyTimer>(rule.timeout, clock);
  m_engine = std::make_unique<LinkEngine>(*m_comm, *m_replyTimer);
  m_exchange = std::make_unique<remote::Exchange>(*m_engine, *m_comm, m_address, rule);

  m_volumeQuery = remote::VolumeQuery();

  connect(m_exchange.get(), &remote::Exchange::finished, this, &SetLink::finished);
  connect(m_exchange.get(), &remote::Exchange::warning, this, [this](const QString& w) { log(w, LOG_WARNING); });
  connect(m_exchange.get(), &remote::Exchange::traced, this,
          [this](char direction, const QString& text, const QString& note) {
            log(QStringLiteral("%1 \"%2\"%3")
                    .arg(QString(QLatin1Char(direction)), remote::Escaped(text),
                         note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note)),
                LOG_DEBUG);
          });
  connect(m_engine.get(), &LinkEngine::transmitting, this, [this](bool active) {
    if (active)
      ++m_framesWritten;
  });
  connect(m_engine.get(), &LinkEngine::lineLost, this, [this] {
    lost(m_comm->lineLostReason());
    flush();
  });
  connect(m_comm.get(), &serial::CommControl::OpenSettled, this, [this](bool ok) {
    if (m_line != Line::Opening)
      return;
    if (ok)
      opened();
    else
      openFailed(m_comm->lineLostReason());
    flush();
  });

  m_pollTimer = clock.makeTimer(timing::Repeat::Once);
  m_retryTimer = clock.makeTimer(timing::Repeat::Once);
  connect(m_pollTimer.get(), &timing::Timer::timeout, this, [this] {
    m_pollWanted = true;
    next();
    updateState();
  });
  connect(m_retryTimer.get(), &timing::Timer::timeout, this, [this] {
    if (m_line == Line::Closed)
      open();
    else if (m_line == Line::Check && m_onLine == OnLine::Nothing)
      sendCheck();
    updateState();
    flush();
  });
  m_state.link = linkName();
  m_state.updated = QDateTime::currentDateTimeUtc();
  m_published = m_state.json();
  m_published.remove(QStringLiteral("updated"));
}

SetLink::~SetLink()
{
  // Nothing is told any more: whoever destroys the set has stopped
  // listening. Closing releases the lock and gives the device its settings
  // back.
  m_exchange->disconnect(this);
  m_engine->disconnect(this);
  m_comm->disconnect(this);
  m_exchange->abandon();
  if (m_comm->portOpen())
    (void)m_comm->setPortOpen(false);
}

const QString& SetLink::id() const
{
  return m_id;
}

bool SetLink::online() const
{
  return m_online;
}

const SetState& SetLink::state() const
{
  return m_state;
}

QString SetLink::offlineReason() const
{
  if (m_online)
    return {};
  switch (m_line) {
  case Line::Stopped: return kStopped;
  case Line::Opening: return QStringLiteral("connecting to %1").arg(remote::Outside(m_address.name));
  case Line::Closed: return m_closedReason;
  case Line::Check:
    // The retry timer runs only once a round of the check has failed.
    return m_retryTimer->active() ? kCheckFailed : QStringLiteral("waiting for the set's answer to the volume check");
  case Line::Open: return QStringLiteral("the set did not answer the last command");
  }
  return {};
}

void SetLink::start()
{
  if (m_line != Line::Stopped)
    return;
  m_backoff.reset();
  open();
  updateState();
  flush();
}

void SetLink::stop()
{
  if (m_line == Line::Stopped)
    return;
  // The command on the line gets no answer now: whether it reached the set
  // is not known, and it is reported as not sent, with those behind it.
  closePort();
  m_retryTimer->stop();
  m_pollWanted = false;
  m_line = Line::Stopped;
  answerQueued(remote::Outcome::NotOpen, kStopped);
  log(QStringLiteral("stopped"));
  setOnline(false);
  setReason(kStopped);
  // Told at once: whoever stops the set may publish it and disconnect
  // before the event loop runs again.
  m_state.link = linkName();
  tellState();
  flush();
}

std::vector<SetLink::Waiting> SetLink::handOver(const QString& reason)
{
  // The answers already decided go first, as they would have.
  deliverPosted();
  if (m_onLine == OnLine::Command && !m_jobs.empty()) {
    if (std::optional<remote::Result> r = m_exchange->interrupt(reason)) {
      m_onLine = OnLine::Nothing;
      commandDone(*r);
    }
  }
  std::vector<Waiting> waiting;
  for (Job& job : m_jobs)
    if (job.next < job.requests.size())
      waiting.push_back({job.ticket,
                         {std::make_move_iterator(job.requests.begin() + static_cast<std::ptrdiff_t>(job.next)),
                          std::make_move_iterator(job.requests.end())}});
  m_jobs.clear();
  if (m_line != Line::Stopped) {
    closePort();
    m_retryTimer->stop();
    m_pollWanted = false;
    m_line = Line::Stopped;
    log(QStringLiteral("closed: %1").arg(reason));
  }
  setOnline(false);
  m_state.link = linkName();
  tellState();
  flush();
  return waiting;
}

void SetLink::setPollSeconds(int seconds)
{
  if (seconds == m_options.pollSeconds)
    return;
  m_options.pollSeconds = seconds;
  m_pollTimer->stop();
  if (seconds > 0 && m_line == Line::Open && m_onLine == OnLine::Nothing && m_jobs.empty())
    m_pollTimer->start(std::chrono::seconds(seconds));
}

quint64 SetLink::submit(std::vector<remote::Request> job)
{
  const quint64 ticket = ++m_lastTicket;
  if (job.empty())
    return ticket;
  Job j{ticket, std::move(job), 0};
  switch (m_line) {
  case Line::Stopped: post(answersFor(j, remote::Outcome::NotOpen, kStopped)); return ticket;
  case Line::Closed: post(answersFor(j, remote::Outcome::NotOpen, m_closedReason)); return ticket;
  case Line::Opening:
  case Line::Check:
  case Line::Open: break;
  }
  const std::size_t waiting = waitingCount();
  if (waiting + j.requests.size() > m_options.queueLimit) {
    Answers answers;
    for (const remote::Request& request : j.requests) {
      remote::Result r = remote::UnsentResult(m_address, request, remote::Outcome::Busy);
      r.waiting = waiting;
      answers.emplace_back(ticket, std::move(r));
    }
    post(std::move(answers));
    return ticket;
  }
  m_jobs.push_back(std::move(j));
  next();
  updateState();
  return ticket;
}

void SetLink::pollNow()
{
  if (m_line == Line::Check && m_onLine == OnLine::Nothing) {
    m_retryTimer->stop();
    sendCheck();
  } else if (m_line == Line::Open && m_onLine != OnLine::Poll && !m_pollWanted) {
    m_pollWanted = true;
    next();
  }
  updateState();
}

std::size_t SetLink::waitingCount() const
{
  std::size_t waiting = 0;
  for (const Job& job : m_jobs)
    waiting += job.requests.size() - job.next;
  if (m_onLine == OnLine::Command && waiting > 0)
    --waiting;
  return waiting;
}

void SetLink::open()
{
  m_engine->reset();
  if (!m_comm->setCommPort(m_address.number) || !m_comm->setPortOpen(true)) {
    const serial::PortDiagnosis why = m_diagnose();
    const QString reason = why.hint.isEmpty() ? why.reason : QStringLiteral("%1 (%2)").arg(why.reason, why.hint);
    openFailed(reason.isEmpty() ? QStringLiteral("does not open") : reason);
    return;
  }
  if (m_comm->opening()) {
    m_line = Line::Opening;
    return;
  }
  opened();
}

void SetLink::opened()
{
  m_line = Line::Check;
  m_answered = false;
  // Whatever the set was before, it may have been changed while the port
  // was closed (or before the service started): only the check tells again.
  m_state.forget();
  log(QStringLiteral("opened %1").arg(remote::Outside(m_address.name)));
  sendCheck();
  updateState();
}

void SetLink::openFailed(const QString& reason)
{
  closePort();
  log(QStringLiteral("%1 does not open: %2").arg(remote::Outside(m_address.name), remote::Outside(reason)),
      LOG_WARNING);
  scheduleReopen(reason);
}

void SetLink::lost(const QString& reason)
{
  if (m_line != Line::Check && m_line != Line::Open)
    return;
  const QString why = reason.isEmpty() ? QStringLiteral("the line went away") : reason;
  closePort();
  log(QStringLiteral("line lost: %1").arg(remote::Outside(why)), LOG_WARNING);
  scheduleReopen(why);
}

void SetLink::closePort()
{
  m_exchange->abandon();
  m_onLine = OnLine::Nothing;
  m_pollTimer->stop();
  if (m_comm->portOpen())
    (void)m_comm->setPortOpen(false);
  m_engine->discardInput();
}

void SetLink::scheduleReopen(const QString& reason)
{
  m_line = Line::Closed;
  m_closedReason = reason;
  setReason(reason);
  m_pollWanted = false;
  setOnline(false);
  const std::chrono::milliseconds wait = m_backoff.take();
  log(QStringLiteral("reopening in %1").arg(seconds(wait)));
  m_retryTimer->start(wait);
  answerQueued(remote::Outcome::NotOpen, reason);
  updateState();
}

void SetLink::next()
{
  // Commands before polls; one exchange on the line at a time. Before the
  // volume check has been answered nothing but the check goes out.
  if (m_line != Line::Open || m_onLine != OnLine::Nothing)
    return;
  if (!m_jobs.empty()) {
    Job& job = m_jobs.front();
    m_pollTimer->stop();
    m_onLine = OnLine::Command;
    m_exchange->start(job.requests[job.next]);
    return;
  }
  if (m_pollWanted) {
    m_pollWanted = false;
    m_pollTimer->stop();
    m_onLine = OnLine::Poll;
    m_exchange->start(m_volumeQuery);
    return;
  }
  // Idle: the next poll from now, after every exchange. With polls off no
  // timer runs at all.
  if (m_options.pollSeconds > 0)
    m_pollTimer->start(std::chrono::seconds(m_options.pollSeconds));
}

void SetLink::sendCheck()
{
  m_pollTimer->stop();
  m_onLine = OnLine::Check;
  m_exchange->start(m_volumeQuery);
}

void SetLink::finished(const remote::Result& r)
{
  const OnLine was = std::exchange(m_onLine, OnLine::Nothing);
  if (was == OnLine::Command && !m_jobs.empty())
    commandDone(r);
  if (r.outcome == remote::Outcome::LineLost) {
    // The port is closed and opened again; whatever waits is answered there.
    lost(r.diagnosis.reason);
  } else {
    switch (was) {
    case OnLine::Check: checked(r); break;
    case OnLine::Poll:
      readBack(r);
      answeredBy(r);
      break;
    case OnLine::Command: answeredBy(r); break;
    case OnLine::Nothing: break;
    }
    next();
  }
  updateState();
  flush();
}

void SetLink::checked(const remote::Result& r)
{
  // A set answers the volume query with its volume, or, in standby, with a
  // plain refusal: either speaks the protocol. Anything else (silence, an
  // "OK", text that is no answer) is not known to be the set, and gets
  // nothing but this query again.
  const bool set = (r.outcome == remote::Outcome::Positive && r.volume) ||
                   (r.outcome == remote::Outcome::Negative && Reply{false, r.reply}.bareRefusal());
  if (set) {
    m_line = Line::Open;
    m_backoff.reset();
    if (r.volume)
      m_state.volume = *r.volume;
    answeredBy(r);
    return;
  }
  setOnline(false);
  const std::chrono::milliseconds wait = m_backoff.take();
  setReason(r.outcome == remote::Outcome::NoReply
                ? QStringLiteral("no answer to the volume check")
                : QStringLiteral("the volume check was answered \"%1\", not as a set answers it").arg(r.reply));
  log(r.outcome == remote::Outcome::NoReply
          ? QStringLiteral("no answer to the volume check; checking again in %1").arg(seconds(wait))
          : QStringLiteral("the volume check was answered \"%1\", not as a set answers it; checking again in %2")
                .arg(remote::Escaped(r.reply), seconds(wait)),
      LOG_WARNING);
  m_retryTimer->start(wait);
  // The commands queued since the open have waited one round of the check
  // (its frame and resends): they are answered now rather than held for
  // rounds that may never succeed. Those queued from now on wait for the
  // next round.
  answerQueued(remote::Outcome::NoReply, kCheckFailed);
}

void SetLink::answeredBy(const remote::Result& r)
{
  const bool answered = r.outcome != remote::Outcome::NoReply;
  if (answered != m_answered || answered != m_online)
    log(answered ? QStringLiteral("online")
                 : QStringLiteral("offline: no reply after %1").arg(remote::TransmissionsText(r.transmissions)),
        answered ? LOG_NOTICE : LOG_WARNING);
  m_answered = answered;
  setReason(answered ? QString() : QStringLiteral("no reply after %1").arg(remote::TransmissionsText(r.transmissions)));
  setOnline(answered);
}

void SetLink::readBack(const remote::Result& r)
{
  if (r.outcome == remote::Outcome::Positive && r.volume)
    m_state.volume = *r.volume;
  else if (r.outcome == remote::Outcome::Negative)
    m_state.volume.reset(); // refused: in standby, or not what it was
}

void SetLink::acknowledged(const remote::Request& request, const remote::Result& r)
{
  const std::vector<remote::AcknowledgedField> fields = remote::AcknowledgedFields(request, r.volume);
  if (fields.empty()) {
    // channel up or down, broadcast: the channel moved, to where is not told.
    const QString word = request.words.section(QLatin1Char(' '), 0, 0).toLower();
    if (word == remote::WordOf(kChannel) || word == remote::WordOf(kBroadcast)) {
      m_state.acknowledged.remove(remote::WordOf(kChannel));
      m_state.acknowledged.remove(QString::fromLatin1(kBandField.data(), static_cast<qsizetype>(kBandField.size())));
    }
    return;
  }
  for (const remote::AcknowledgedField& f : fields) {
    if (f.field == remote::WordOf(kPower) && f.value == QJsonValue(remote::ChoiceWords(f.field).value(1)))
      m_state.forget(); // in standby nothing else is what it was
    if (f.field == kVolumeField)
      m_state.volume = f.value.toInt();
    else
      m_state.acknowledged.insert(f.field, f.value);
  }
}

void SetLink::commandDone(const remote::Result& r)
{
  Job& job = m_jobs.front();
  const remote::Request& request = job.requests[job.next];
  if (request.readsVolume && !request.relativeVolume)
    readBack(r);
  else if (r.outcome == remote::Outcome::Positive)
    acknowledged(request, r);
  m_outbox.emplace_back(job.ticket, r);
  ++job.next;
  const remote::Status status = r.status();
  if (status != remote::Status::Ok) {
    for (; job.next < job.requests.size(); ++job.next)
      m_outbox.emplace_back(job.ticket, remote::SkippedResult(m_address, job.requests[job.next], status));
  }
  if (job.next >= job.requests.size())
    m_jobs.pop_front();
}

SetLink::Answers SetLink::answersFor(Job& job, remote::Outcome outcome, const QString& reason) const
{
  Answers answers;
  if (job.next >= job.requests.size())
    return answers;
  remote::Result first = remote::UnsentResult(m_address, job.requests[job.next], outcome);
  first.diagnosis.reason = reason;
  const remote::Status status = first.status();
  answers.emplace_back(job.ticket, std::move(first));
  for (++job.next; job.next < job.requests.size(); ++job.next)
    answers.emplace_back(job.ticket, remote::SkippedResult(m_address, job.requests[job.next], status));
  return answers;
}

void SetLink::answerQueued(remote::Outcome outcome, const QString& reason)
{
  std::deque<Job> jobs;
  jobs.swap(m_jobs);
  for (Job& job : jobs)
    for (auto& answer : answersFor(job, outcome, reason))
      m_outbox.push_back(std::move(answer));
}

void SetLink::flush()
{
  Answers answers;
  answers.swap(m_outbox);
  noteResults(answers);
  for (const auto& [ticket, r] : answers)
    emit result(ticket, r);
}

void SetLink::post(Answers answers)
{
  for (auto& answer : answers)
    m_posted.push_back(std::move(answer));
  if (m_postScheduled)
    return;
  m_postScheduled = true;
  QMetaObject::invokeMethod(this, &SetLink::deliverPosted, Qt::QueuedConnection);
}

void SetLink::deliverPosted()
{
  m_postScheduled = false;
  Answers answers;
  answers.swap(m_posted);
  noteResults(answers);
  for (const auto& [ticket, r] : answers)
    emit result(ticket, r);
}

void SetLink::setReason(const QString& reason)
{
  m_state.reason = remote::Outside(reason, kStateTextChars);
}

void SetLink::noteResults(const Answers& answers)
{
  // The last command the set was asked for: a command skipped after a
  // failure was not asked for on its own.
  for (auto it = answers.crbegin(); it != answers.crend(); ++it) {
    const remote::Result& r = it->second;
    if (r.outcome == remote::Outcome::Skipped)
      continue;
    m_state.lastCommand = remote::Outside(r.words, kStateTextChars);
    m_state.lastOutcome = remote::ResultJson(r).value(QStringLiteral("outcome")).toString();
    updateState();
    return;
  }
}

void SetLink::setOnline(bool online)
{
  if (online == m_online)
    return;
  m_online = online;
  emit availabilityChanged(online);
}

QString SetLink::linkName() const
{
  switch (m_line) {
  case Line::Stopped: return QStringLiteral("stopped");
  case Line::Opening: return QStringLiteral("opening");
  case Line::Closed: return QStringLiteral("closed");
  case Line::Check: return QStringLiteral("checking");
  case Line::Open:
    if (m_onLine == OnLine::Command)
      return QStringLiteral("busy");
    return m_answered ? QStringLiteral("ready") : QStringLiteral("no-reply");
  }
  return {};
}

void SetLink::updateState()
{
  m_state.link = linkName();
  if (m_stateTold)
    return;
  // Told once the event in hand is handled: a group command writes every
  // set's frame before any set's state is built and published, and a
  // change undone meanwhile (busy, then ready) is no change.
  m_stateTold = true;
  QMetaObject::invokeMethod(this, &SetLink::tellState, Qt::QueuedConnection);
}

void SetLink::tellState()
{
  m_stateTold = false;
  QJsonObject now = m_state.json();
  now.remove(QStringLiteral("updated"));
  if (now == m_published)
    return;
  m_published = std::move(now);
  m_state.updated = QDateTime::currentDateTimeUtc();
  emit stateChanged();
}

void SetLink::log(const QString& line, int priority)
{
  emit logLine(QStringLiteral("%1: %2").arg(m_id, line), priority);
}

} // namespace telvaro::service
