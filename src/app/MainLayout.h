// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Every control of the main window, placed as designed (positions in twips).

#include "Toolkit.h"

namespace telvaro {

struct MainControls {
  tk::ComboBox* cmbCom = nullptr;
  tk::TextBox* txtSendMsg = nullptr;
  tk::TextBox* txtRcvMsg = nullptr;
  tk::TextBox* txt_ch = nullptr;
  tk::ScrollBar* scr_ch = nullptr;
  tk::TextBox* txt_vol = nullptr;
  tk::ScrollBar* scr_vol = nullptr;
  tk::Button* btnSetup = nullptr;
  tk::Label* lblSts = nullptr;
  tk::Frame* freCh = nullptr;
  tk::Label* LblLedBlue = nullptr;
  tk::PictureBox* PicBlue = nullptr;
  tk::Label* LblLedRed = nullptr;
  tk::PictureBox* PicRed = nullptr;
  tk::ComboBox* cmbAv = nullptr;
  tk::ComboBox* cmbDsp = nullptr;
  tk::ControlGroup<tk::Button> btn;
  tk::ControlGroup<tk::OptionButton> opt;
  tk::ControlGroup<tk::Label> Label;
  tk::Timer* timer1ms = nullptr;
  tk::Timer* rxTimer = nullptr;

  static MainControls Build(tk::Form* form);
};

// The pictures the lamps show until the lamp files are first read.
[[nodiscard]] QImage BuiltInLampPicture(QColor disc);

} // namespace telvaro
