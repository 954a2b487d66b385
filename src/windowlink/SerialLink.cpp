// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialLink.h"

#include "CommControl.h"
#include "LineConfig.h"
#include "LinkEngine.h"

namespace telvaro {

SerialLink::SerialLink(serial::CommControl& comm, LinkEngine& engine, const QString& programFolder)
    : m_comm(comm), m_engine(engine)
{
  connect(&m_engine, &LinkEngine::transmitting, this, &SerialLink::SetTransmitting);
  connect(&m_engine, &LinkEngine::receiving, this, &SerialLink::SetReceiving);
  // The refresh runs on every tick; its paths are the same for the whole run.
  const QString folder = programFolder + QStringLiteral("/pic/");
  m_blueOnPath = folder + QLatin1String("lamp_blue_on.bmp");
  m_blueOffPath = folder + QLatin1String("lamp_blue_off.bmp");
  m_redOnPath = folder + QLatin1String("lamp_red_on.bmp");
  m_redOffPath = folder + QLatin1String("lamp_red_off.bmp");
}

void SerialLink::ConfigureSerial()
{
  serial::ConfigureForTelevision(m_comm);
}

bool SerialLink::PortControl(PortMode mode)
{
  switch (mode) {
  // A port that is already open counts as success and is not opened again. For a network port,
  // true can also mean still connecting, which is why LinkMachine::startLink asks Opening() next.
  case PortOpen: return m_comm.portOpen() || m_comm.setPortOpen(true);
  case PortClose:
    if (!m_comm.portOpen())
      return true;
    // A reply cut short by a line that went away must not front the first
    // reply on the port committed next.
    m_engine.discardInput();
    return m_comm.setPortOpen(false);
  }
  return true;
}

bool SerialLink::Opening() const
{
  return m_comm.opening();
}

bool SerialLink::ProbePort(std::int16_t n)
{
  if (!m_comm.setCommPort(n))
    return false;
  return PortControl(PortOpen);
}

bool SerialLink::SelectPort(std::int16_t n)
{
  // The close comes before the range check, so a refused number such as 0 or 17 still leaves the
  // old port closed. On success the new port is only chosen; startLink opens it later.
  if (!PortControl(PortClose))
    return false;
  if (n < 1 || n > 16)
    return false;
  return m_comm.setCommPort(n);
}

bool SerialLink::SendFrame(const CommandCells& cells)
{
  return m_engine.writeFrame(cells);
}

void SerialLink::SetTransmitting(bool active)
{
  m_txActive = active;
  // Only the start of activity refreshes at once. The end waits for later refreshes, so a short
  // burst stays visible. This extra refresh also advances the other lamp's count if that one is
  // idle.
  if (active)
    UpdateLamps();
}

void SerialLink::SetReceiving(bool active)
{
  m_rxActive = active;
  if (active)
    UpdateLamps();
}

void SerialLink::SetStartingValues()
{
  m_txActive = false;
  m_rxActive = false;
}

void SerialLink::UpdateLamps()
{
  refreshLamp(m_txActive, m_lampHoldTx, Lamp::Transmit, m_blueOnPath, m_blueOffPath);
  refreshLamp(m_rxActive, m_lampHoldRx, Lamp::Receive, m_redOnPath, m_redOffPath);
}

void SerialLink::refreshLamp(bool active, std::int16_t& hold, Lamp lamp, const QString& onPath, const QString& offPath)
{
  if (active) {
    emit LampPicture(lamp, onPath);
    return;
  }
  // The count moves only on idle refreshes and is not cleared by activity, so the off picture
  // follows within kLampHoldRefreshes idle refreshes, and is sent again after each further run of
  // that many.
  if (++hold >= kLampHoldRefreshes) {
    hold = 0;
    emit LampPicture(lamp, offPath);
  }
}

} // namespace telvaro
