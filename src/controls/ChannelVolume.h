// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Band options, channel and volume entry: every value the operator sets is
// clamped, shown in both its scroll bar and its entry box, and sent at once.
// Owns Band, Channel and Volume.

#include "Catalogue.h"
#include "CommandSender.h"
#include "Numbers.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace telvaro::tk {
class ScrollBar;
class TextBox;
} // namespace telvaro::tk

namespace telvaro {

inline constexpr int kEnterKey = 13;

class ChannelVolumeEntry : public QObject {
  Q_OBJECT
public:
  ChannelVolumeEntry(tk::ScrollBar* scr_ch, tk::TextBox* txt_ch, tk::ScrollBar* scr_vol, tk::TextBox* txt_vol);

  [[nodiscard]] std::int32_t Band() const { return m_tuning.Band; }
  [[nodiscard]] std::int16_t Channel() const { return m_tuning.Channel; }
  [[nodiscard]] std::int16_t Volume() const { return m_tuning.Volume; }
  // What the commands that carry a band, channel or volume read.
  [[nodiscard]] const Tuning& tuning() const { return m_tuning; }
  void SetStartingValues() { m_tuning = Tuning{}; }
  // Start the entry with these values, as after earlier settings (tests,
  // and a window restored from a session): nothing is clamped, shown or
  // sent; the bars and boxes keep what they show.
  void RestoreTuning(const Tuning& tuning) { m_tuning = tuning; }

  void ApplyChannel(bool send);
  void ApplyVolume(bool send);
  // The set's answer to the volume read-back: shown, not sent.
  void ShowReadBackVolume(std::int16_t volume);

  // Event handlers.
  void OptClick(int index);
  void ScrChChange();
  void TxtChKeyDown(int keyCode, int shift);
  void ScrVolChange();
  void TxtVolKeyDown(int keyCode, int shift);

signals:
  // A command index to send now.
  void CommandRequested(int index);

private:
  using Apply = void (ChannelVolumeEntry::*)(bool send);
  void scrolled(const tk::ScrollBar* bar, std::int16_t& value, Apply apply);
  void entered(const tk::TextBox* box, int keyCode, std::int16_t& value, Apply apply);

  tk::ScrollBar* m_scrCh = nullptr;
  tk::TextBox* m_txtCh = nullptr;
  tk::ScrollBar* m_scrVol = nullptr;
  tk::TextBox* m_txtVol = nullptr;
  Tuning m_tuning;
};

} // namespace telvaro
