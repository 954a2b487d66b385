// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Band options, channel and volume entry: every value the operator sets is
// clamped, shown in both its scroll bar and its entry box, and sent at once.

#include "app/mdl_Global.h"
#include "commands/Catalogue.h"
#include "commands/Numbers.h"

#include <QString>

#include <cstdint>

namespace tk {
class ScrollBar;
class TextBox;
} // namespace tk

namespace telvaro {

class CommandSender;

inline constexpr int kEnterKey = 13;

class ChannelVolumeEntry {
public:
  ChannelVolumeEntry(Globals& g, CommandSender& sender, tk::ScrollBar* scr_ch, tk::TextBox* txt_ch,
                     tk::ScrollBar* scr_vol, tk::TextBox* txt_vol);

  void ApplyChannel(bool send);
  void ApplyVolume(bool send);

  // Event handlers.
  void OptClick(int index);
  void ScrChChange();
  void TxtChKeyDown(int keyCode, int shift);
  void ScrVolChange();
  void TxtVolKeyDown(int keyCode, int shift);

private:
  using Apply = void (ChannelVolumeEntry::*)(bool send);
  void scrolled(const tk::ScrollBar* bar, std::int16_t& value, Apply apply);
  void entered(const tk::TextBox* box, int keyCode, std::int16_t& value, Apply apply);

  Globals& m_g;
  CommandSender& m_sender;
  tk::ScrollBar* m_scrCh = nullptr;
  tk::TextBox* m_txtCh = nullptr;
  tk::ScrollBar* m_scrVol = nullptr;
  tk::TextBox* m_txtVol = nullptr;
};

} // namespace telvaro
