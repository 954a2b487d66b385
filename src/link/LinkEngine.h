// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The rules of the line that every program keeps, on Qt Core alone:
// - a frame is written cell by cell, each cell its own write, then a
//   carriage return, and handed to the device at once;
// - a resend repeats the frame last asked for, never what happened to be
//   written last (a frame that failed part-way left only some of its cells);
// - the reply time-out runs from the write, and again from the moment the
//   frame has left, so a slow line does not eat into the set's time to answer;
// - a frame that could not be written, at once or after it was queued,
//   counts as sent: its send completion is reported, and the time-out and the
//   resends follow as for a silent set;
// - received text is collected into replies (an unfinished one keeps at most
//   kReplyBufferLimit characters) and classified; a line that chatters counts
//   one negative reply per frame written;
// - each line-error notification becomes its message code.
// What a program makes of the outcomes is its own: the window's tick-stepped
// state table, telvaroctl's results, the service's topics.

#include "Messages.h"
#include "Protocol.h"
#include "Replies.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace telvaro::serial {
class CommControl;
}

namespace telvaro {

class ReplyTimer;

// The message code of a line-error notification (1001 and up, or any number
// no other meaning is known for); none for the notifications that are not
// errors (1 to 7).
[[nodiscard]] std::optional<errors::MessageCode> LineErrorCode(int notification);

class LinkEngine : public QObject {
  Q_OBJECT
public:
  // Hears the control's notifications from now on.
  LinkEngine(serial::CommControl& comm, ReplyTimer& timer, QObject* parent = nullptr);

  // Writes the frame of a new command, opening the port first if it is
  // closed; the resends repeat this frame from now on. False when the port
  // did not open or a write failed.
  bool send(const CommandCells& cells);
  // Only the writing of send(): the port opened if it is closed, each cell
  // as a write of its own, the carriage return, the frame handed to the
  // device. No time-out, no count: what a frame is on the wire.
  bool writeFrame(const CommandCells& cells);
  // Writes the frame last asked for once more, and counts it.
  bool resend();
  // Resends of the frame last asked for so far.
  [[nodiscard]] std::uint8_t resends() const { return m_resends; }
  // The link has given up on the frame: copies still queued behind a
  // stopped output are thrown away, so that nothing stale reaches the set
  // later, and the next frame starts a fresh count.
  void giveUp();

  // The cells last written (after a frame that failed part-way, the ones
  // before the failure are from it).
  [[nodiscard]] const CommandCells& lastWritten() const { return m_lastWritten; }
  // Whole frames written so far.
  [[nodiscard]] std::uint64_t framesWritten() const { return m_framesWritten; }
  // A frame was written and its send completion has not been reported.
  [[nodiscard]] bool sendUnconfirmed() const { return m_sendUnconfirmed; }

  // The reply time-out is the engine's: it runs from each write and again
  // from the send completion. A program that waits again from a moment of
  // its own (the window's step that handles the send completion) or no
  // longer (the answer came, the command is given up) says so here.
  void awaitReply();
  void stopAwaitingReply();
  [[nodiscard]] bool awaitingReply() const;

  // Text received and not yet a complete reply.
  [[nodiscard]] const QString& rxBuffer() const { return m_rxBuffer; }
  // The payload of the latest reply.
  [[nodiscard]] const QString& lastReply() const { return m_lastReply; }
  // The line this text came from is gone: its unfinished reply must not
  // front the first reply of the next one.
  void discardInput() { m_rxBuffer.clear(); }
  // Classifies a complete reply and keeps its payload as lastReply().
  Reply parseReply(const QString& text);
  // Back to the state of a program just started.
  void reset();
  // Start the engine as after earlier frames (tests, and a window restored
  // from a session): only the value changes; nothing is written or timed.
  void restoreResends(std::uint8_t resends) { m_resends = resends; }
  void restoreLastReply(const QString& payload) { m_lastReply = payload; }

signals:
  // The transmit lamp's flag: true before the first cell, false after the
  // last one (or the one that failed).
  void transmitting(bool active);
  // The cells of the frame that went out, or of as much of it as did.
  void cellsWritten(const QString& shown);
  // The receive lamp's flag, while received text is being read.
  void receiving(bool active);
  // The frame has left, or counts as gone (it could not be written).
  void sendDone();
  // Every complete reply as it came (carriage returns included) and
  // classified; lastReply() is its payload.
  void replyParsed(const QString& text, const telvaro::Reply& reply);
  // What a reply means for the link: every positive one, and the first
  // negative one after each frame written.
  void answered(bool positive);
  // The reply timer ran out (after sendDone, when the frame had not left).
  void timedOut();
  void lineError(telvaro::errors::MessageCode code);
  // The line went away while open; lineLostReason() of the control says why.
  void lineLost();

private:
  void written(bool whole);
  void onComm();
  void onOutputLost();
  void onTimerExpired();
  void receive();

  serial::CommControl& m_comm;
  ReplyTimer& m_timer;
  CommandCells m_frame; // the frame last asked for
  CommandCells m_lastWritten;
  std::uint8_t m_resends = 0;
  std::uint64_t m_framesWritten = 0;
  bool m_sendUnconfirmed = false;
  QString m_rxBuffer;
  QString m_lastReply;
  // The frame count at the last negative reply that counted.
  std::optional<std::uint64_t> m_negativeSeenAt;
};

} // namespace telvaro
