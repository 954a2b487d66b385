// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Reporter.h"

namespace telvaro::ctl {

using namespace telvaro::remote;

Reporter::Reporter(std::FILE* out, std::FILE* err, bool json, bool trace)
    : m_out(out), m_err(err), m_json(json), m_trace(trace)
{
  // The times in trace lines count from here, the making of the reporter.
  m_clock.start();
}

void Reporter::write(std::FILE* to, const QString& line)
{
  // One write per line, one line at a time, so that the lines of ports
  // finishing together never mix, and each is there at once for whoever
  // reads the pipe or log.
  const QMutexLocker lock(&m_writing);
  // Called with the lock still held, because note() changes m_writeError, which the ports' threads
  // share.
  note(to, PrintLine(to, line));
}

// The caller holds m_writing. Only the first failure on the output stream is kept; later ones, and
// those on the error stream alone, are dropped.
void Reporter::note(std::FILE* to, int error)
{
  if (error != 0 && to == m_out && m_writeError == 0)
    m_writeError = error;
}

int Reporter::writeError() const
{
  const QMutexLocker lock(&m_writing);
  return m_writeError;
}

// Reports in two steps: the outcome on the output stream, as a JSON object or a text line, then
// for a failure the explanation on the error stream, in either mode. `timeoutMs` serves only as a
// figure in the no-reply message.
void Reporter::result(const Result& r, int timeoutMs)
{
  if (m_json)
    writeJson(ResultJson(r));
  const QString port = Outside(r.port);
  const QString device = Outside(r.device);
  const QString reason = Outside(r.diagnosis.reason);

  QString shown;
  // For a positive answer the volume is tested for being there, not for its value, so volume 0
  // shows as "0"; it also goes before the raw reply when a result has both.
  switch (r.outcome) {
  case Outcome::Positive:
    // The volume as a number; a raw command's own answer as it came, since
    // whoever sends raw text wants to see what the set said.
    if (r.volume)
      shown = QString::number(*r.volume);
    else if (r.raw)
      shown = Escaped(r.reply);
    else
      shown = QStringLiteral("OK");
    break;
  case Outcome::Negative: shown = QStringLiteral("refused (%1)").arg(ReplyShown(r.reply)); break;
  case Outcome::NoVolume: shown = QStringLiteral("no volume in the reply (%1)").arg(ReplyShown(r.reply)); break;
  case Outcome::NoReply: shown = QStringLiteral("no reply (%1)").arg(TransmissionsText(r.transmissions)); break;
  case Outcome::NotOpen: shown = QStringLiteral("port does not open (%1)").arg(reason); break;
  case Outcome::LineLost: shown = QStringLiteral("line lost (%1)").arg(reason); break;
  case Outcome::Skipped: shown = QStringLiteral("skipped"); break;
  case Outcome::Busy: shown = QStringLiteral("busy (%1 commands waiting)").arg(r.waiting); break;
  }
  // Shared by the text line and most of the messages below, so that both name the port and command
  // alike.
  const QString head = QStringLiteral("%1: %2").arg(port, Outside(r.words));
  if (!m_json)
    write(m_out, QStringLiteral("%1 [%2]: %3").arg(head, Escaped(r.frame).trimmed(), shown));

  // Standard error says why, and what to do, as the window's warnings do.
  switch (r.outcome) {
  // Nothing to explain: a skipped command appears on the output stream only.
  case Outcome::Positive:
  case Outcome::Skipped: return;
  case Outcome::Negative:
    error(QStringLiteral("%1: the set refused the command (%2): a command it does not take now, or a "
                         "garbled line")
              .arg(head, ReplyShown(r.reply)));
    return;
  case Outcome::NoVolume:
    error(QStringLiteral("%1: the answer to the volume query carries no number (%2)").arg(head, ReplyShown(r.reply)));
    return;
  case Outcome::NoReply:
    error(QStringLiteral("%1: no reply after %2, %3 ms apart: is the cable in and whole, and is "
                         "%4 the set's port?")
              .arg(head, TransmissionsText(r.transmissions))
              .arg(timeoutMs)
              .arg(device));
    return;
  case Outcome::NotOpen:
    // A port given by its path is named once, "/dev/ttyS0 does not open"; one given by number
    // shows both, "COM3 (/dev/ttyS0) does not open".
    error(QStringLiteral("%1 does not open: %2")
              .arg(r.port == r.device ? port : QStringLiteral("%1 (%2)").arg(port, device), reason));
    // The hint is a second write with its own lock, so a line of another port can come between the
    // two.
    if (!r.diagnosis.hint.isEmpty())
      error(QStringLiteral("  ") + Outside(r.diagnosis.hint));
    return;
  case Outcome::LineLost: error(QStringLiteral("%1: the line went away: %2").arg(head, r.diagnosis.reason)); return;
  case Outcome::Busy:
    error(
        QStringLiteral("%1: not sent: %2 commands wait for the set already; try again later").arg(head).arg(r.waiting));
    return;
  }
}

void Reporter::writeJson(const QJsonObject& object)
{
  // The same lock as in write(), so an object never lands inside a text line.
  const QMutexLocker lock(&m_writing);
  note(m_out, PrintJson(m_out, object));
}

void Reporter::trace(const QString& port, char direction, const QString& text, const QString& note)
{
  // Leaves before any formatting, so a run without tracing pays only for this test.
  if (!m_trace)
    return;
  // Seconds with three decimals: 1234567890 ns prints as 1.235. The time is taken before write()
  // waits for the lock, so lines of two ports can appear slightly out of order.
  QString line = QStringLiteral("%1 %2 %3 \"%4\"")
                     .arg(static_cast<double>(m_clock.nsecsElapsed()) / 1e9, 0, 'f', 3)
                     .arg(Outside(port))
                     .arg(QLatin1Char(direction))
                     .arg(Escaped(text));
  if (!note.isEmpty())
    line += QStringLiteral(" (%1)").arg(note);
  write(m_err, line);
}

void Reporter::traceNote(const QString& port, const QString& note)
{
  // As trace(), but for an event with no direction or text of its own, so nothing is quoted.
  if (!m_trace)
    return;
  write(m_err, QStringLiteral("%1 %2 %3")
                   .arg(static_cast<double>(m_clock.nsecsElapsed()) / 1e9, 0, 'f', 3)
                   .arg(Outside(port), Outside(note)));
}

void Reporter::error(const QString& message)
{
  // write() takes the lock itself, so this is called without holding it.
  write(m_err, QStringLiteral("telvaroctl: ") + message);
}

} // namespace telvaro::ctl
