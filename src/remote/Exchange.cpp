// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Exchange.h"

#include "Catalogue.h"
#include "CommControl.h"
#include "Commands.h"

#include <algorithm>

namespace telvaro::remote {

namespace {

telvaro::CommandCells cellsOf(const QString& frame)
{
  telvaro::CommandCells cells;
  telvaro::SplitChars(cells, frame.chopped(1));
  return cells;
}

} // namespace

Result UnsentResult(const PortAddress& port, const Request& request, Outcome outcome)
{
  Result r;
  r.port = port.name;
  r.device = port.device;
  r.words = request.words;
  r.raw = request.raw;
  r.frame = request.frameText().chopped(1);
  r.outcome = outcome;
  return r;
}

Result SkippedResult(const PortAddress& port, const Request& request, Status cause)
{
  Result r = UnsentResult(port, request, Outcome::Skipped);
  r.cause = cause;
  return r;
}

Exchange::Exchange(LinkEngine& engine, serial::CommControl& comm, PortAddress port, ResendRule rule, QObject* parent)
    : QObject(parent), m_engine(engine), m_comm(comm), m_port(std::move(port)), m_rule(rule)
{
  connect(&m_engine, &LinkEngine::replyParsed, this, &Exchange::replied);
  connect(&m_engine, &LinkEngine::answered, this, &Exchange::answered);
  connect(&m_engine, &LinkEngine::timedOut, this, &Exchange::timedOut);
  connect(&m_engine, &LinkEngine::lineError, this, &Exchange::lineError);
  connect(&m_engine, &LinkEngine::lineLost, this, &Exchange::lineLost);
}

Result Exchange::resultOf(Outcome outcome) const
{
  Result r = UnsentResult(m_port, m_request, outcome);
  if (!m_frame.isEmpty())
    r.frame = m_frame.chopped(1);
  r.transmissions = transmissions();
  r.ms = m_clock.isValid() ? m_clock.elapsed() : 0;
  return r;
}

void Exchange::start(const Request& request)
{
  m_request = request;
  m_frame = request.frameText();
  m_volumeSet.reset();
  m_reply.reset();
  m_clock.start();
  transmit(true);
}

int Exchange::transmissions() const
{
  // The engine counts the resends of the frame it was last asked for, which
  // is this exchange's: one count, not one here beside it.
  return 1 + m_engine.resends();
}

void Exchange::abandon()
{
  if (!m_active)
    return;
  m_active = false;
  m_engine.stopAwaitingReply();
  m_engine.giveUp();
  m_frame.clear();
  m_reply.reset();
}

std::optional<Result> Exchange::interrupt(const QString& reason)
{
  if (!m_active)
    return std::nullopt;
  Result r = resultOf(Outcome::NoReply);
  r.diagnosis.reason = reason;
  abandon();
  m_lineErrors.clear();
  return r;
}

void Exchange::transmit(bool first)
{
  m_active = true;
  // A frame that cannot be written (the device went away) counts as sent and
  // unanswered: the time-out and the resends follow, as for a silent set.
  // The trace says it did not leave.
  const bool written = first ? m_engine.send(cellsOf(m_frame)) : m_engine.resend();
  QStringList notes;
  if (!first)
    notes << QStringLiteral("resend %1 of %2").arg(int{m_engine.resends()}).arg(m_rule.resends);
  if (!written) {
    const QString why = m_comm.lineLostReason();
    notes << QStringLiteral("not written: %1").arg(why.isEmpty() ? QStringLiteral("the port did not take it") : why);
  }
  emit traced('>', m_frame, notes.join(QLatin1String("; ")));
}

void Exchange::lineError(errors::MessageCode code)
{
  // The reply is not disturbed; the command goes on. Counted, not told one
  // by one: a storm of reports would otherwise fill the log.
  const auto kind = std::find_if(m_lineErrors.begin(), m_lineErrors.end(),
                                 [code](const auto& counted) { return counted.first == code; });
  if (kind == m_lineErrors.end())
    m_lineErrors.emplace_back(code, 1);
  else
    ++kind->second;
}

void Exchange::lineLost()
{
  // The server closed or reset the connection: no resend can reach the
  // set, and waiting them out would only blame the cable.
  if (!m_active)
    return;
  m_active = false;
  m_engine.stopAwaitingReply();
  Result r = resultOf(Outcome::LineLost);
  r.diagnosis.reason = m_comm.lineLostReason();
  if (r.diagnosis.reason.isEmpty())
    r.diagnosis.reason = QStringLiteral("the line went away");
  emit noted(r.diagnosis.reason);
  complete(std::move(r));
}

void Exchange::replied(const QString& text, const telvaro::Reply& reply)
{
  emit traced('<', text, m_active ? QString() : QStringLiteral("not awaited: ignored"));
  m_reply = reply;
}

void Exchange::answered(bool positive)
{
  // A line the set was not asked for (a chattering line between commands)
  // answers nothing.
  if (!m_active || !m_reply)
    return;
  m_active = false;
  m_engine.stopAwaitingReply();
  Result r = resultOf(positive ? Outcome::Positive : Outcome::Negative);
  r.reply = m_reply->payload;
  if (positive && m_request.readsVolume && !m_volumeSet) {
    r.volume = telvaro::ReadBackVolume(r.reply);
    if (!r.volume) {
      r.outcome = Outcome::NoVolume;
    } else if (m_request.relativeVolume) {
      setVolumeFrom(*r.volume);
      return;
    }
  } else if (positive && m_volumeSet) {
    r.volume = m_volumeSet;
  }
  complete(std::move(r));
}

void Exchange::setVolumeFrom(std::int16_t volume)
{
  // The second half of a relative change, in the same exchange: nothing
  // else of ours is written to this line between the two.
  const int sum = volume + m_request.volumeStep;
  const std::int16_t target = telvaro::ClampVolume(static_cast<std::int16_t>(sum));
  if (target != sum)
    emit warning(
        QStringLiteral("%1: %2: %3 taken as %4").arg(Outside(m_port.name), m_request.words).arg(sum).arg(target));
  m_volumeSet = target;
  m_frame = telvaro::FrameText(telvaro::ComposeCommand(telvaro::CmdVolume, 0, 0, target));
  transmit(true);
}

void Exchange::timedOut()
{
  if (!m_active)
    return;
  if (m_rule.resendAfter(m_engine.resends())) {
    transmit(false);
    return;
  }
  m_active = false;
  Result r = resultOf(Outcome::NoReply);
  // Copies still waiting behind a stopped output must not reach the set
  // later, as a command nobody is waiting for. The next frame starts a
  // fresh count.
  m_engine.giveUp();
  emit noted(QStringLiteral("no reply after %1").arg(TransmissionsText(r.transmissions)));
  complete(std::move(r));
}

void Exchange::complete(Result result)
{
  for (const auto& [code, count] : m_lineErrors) {
    const QString line = QStringLiteral("%1: %2: line error: %3")
                             .arg(Outside(result.port), Outside(result.words), errors::CommErrorSummary(code));
    emit warning(count > 1 ? QStringLiteral("%1 (x %2)").arg(line).arg(count) : line);
  }
  m_lineErrors.clear();
  m_frame.clear();
  m_reply.reset();
  emit finished(result);
}

} // namespace telvaro::remote
