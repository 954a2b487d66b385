// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/frmMain.h"

#include "controls/PictureLists.h"
#include "serial/CommControl.h"

namespace telvaro {

frmMain::frmMain(serial::CommControl& comm, const QString& programFolder, mdl_Error::ErrorReporter* errors)
    : ui(MainControls::Build(this)), m_comm(comm), m_dialogs(this), m_errors(errors ? *errors : m_dialogs),
      m_link(comm, g, ui.txtSendMsg, ui.PicBlue, ui.PicRed, programFolder),
      m_events(comm, g, m_link, ui.txtRcvMsg, m_errors), m_sender(g, m_link),
      m_entry(g, m_sender, ui.scr_ch, ui.txt_ch, ui.scr_vol, ui.txt_vol),
      m_machine(g, m_sender, m_link, m_entry, *ui.rxTimer, m_errors), m_status(g, m_link, ui)
{
  wireEvents();
  onLoad = [this] { InitMain(); };
  onUnload = [this] { unload(); };
}

frmMain::~frmMain()
{
  // The serial control outlives the window; its notifications stop here.
  m_comm.setOnComm({});
  m_comm.setOnOutputLost({});
}

void frmMain::wireEvents()
{
  ui.cmbCom->onClick = [this] { m_status.UpdateSetupButton(); };
  ui.cmbCom->onChange = [this] { m_status.UpdateSetupButton(); };
  ui.btnSetup->onClick = [this] {
    const int index = ui.cmbCom->listIndex();
    if (index >= 0)
      m_machine.ConnectRequest(ui.cmbCom->listText(index));
  };
  for (int i = 0; i < ui.btn.count(); ++i)
    ui.btn(i)->onClick = [this, i] { m_sender.SendCommand(i); };
  ui.cmbAv->onClick = [this] { m_sender.SendCommand(AvModeCommand(ui.cmbAv->listIndex())); };
  ui.cmbDsp->onClick = [this] { m_sender.SendCommand(ScreenSizeCommand(ui.cmbDsp->listIndex())); };
  for (int i = 0; i < ui.opt.count(); ++i)
    ui.opt(i)->onClick = [this, i] { m_entry.OptClick(i); };
  ui.scr_ch->onChange = [this] { m_entry.ScrChChange(); };
  ui.scr_vol->onChange = [this] { m_entry.ScrVolChange(); };
  ui.txt_ch->onKeyDown = [this](int key, int shift) { m_entry.TxtChKeyDown(key, shift); };
  ui.txt_vol->onKeyDown = [this](int key, int shift) { m_entry.TxtVolKeyDown(key, shift); };
  ui.timer1ms->onTimer = [this] { Tick(); };
  ui.rxTimer->onTimer = [this] { m_machine.ReplyTimeout(); };
  m_comm.setOnComm([this] { m_events.HandleCommEvent(); });
  m_comm.setOnOutputLost([this] { m_machine.FrameNotWritten(); });
  m_sender.onFrameSent = [this](bool written) { m_machine.FrameSent(written); };
}

void frmMain::Tick()
{
  m_status.ShowStatus();
  m_machine.Tick();
}

void frmMain::InitMain()
{
  // 1. Caption and outer size.
  setCaption(QStringLiteral("Telvaro"));
  setOuterSize(10320, 3825);

  // 2. Port scan: every port that opens is listed; port 16 stays open if it opened.
  for (std::int16_t n = 1; n <= 16; ++n) {
    (void)m_link.PortControl(2);
    if (m_link.ProbePort(n))
      ui.cmbCom->addListItem(QStringLiteral("COM %1").arg(n));
  }

  // 3. Picture lists.
  for (const QString& item : AvModeItems())
    ui.cmbAv->addListItem(item);
  for (const QString& item : ScreenSizeItems())
    ui.cmbDsp->addListItem(item);

  // 4. Focus order; the band options make one stop, then the read-only
  // boxes and the lamps.
  QList<QWidget*> order{ui.cmbCom, ui.btnSetup, ui.txt_ch, ui.scr_ch, ui.txt_vol, ui.scr_vol};
  for (int i = 0; i < ui.btn.count(); ++i)
    order << ui.btn(i);
  order << ui.cmbAv << ui.cmbDsp;
  for (int i = 0; i < ui.opt.count(); ++i)
    order << ui.opt(i);
  order << ui.txtSendMsg << ui.txtRcvMsg << ui.PicRed << ui.PicBlue;
  for (qsizetype i = 0; i + 1 < order.size(); ++i)
    QWidget::setTabOrder(order[i], order[i + 1]);

  // 5. Label faces, keeping size and weight.
  for (int i = 0; i < ui.Label.count(); ++i) {
    QFont font = ui.Label(i)->font();
    font.setFamily(QString::fromUtf16(tk::kJapaneseFace));
    ui.Label(i)->setFont(font);
  }

  // 6. Serial configuration, after the scan, whether or not the port is open.
  m_link.ConfigureSerial();

  // 7. Starting values.
  g.SetStartingValues();

  // 8, 9. Volume and channel controls; their Change handlers find the values
  // equal and send nothing.
  ui.scr_vol->setMax(60);
  ui.scr_vol->setMin(0);
  ui.scr_vol->setValue(g.Volume);
  ui.scr_vol->setSmallChange(1);
  ui.scr_vol->setLargeChange(1);
  ui.txt_vol->setText(QString::number(g.Volume));
  ui.scr_ch->setMax(999);
  ui.scr_ch->setMin(0);
  ui.scr_ch->setValue(g.Channel);
  ui.scr_ch->setSmallChange(1);
  ui.scr_ch->setLargeChange(1);

  // 10. The default band; its Click sets Band to 6.
  ui.opt(5)->setValue(true);

  // 11.
  ui.txt_ch->setText(QString::number(g.Channel));

  // 12, 13.
  m_status.EnablePanel(false);
  ui.btnSetup->setEnabled(false);

  // 14.
  ClearMessages();

  // 15. Timers; the tick starts last so its first step sees every starting value.
  ui.timer1ms->setInterval(LinkMachine::kTickMs);
  ui.rxTimer->setInterval(kReplyTimeoutMs);
  ui.rxTimer->setEnabled(false);
  ui.timer1ms->setEnabled(true);

  ui.cmbCom->setFocus();
}

void frmMain::ClearMessages()
{
  ui.txtSendMsg->setText(QString());
  ui.txtRcvMsg->setText(QString());
}

void frmMain::unload()
{
  // Nothing is handled after this: pending ticks, replies and bits are dropped.
  ui.timer1ms->setEnabled(false);
  ui.rxTimer->setEnabled(false);
  (void)m_link.PortControl(2);
  tk::endProgram();
}

} // namespace telvaro
