#include "commands/Commands.h"

#include "serial/SerialLink.h"

#include <array>

namespace telvaro {

namespace {

// Indices 0 to 23: the command buttons.
constexpr std::array<const char*, 24> kButtonCommands{
    "POWR1   ", "POWR0   ", "ITVD    ", "LINK    ", "CHUP    ", "CHDW    ", "ACSU1   ", "ACSU2   ",
    "IDEG    ", "ACHA    ", "MUTE1   ", "MUTE2   ", "INP10   ", "INP21   ", "INP3    ", "INP43   ",
    "INP54   ", "INP65   ", "OFTM0   ", "OFTM1   ", "OFTM2   ", "OFTM3   ", "OFTM4   ", "OFTM5   ",
};

QString zeroFilled(int value, int width)
{
  return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

void SplitChars(CommandCells& cells, const QString& text)
{
  for (qsizetype i = 0; i < static_cast<qsizetype>(cells.size()); ++i)
    cells[static_cast<std::size_t>(i)] = i < text.size() ? QString(text[i]) : QString();
}

std::optional<QString> FixedCommandText(int index)
{
  if (index >= 0 && index < static_cast<int>(kButtonCommands.size()))
    return QString::fromLatin1(kButtonCommands[static_cast<std::size_t>(index)]);
  if (index == CmdVolumeQuery)
    return QStringLiteral("VOLM??  ");
  if (index >= CmdAvModeBase && index <= CmdAvModeBase + 7)
    return QStringLiteral("AVMD%1   ").arg(index - CmdAvModeBase);
  if (index >= CmdScreenSizeBase && index <= CmdScreenSizeBase + 9)
    return QStringLiteral("WIDE%1   ").arg(index - CmdScreenSizeBase);
  return std::nullopt;
}

QString BandPrefixText(int band)
{
  switch (band) {
  case 1: return QStringLiteral("CAIR    ");
  case 2: return QStringLiteral("CATV    ");
  case 3: return QStringLiteral("CBSD    ");
  case 4:
  case 5: return QStringLiteral("CCSD    ");
  case 6: return QStringLiteral("CTBD    ");
  default: return QString();
  }
}

CommandCells ComposeCommand(int index, int band, std::int16_t channel, std::int16_t volume)
{
  CommandCells cells;
  if (index == CmdChannel) {
    SplitChars(cells, BandPrefixText(band));
    const QString digits = zeroFilled(channel, 3);
    for (std::size_t i = 0; i < 3; ++i)
      cells[4 + i] = QString(digits[static_cast<qsizetype>(i)]);
  } else if (index == CmdVolume) {
    SplitChars(cells, QStringLiteral("VOLM    "));
    const QString digits = zeroFilled(volume, 2);
    for (std::size_t i = 0; i < 2; ++i)
      cells[4 + i] = QString(digits[static_cast<qsizetype>(i)]);
  } else if (const auto text = FixedCommandText(index)) {
    SplitChars(cells, *text);
  }
  // An index outside the catalogue leaves the cells empty: a lone carriage
  // return goes out, as it always has.
  return cells;
}

void CommandSender::SendCommand(int index)
{
  if (index == CmdResend) {
    ++m_g.RetryCount;
  } else {
    m_frame = ComposeCommand(index, m_g.Band, m_g.Channel, m_g.Volume);
    m_g.RetryCount = 0;
  }
  const bool written = m_link.SendFrame(m_frame);
  if (onFrameSent)
    onFrameSent(written);
}

} // namespace telvaro
