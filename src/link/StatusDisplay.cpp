/*
 * Turns the link state into a caption, a colour and enabled or disabled controls. ShowStatus reads
 * the state from the shared globals at each call and keeps no copy, so a change shows at the next
 * call.
 */
#include "link/StatusDisplay.h"

#include "link/SerialLink.h"

namespace telvaro {

StatusLook LookOf(LinkStateValue state)
{
  switch (state) {
  case StateStopped: return {u"停止中", kColorOrangeRed};
  case StateRunning: return {u"動作中", kColorLightBlue};
  case StateAwaiting: return {u"受信待ち", kColorLightBlue};
  case StateFault: return {u"異常受信", kColorOrangeRed};
  }
  // Reached only by a value outside the four states: blank caption on orange-red.
  return {u"", kColorOrangeRed};
}

StatusDisplay::StatusDisplay(Globals& g, SerialLink& link, tk::Label* lblSts, tk::Button* btnSetup,
                             tk::ComboBox* cmbCom, OperatingPanel panel)
    : m_g(g), m_link(link), m_lblSts(lblSts), m_btnSetup(btnSetup), m_cmbCom(cmbCom), m_panel(panel)
{
}

void StatusDisplay::ShowStatus()
{
  m_link.UpdateLamps();
  const StatusLook look = LookOf(m_g.LinkState);
  // Written on every tick; Qt ignores a caption or palette that is unchanged.
  m_lblSts->setText(QString::fromUtf16(look.caption));
  m_lblSts->setBackColor(look.backColor);
  EnablePanel(m_g.LinkState == StateRunning || m_g.LinkState == StateFault);
  // While awaiting, the button is off whatever port is selected.
  if (m_g.LinkState == StateAwaiting)
    m_btnSetup->setEnabled(false);
  else
    UpdateSetupButton();
}

void StatusDisplay::EnablePanel(bool on)
{
  // txt_ch stands for the whole panel: another control switched on its own stays so until txt_ch
  // differs from the state asked for.
  if (m_panel.txt_ch->isEnabled() == on)
    return;
  for (QWidget* w : std::initializer_list<QWidget*>{m_panel.txt_ch, m_panel.txt_vol, m_panel.freCh, m_panel.scr_ch,
                                                    m_panel.scr_vol, m_panel.cmbAv, m_panel.cmbDsp})
    w->setEnabled(on);
  for (int i = 0; i < m_panel.opt->count(); ++i)
    (*m_panel.opt)(i)->setEnabled(on);
  for (int i = 0; i < m_panel.btn->count(); ++i)
    (*m_panel.btn)(i)->setEnabled(on);
  // Labels 0 to 2 keep their state; of five, only 3 and 4 follow.
  for (int i = OperatingPanel::kFirstPanelLabel; i < m_panel.Label->count(); ++i)
    (*m_panel.Label)(i)->setEnabled(on);
}

void StatusDisplay::UpdateSetupButton()
{
  m_btnSetup->setEnabled(m_cmbCom->listIndex() >= 0);
}

} // namespace telvaro
