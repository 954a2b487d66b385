// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The program's contact with the serial line: configuration, probing and
// selecting ports, and the two activity lamps; frames are written by the
// link engine, whose transmit and receive flags light them. Owns TxActive
// and RxActive.

#include "Protocol.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace telvaro::serial {
class CommControl;
}
namespace telvaro {

// PortControl's modes.
enum PortMode : std::int16_t {
  PortOpen = 1,  // open the port if it is closed
  PortClose = 2, // close it if it is open
};

class LinkEngine;

// The two activity lamps.
enum class Lamp { Transmit, Receive };

class SerialLink : public QObject {
  Q_OBJECT
public:
  static constexpr int kLampHoldRefreshes = 20;

  // The lamp files are in "pic" below programFolder.
  SerialLink(serial::CommControl& comm, LinkEngine& engine, const QString& programFolder);

  // 9600 8N1, with the notifications for received characters and for the
  // emptied transmit buffer.
  void ConfigureSerial();
  // false when the open or close failed.
  bool PortControl(PortMode mode);
  // The port's open is still being made (a network port connecting); the
  // control's OpenSettled tells when it is done.
  [[nodiscard]] bool Opening() const;
  bool ProbePort(std::int16_t n);
  bool SelectPort(std::int16_t n);
  // The eight cells, each as its own write, then a carriage return.
  bool SendFrame(const CommandCells& cells);
  // A frame is being written (the transmit lamp lights when it starts).
  void SetTransmitting(bool active);
  // Received text is being read (the receive lamp lights while it is).
  void SetReceiving(bool active);
  void UpdateLamps();
  void SetStartingValues();

  [[nodiscard]] bool TxActive() const { return m_txActive; }
  [[nodiscard]] bool RxActive() const { return m_rxActive; }
  [[nodiscard]] std::int16_t LampHoldTx() const { return m_lampHoldTx; }
  [[nodiscard]] std::int16_t LampHoldRx() const { return m_lampHoldRx; }

signals:
  // The refresh wants this file shown by the lamp, read now; a load that
  // fails keeps what the lamp shows, and nothing is reported.
  void LampPicture(telvaro::Lamp lamp, const QString& path);

private:
  void refreshLamp(bool active, std::int16_t& hold, Lamp lamp, const QString& onPath, const QString& offPath);

  serial::CommControl& m_comm;
  LinkEngine& m_engine;
  bool m_txActive = false;
  bool m_rxActive = false;
  QString m_blueOnPath;
  QString m_blueOffPath;
  QString m_redOnPath;
  QString m_redOffPath;
  std::int16_t m_lampHoldTx = 0;
  std::int16_t m_lampHoldRx = 0;
};

} // namespace telvaro
