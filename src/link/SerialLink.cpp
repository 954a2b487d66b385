// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "link/SerialLink.h"

#include "serial/CommControl.h"
#include "serial/LineConfig.h"
#include "toolkit/Toolkit.h"

namespace telvaro {

SerialLink::SerialLink(serial::CommControl& comm, tk::TextBox* txtSendMsg, tk::PictureBox* picBlue,
                       tk::PictureBox* picRed, const QString& programFolder)
    : m_comm(comm), m_txtSendMsg(txtSendMsg), m_picBlue(picBlue), m_picRed(picRed)
{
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
  case PortOpen: return m_comm.portOpen() || m_comm.setPortOpen(true);
  case PortClose:
    if (!m_comm.portOpen())
      return true;
    ++m_portCloses;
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
  // Closing comes before the range check, so a refused number such as 17 still leaves the link
  // closed, with the earlier port number kept.
  if (!PortControl(PortClose))
    return false;
  if (n < 1 || n > 16)
    return false;
  return m_comm.setCommPort(n);
}

bool SerialLink::failFrame()
{
  m_txActive = false;
  return false;
}

bool SerialLink::SendFrame(const CommandCells& cells)
{
  if (!PortControl(PortOpen))
    return failFrame();
  m_txActive = true;
  UpdateLamps();
  // txtSendMsg shows the cells written so far. Nothing is painted while the
  // frame is written, so it is set once, when the cells are done or one of
  // them fails; each text set lays the box out anew.
  QString shown;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // cells may be LastCommand itself (a resend); copy before storing.
    const QString cell = cells[i];
    if (!cell.isEmpty() && !m_comm.output(cell)) {
      m_txtSendMsg->setText(shown);
      return failFrame();
    }
    shown += cell;
    m_lastCommand[i] = cell;
  }
  m_txtSendMsg->setText(shown);
  m_txActive = false;
  if (!m_comm.output(QString(kFrameEnd)))
    return false;
  // The whole frame is queued: it goes to the line now, not after whatever
  // the event loop runs first (the repaints a click has caused).
  m_comm.flushOutput();
  ++m_framesWritten;
  return true;
}

void SerialLink::DiscardOutput()
{
  m_comm.clearOutBuffer();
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
  refreshLamp(m_txActive, m_lampHoldTx, m_picBlue, m_blueOnPath, m_blueOffPath);
  refreshLamp(m_rxActive, m_lampHoldRx, m_picRed, m_redOnPath, m_redOffPath);
}

void SerialLink::refreshLamp(bool active, std::int16_t& hold, tk::PictureBox* box, const QString& onPath,
                             const QString& offPath)
{
  // A failed load keeps the shown picture; nothing is reported.
  if (active) {
    (void)box->loadPicture(onPath);
    return;
  }
  if (++hold >= kLampHoldRefreshes) {
    hold = 0;
    (void)box->loadPicture(offPath);
  }
}

} // namespace telvaro
