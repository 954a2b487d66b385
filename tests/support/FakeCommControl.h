// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// An in-memory serial control: records what is written, opens the ports it
// is told are usable, and delivers notifications when the test says so.

#include "CommControl.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class FakeCommControl : public telvaro::serial::CommControl {
public:
  QSet<int> usablePorts;                             // numbers whose open succeeds
  QSet<int> heldPorts;                               // numbers another program holds (open fails)
  QString written;                                   // every byte written, in order
  QStringList writes;                                // every write request, in order
  int failWriteAfter = -1;                           // the write request that fails (0-based), -1 for none
  QString pending;                                   // received characters waiting to be read
  qsizetype charsPerRead = 0;                        // how much one read takes; 0: everything waiting
  std::function<void()> onRead;                      // before each read
  std::function<void()> onWrite;                     // before each write request
  std::optional<telvaro::serial::LineSettings> line; // as last configured
  int configurations = 0;
  int opensWhenConfigured = -1; // opens made before the last configure()
  int opens = 0;
  int closes = 0;
  int outputClears = 0;
  int flushes = 0;
  QList<int> openedNumbers;

  bool configure(const telvaro::serial::LineSettings& settings) override
  {
    line = settings;
    ++configurations;
    opensWhenConfigured = opens;
    return true;
  }
  bool setCommPort(int number) override;
  [[nodiscard]] int commPort() const override { return m_number; }
  [[nodiscard]] bool portOpen() const override { return m_open; }
  bool setPortOpen(bool open) override;
  bool output(const QString& text) override;
  void flushOutput() override { ++flushes; }
  void clearOutBuffer() override { ++outputClears; }
  [[nodiscard]] int inBufferCount() override { return static_cast<int>(pending.size()); }
  QString input() override;

  // Delivers a notification now, as the control would.
  void raise(int eventNumber) { raiseComm(eventNumber); }
  // Characters arrive and are announced.
  void receive(const QString& text);
  // The device goes away: open in name, nothing written, until closed.
  void hangUp() { m_hungUp = m_open; }
  // Output already accepted is lost, as when the device went away with it.
  void loseOutput() { raiseOutputLost(); }
  // The far end closed the line.
  void loseLine()
  {
    hangUp();
    raiseLineLost();
  }

private:
  int m_number = 1;
  bool m_open = false;
  bool m_hungUp = false;
};
