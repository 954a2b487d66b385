// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ChannelVolume.h"

#include "Catalogue.h"
#include "Toolkit.h"

namespace telvaro {

ChannelVolumeEntry::ChannelVolumeEntry(tk::ScrollBar* scr_ch, tk::TextBox* txt_ch, tk::ScrollBar* scr_vol,
                                       tk::TextBox* txt_vol)
    : m_scrCh(scr_ch), m_txtCh(txt_ch), m_scrVol(scr_vol), m_txtVol(txt_vol)
{
}

void ChannelVolumeEntry::ApplyChannel(bool send)
{
  m_scrCh->setSmallChange(1);
  m_scrCh->setLargeChange(1);
  m_tuning.Channel = ClampChannel(m_tuning.Band, m_tuning.Channel);
  // Raises the Change handler at once when the value moves; it finds the
  // value equal to Channel and returns.
  m_scrCh->setValue(m_tuning.Channel);
  m_txtCh->setText(QString::number(m_tuning.Channel));
  if (send)
    emit CommandRequested(CmdChannel);
}

void ChannelVolumeEntry::ApplyVolume(bool send)
{
  m_tuning.Volume = ClampVolume(m_tuning.Volume);
  m_scrVol->setValue(m_tuning.Volume);
  m_txtVol->setText(QString::number(m_tuning.Volume));
  if (send)
    emit CommandRequested(CmdVolume);
}

void ChannelVolumeEntry::ShowReadBackVolume(std::int16_t volume)
{
  m_tuning.Volume = volume;
  ApplyVolume(false);
}

void ChannelVolumeEntry::OptClick(int index)
{
  m_tuning.Band = index + 1;
}

// The equality tests keep each operator action to one command: the scroll
// bar write inside an apply raises Change again, and ends here.
void ChannelVolumeEntry::scrolled(const tk::ScrollBar* bar, std::int16_t& value, Apply apply)
{
  const int v = bar->value();
  if (v == value)
    return;
  value = ToInt16(v);
  (this->*apply)(true);
}

void ChannelVolumeEntry::entered(const tk::TextBox* box, int keyCode, std::int16_t& value, Apply apply)
{
  // Enter acts whatever the shift state; other keys are the box's own.
  if (keyCode != kEnterKey)
    return;
  const double x = NumericValue(box->text());
  if (x == static_cast<double>(value))
    return;
  value = ToInt16(x);
  (this->*apply)(true);
}

void ChannelVolumeEntry::ScrChChange()
{
  scrolled(m_scrCh, m_tuning.Channel, &ChannelVolumeEntry::ApplyChannel);
}

void ChannelVolumeEntry::TxtChKeyDown(int keyCode, int /*shift*/)
{
  entered(m_txtCh, keyCode, m_tuning.Channel, &ChannelVolumeEntry::ApplyChannel);
}

void ChannelVolumeEntry::ScrVolChange()
{
  scrolled(m_scrVol, m_tuning.Volume, &ChannelVolumeEntry::ApplyVolume);
}

void ChannelVolumeEntry::TxtVolKeyDown(int keyCode, int /*shift*/)
{
  entered(m_txtVol, keyCode, m_tuning.Volume, &ChannelVolumeEntry::ApplyVolume);
}

} // namespace telvaro
