// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StatusDisplay.h"

#include "LinkMachine.h"
#include "MainLayout.h"
#include "SerialLink.h"

namespace telvaro {

StatusLook LookOf(LinkStateValue state)
{
  // The captions are the program's own data: nothing is copied or allocated
  // on the tick that writes them.
  switch (state) {
  case StateStopped: return {QStringLiteral(u"停止中"), kColorOrangeRed};
  case StateRunning: return {QStringLiteral(u"動作中"), kColorLightBlue};
  case StateAwaiting: return {QStringLiteral(u"受信待ち"), kColorLightBlue};
  case StateFault: return {QStringLiteral(u"異常受信"), kColorOrangeRed};
  }
  return {QString(), kColorOrangeRed};
}

StatusDisplay::StatusDisplay(const LinkMachine& machine, SerialLink& link, const MainControls& ui)
    : m_machine(machine), m_link(link), m_ui(ui)
{
}

void StatusDisplay::ShowStatus()
{
  m_link.UpdateLamps();
  const LinkStateValue state = m_machine.LinkState();
  const StatusLook look = LookOf(state);
  // Written on every tick; Qt ignores a caption or palette that is unchanged.
  m_ui.lblSts->setText(look.caption);
  m_ui.lblSts->setBackColor(look.backColor);
  EnablePanel(state == StateRunning || state == StateFault);
  if (state == StateAwaiting)
    m_ui.btnSetup->setEnabled(false);
  else
    UpdateSetupButton();
}

void StatusDisplay::EnablePanel(bool on)
{
  // The controls with which the operator drives the television, switched
  // together in this order; txt_ch stands for all of them.
  if (m_ui.txt_ch->isEnabled() == on)
    return;
  for (QWidget* w : std::initializer_list<QWidget*>{m_ui.txt_ch, m_ui.txt_vol, m_ui.freCh, m_ui.scr_ch, m_ui.scr_vol,
                                                    m_ui.cmbAv, m_ui.cmbDsp})
    w->setEnabled(on);
  for (int i = 0; i < m_ui.opt.count(); ++i)
    m_ui.opt(i)->setEnabled(on);
  for (int i = 0; i < m_ui.btn.count(); ++i)
    m_ui.btn(i)->setEnabled(on);
  for (int i = kFirstPanelLabel; i < m_ui.Label.count(); ++i)
    m_ui.Label(i)->setEnabled(on);
}

void StatusDisplay::UpdateSetupButton()
{
  m_ui.btnSetup->setEnabled(m_ui.cmbCom->listIndex() >= 0);
}

} // namespace telvaro
