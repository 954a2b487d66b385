#include "controls/ChannelVolume.h"

#include "commands/Commands.h"
#include "toolkit/Toolkit.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace telvaro {

ChannelRange BandRange(int band)
{
  switch (band) {
  case 1: return {1, 20};
  case 2: return {13, 63};
  default: return {0, 999};
  }
}

double NumericValue(const QString& text)
{
  std::string number;
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
    ++i;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
    number += static_cast<char>(text[i++].unicode());
  bool digits = false;
  bool point = false;
  for (; i < n; ++i) {
    const QChar c = text[i];
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      digits = true;
    } else if (c == QLatin1Char('.') && !point) {
      point = true;
    } else {
      break;
    }
    number += static_cast<char>(c.unicode());
  }
  if (!digits)
    return 0.0;
  // strtod reads the decimal separator of the process's locale, which the
  // application object takes from the environment (a comma in de_DE), so the
  // point is written in that form first. The text holds nothing else that a
  // locale could read differently.
  const std::string separator = std::localeconv()->decimal_point;
  if (const std::size_t at = number.find('.'); at != std::string::npos && separator != ".")
    number.replace(at, 1, separator);
  return std::strtod(number.c_str(), nullptr);
}

std::int16_t ToInt16(double value)
{
  constexpr double kMin = std::numeric_limits<std::int16_t>::min();
  constexpr double kMax = std::numeric_limits<std::int16_t>::max();
  if (std::isnan(value))
    return 0;
  // nearbyint rounds halves to even in the default rounding mode.
  const double rounded = std::nearbyint(value);
  if (rounded <= kMin)
    return std::numeric_limits<std::int16_t>::min();
  if (rounded >= kMax)
    return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(rounded);
}

ChannelVolumeEntry::ChannelVolumeEntry(Globals& g, CommandSender& sender, tk::ScrollBar* scr_ch,
                                       tk::TextBox* txt_ch, tk::ScrollBar* scr_vol, tk::TextBox* txt_vol)
    : m_g(g), m_sender(sender), m_scrCh(scr_ch), m_txtCh(txt_ch), m_scrVol(scr_vol), m_txtVol(txt_vol)
{
}

void ChannelVolumeEntry::ApplyChannel(bool send)
{
  const ChannelRange range = BandRange(m_g.Band);
  m_scrCh->setSmallChange(1);
  m_scrCh->setLargeChange(1);
  if (m_g.Channel < range.low)
    m_g.Channel = range.low;
  else if (m_g.Channel > range.high)
    m_g.Channel = range.high;
  // Raises the Change handler at once when the value moves; it finds the
  // value equal to Channel and returns.
  m_scrCh->setValue(m_g.Channel);
  m_txtCh->setText(QString::number(m_g.Channel));
  if (send)
    m_sender.SendCommand(CmdChannel);
}

void ChannelVolumeEntry::ApplyVolume(bool send)
{
  if (m_g.Volume < kVolumeMin)
    m_g.Volume = kVolumeMin;
  else if (m_g.Volume > kVolumeMax)
    m_g.Volume = kVolumeMax;
  m_scrVol->setValue(m_g.Volume);
  m_txtVol->setText(QString::number(m_g.Volume));
  if (send)
    m_sender.SendCommand(CmdVolume);
}

void ChannelVolumeEntry::OptClick(int index)
{
  m_g.Band = index + 1;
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
  scrolled(m_scrCh, m_g.Channel, &ChannelVolumeEntry::ApplyChannel);
}

void ChannelVolumeEntry::TxtChKeyDown(int keyCode, int /*shift*/)
{
  entered(m_txtCh, keyCode, m_g.Channel, &ChannelVolumeEntry::ApplyChannel);
}

void ChannelVolumeEntry::ScrVolChange()
{
  scrolled(m_scrVol, m_g.Volume, &ChannelVolumeEntry::ApplyVolume);
}

void ChannelVolumeEntry::TxtVolKeyDown(int keyCode, int /*shift*/)
{
  entered(m_txtVol, keyCode, m_g.Volume, &ChannelVolumeEntry::ApplyVolume);
}

} // namespace telvaro
