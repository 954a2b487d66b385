// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "MainWindow.h"

#include "CommControl.h"
#include "PictureLists.h"

namespace telvaro {

MainWindow::MainWindow(serial::CommControl& comm, const QString& programFolder, errors::ErrorReporter* errors)
    : ui(MainControls::Build(this)), m_comm(comm), m_dialogs(this), m_errors(errors ? *errors : m_dialogs),
      m_replyTimer(*ui.rxTimer), m_engine(comm, m_replyTimer), m_link(comm, m_engine, programFolder),
      m_events(m_engine, m_errors), m_entry(ui.scr_ch, ui.txt_ch, ui.scr_vol, ui.txt_vol),
      m_sender(m_entry.tuning(), m_engine), m_machine(m_sender, m_link, m_events, m_engine, m_errors),
      m_status(m_machine, m_link, ui)
{
  wireEvents();
  connect(this, &Form::Load, this, &MainWindow::InitMain);
  connect(this, &Form::Unload, this, &MainWindow::unload);
}

MainWindow::~MainWindow() = default;

void MainWindow::wireEvents()
{
  connect(ui.cmbCom, &tk::ComboBox::Click, this, [this] { m_status.UpdateSetupButton(); });
  connect(ui.cmbCom, &tk::ComboBox::Change, this, [this] { m_status.UpdateSetupButton(); });
  connect(ui.btnSetup, &tk::Button::Click, this, [this] {
    const int index = ui.cmbCom->listIndex();
    if (index >= 0)
      m_machine.ConnectRequest(ui.cmbCom->listText(index));
  });
  for (int i = 0; i < ui.btn.count(); ++i)
    connect(ui.btn(i), &tk::Button::Click, this, [this, i] { m_sender.SendCommand(i); });
  connect(ui.cmbAv, &tk::ComboBox::Click, this, [this] { m_sender.SendCommand(AvModeCommand(ui.cmbAv->listIndex())); });
  connect(ui.cmbDsp, &tk::ComboBox::Click, this,
          [this] { m_sender.SendCommand(ScreenSizeCommand(ui.cmbDsp->listIndex())); });
  for (int i = 0; i < ui.opt.count(); ++i)
    connect(ui.opt(i), &tk::OptionButton::Click, this, [this, i] { m_entry.OptClick(i); });
  connect(ui.scr_ch, &tk::ScrollBar::Change, &m_entry, &ChannelVolumeEntry::ScrChChange);
  connect(ui.scr_vol, &tk::ScrollBar::Change, &m_entry, &ChannelVolumeEntry::ScrVolChange);
  connect(ui.txt_ch, &tk::TextBox::KeyDown, &m_entry, &ChannelVolumeEntry::TxtChKeyDown);
  connect(ui.txt_vol, &tk::TextBox::KeyDown, &m_entry, &ChannelVolumeEntry::TxtVolKeyDown);
  connect(ui.timer1ms, &tk::Timer::Elapsed, this, &MainWindow::Tick);
  connect(&m_comm, &serial::CommControl::OpenSettled, &m_machine, &LinkMachine::OpenSettled);
  connect(&m_events, &SerialEvents::EventRaised, &m_machine, &LinkMachine::RaiseEvent);
  // txtSendMsg shows the cells written. Nothing is painted while a frame is
  // written, so it is set once, when the cells are done or one of them
  // fails; each text set lays the box out anew.
  connect(&m_engine, &LinkEngine::cellsWritten, ui.txtSendMsg, &tk::TextBox::setText);
  connect(&m_events, &SerialEvents::ReplyShown, ui.txtRcvMsg, &tk::TextBox::setText);
  connect(&m_link, &SerialLink::LampPicture, this, [this](Lamp lamp, const QString& path) {
    (void)(lamp == Lamp::Transmit ? ui.PicBlue : ui.PicRed)->loadPicture(path);
  });
  connect(&m_entry, &ChannelVolumeEntry::CommandRequested, &m_sender, &CommandSender::SendCommand);
  connect(&m_machine, &LinkMachine::VolumeRead, &m_entry, &ChannelVolumeEntry::ShowReadBackVolume);
}

void MainWindow::Tick()
{
  m_status.ShowStatus();
  m_machine.Tick();
}

void MainWindow::InitMain()
{
  // 1. Caption and outer size.
  setCaption(QStringLiteral("Telvaro"));
  setOuterSize(10320, 3825);

  // 2. Port scan: every port that opens is listed; port 16 stays open if it opened.
  for (std::int16_t n = 1; n <= 16; ++n) {
    (void)m_link.PortControl(PortClose);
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

  // 7. Starting values, each kept by the part that owns it.
  m_entry.SetStartingValues();
  m_machine.SetStartingValues();
  m_link.SetStartingValues();
  m_events.SetStartingValues();

  // 8, 9. Volume and channel controls; their Change handlers find the values
  // equal and send nothing.
  ui.scr_vol->setMax(kVolumeMax);
  ui.scr_vol->setMin(kVolumeMin);
  ui.scr_vol->setValue(m_entry.Volume());
  ui.scr_vol->setSmallChange(1);
  ui.scr_vol->setLargeChange(1);
  ui.txt_vol->setText(QString::number(m_entry.Volume()));
  ui.scr_ch->setMax(kWidestChannels.high);
  ui.scr_ch->setMin(kWidestChannels.low);
  ui.scr_ch->setValue(m_entry.Channel());
  ui.scr_ch->setSmallChange(1);
  ui.scr_ch->setLargeChange(1);

  // 10. The default band; its Click sets Band to 6.
  ui.opt(5)->setValue(true);

  // 11.
  ui.txt_ch->setText(QString::number(m_entry.Channel()));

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

void MainWindow::ClearMessages()
{
  ui.txtSendMsg->setText(QString());
  ui.txtRcvMsg->setText(QString());
}

void MainWindow::unload()
{
  // Nothing is handled after this: pending ticks, replies and bits are dropped.
  ui.timer1ms->setEnabled(false);
  ui.rxTimer->setEnabled(false);
  (void)m_link.PortControl(PortClose);
  tk::endProgram();
}

} // namespace telvaro
