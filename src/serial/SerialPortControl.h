// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CommControl.h"
#include "LineSettings.h"
#include "PortMap.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <memory>

class QSerialPort;
class QTimer;

namespace telvaro::serial {

// The serial control over QSerialPort. Notifications are posted to the event
// queue, so one that arrives while a modal box is open is handled inside that
// box's event loop, never inside the operation that caused it.
class SerialPortControl : public CommControl {
  Q_OBJECT
public:
  explicit SerialPortControl(PortMap ports, QObject* parent = nullptr);
  ~SerialPortControl() override;

  bool configure(const LineSettings& line) override;

  bool setCommPort(int number) override;
  [[nodiscard]] int commPort() const override { return m_number; }

  [[nodiscard]] bool portOpen() const override;
  bool setPortOpen(bool open) override;

  bool output(const QString& text) override;
  void flushOutput() override;
  void clearOutBuffer() override;
  [[nodiscard]] int inBufferCount() override;
  QString input() override;
  // "the device went away" once it has, as for a network line that ended.
  [[nodiscard]] QString lineLostReason() const override;

  // The device path a port number opens, resolved to its canonical form so a
  // link and its target share one lock; empty when nothing there can be
  // opened (see OpenablePath).
  [[nodiscard]] QString devicePath(int number) const;
  // Port errors handled since construction (each closes the port once).
  [[nodiscard]] int faultsHandled() const { return m_faultsHandled; }
  // The device went away while open: open in name, unusable until closed.
  [[nodiscard]] bool hungUp() const { return m_hungUp; }

private:
  friend struct TurnQueue;

  // Notifications of every control of a thread go out in one posted event a
  // turn of the event loop (TurnQueue in the .cpp), in the order posted.
  void post(int eventNumber);
  void deliver(int eventNumber);
  // What output() has queued since the last write goes to the line.
  void writeQueued();
  void onError(int error);
  void pollLineCounters();
  bool applySettings();
  bool ignoreBreaks();

  PortMap m_ports;
  std::unique_ptr<QSerialPort> m_port;
  QTimer* m_counterPoll = nullptr;
  LineSettings m_settings;
  int m_number = 1;
  bool m_notifying = false; // configured: notifications are delivered
  int m_faultsHandled = 0;
  bool m_hungUp = false;
  bool m_countersValid = false;
  std::array<int, 9> m_counters{};
  // The characters output() has queued, written as one write() when the
  // frame is flushed (or at the next turn of the event loop).
  QByteArray m_queued;
  bool m_directWrites = false; // the open descriptor does not block
};

} // namespace telvaro::serial
