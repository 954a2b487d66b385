// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The serial communications control the program drives: the line set up in
// one call, the port number, the open state, output, the waiting-input count,
// input and clearing the output, and one numbered notification, plus word
// when queued output was lost.
// Every operation that can fail says so with false instead of throwing.
//
// A device that goes away while open (cable or adapter pulled, far end of a
// pty closed) leaves the port as the classic control leaves it: open in name
// but unusable. Nothing is written or read and no descriptor is held, and the
// path is not opened again until the port has been closed: whatever appears
// at the same path later (a reused pty, another adapter) is not the
// television until the operator commits the port again.

#include "LineSettings.h"

#include <QObject>
#include <QString>

namespace telvaro::serial {

// Notification numbers as the classic control numbers them (what
// commEvent() gives). Not to be confused with the link machine's event bits
// (telvaro::Ev..., commands/Protocol.h): those say what a tick has to do.
enum Notification : int {
  NotifySend = 1,    // the transmit buffer has become empty
  NotifyReceive = 2, // received characters are waiting
  NotifyCts = 3,
  NotifyDsr = 4,
  NotifyCd = 5,
  NotifyRing = 6,
  NotifyEof = 7,
  ErBreak = 1001,
  ErCtsTimeout = 1002,
  ErDsrTimeout = 1003,
  ErFrame = 1004,
  ErOverrun = 1006,
  ErCdTimeout = 1007,
  ErRxOver = 1008,
  ErParity = 1009,
  ErTxFull = 1010,
  ErDcb = 1011,
};

class CommControl : public QObject {
  Q_OBJECT
public:
  explicit CommControl(QObject* parent = nullptr);
  ~CommControl() override;

  // Sets the line up (speed, parity, data and stop bits), now if the port is
  // open and at every open after, and starts the notifications: one when
  // received characters are waiting, one when the transmit buffer has become
  // empty. Until then the control notifies nothing, so a port opened before
  // (the startup scan's probes) raises no events nobody is ready for. False
  // when the open device refused the settings.
  virtual bool configure(const LineSettings& line) = 0;

  // Changing the number fails while the port is open.
  virtual bool setCommPort(int number) = 0;
  [[nodiscard]] virtual int commPort() const = 0;

  [[nodiscard]] virtual bool portOpen() const = 0;
  virtual bool setPortOpen(bool open) = 0;
  // The open is still being made: setPortOpen(true) has returned true, but
  // whether the line works is known only when OpenSettled comes. A local
  // device opens at once and is never opening; a network port is while it
  // connects, negotiates and settles.
  [[nodiscard]] virtual bool opening() const { return false; }

  // Queues the characters, one byte each, and returns at once.
  virtual bool output(const QString& text) = 0;
  // Hands what is queued to the device now, as far as it takes it without
  // waiting, instead of when the event loop next runs (QIODevice::flush;
  // nothing is discarded). A control that writes at once has nothing to do.
  virtual void flushOutput() {}
  // Discards what is queued for sending and has not left yet.
  virtual void clearOutBuffer() = 0;
  [[nodiscard]] virtual int inBufferCount() = 0;
  // Everything waiting, removed from the input buffer, one character per
  // byte.
  virtual QString input() = 0;

  // The number of the notification being delivered.
  [[nodiscard]] int commEvent() const { return m_commEvent; }

  // Why the line went away while the port was open, in words for the user
  // ("closed by the server: Port already in use"); empty while it works and
  // for a control that cannot tell.
  [[nodiscard]] virtual QString lineLostReason() const { return {}; }

signals:
  // A notification; commEvent() has its number while it is delivered.
  void OnComm();
  // Output that output() had accepted could not be sent after all (the
  // device went away with it still queued).
  void OutputLost();
  // The line went away while the port was open and lineLostReason() says
  // why: the far end closed or reset the connection. Delivered through the
  // event queue, after whatever had arrived before it.
  void LineLost();
  // An open that was opening() has settled: the line works (opened), or it
  // never came up (the port is then hung up and lineLostReason() says why).
  // Never delivered inside setPortOpen().
  void OpenSettled(bool opened);

protected:
  void raiseComm(int eventNumber)
  {
    m_commEvent = eventNumber;
    emit OnComm();
  }
  void raiseOutputLost() { emit OutputLost(); }
  void raiseLineLost() { emit LineLost(); }
  void raiseOpenSettled(bool opened) { emit OpenSettled(opened); }

private:
  int m_commEvent = 0;
};

} // namespace telvaro::serial
