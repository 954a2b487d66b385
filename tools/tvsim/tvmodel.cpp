// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tvmodel.h"

#include <algorithm>
#include <string_view>

namespace tvsim {
namespace {

// Turns eight-character command frames into replies and into changes of a simulated television's
// state. parseCommand() finds the frame's row in a table of patterns and yields a command with its
// number and band. TvModel::handle() refuses what does not parse or is not allowed in standby,
// answers the volume query itself and passes the rest to apply(), which sends channel changes
// through tune(). A refused frame returns before apply(), so it leaves state_ as it was. Reply,
// kind and log text travel back together in one Response.
struct Pattern {
  std::string_view text; // '#' stands for one decimal digit
  CommandId id;
  int value = 0;    // patterns without digits
  int maxValue = 0; // patterns with digits
  Band band = Band::TerrestrialDigital;
};

// The padding spaces are part of each pattern. '?' has no special meaning, so the volume query
// matches literal question marks and cannot collide with the row that sets the volume. A row with
// '#' needs a maxValue, or it would accept nothing but zero.
constexpr Pattern kPatterns[] = {
    {.text = "POWR1   ", .id = CommandId::PowerOn},
    {.text = "POWR0   ", .id = CommandId::PowerOff},
    {.text = "ITVD    ", .id = CommandId::InputTv},
    {.text = "LINK    ", .id = CommandId::InputILink},
    {.text = "INP10   ", .id = CommandId::InputExternal, .value = 1},
    {.text = "INP21   ", .id = CommandId::InputExternal, .value = 2},
    {.text = "INP3    ", .id = CommandId::InputExternal, .value = 3},
    {.text = "INP43   ", .id = CommandId::InputExternal, .value = 4},
    {.text = "INP54   ", .id = CommandId::InputExternal, .value = 5},
    {.text = "INP65   ", .id = CommandId::InputExternal, .value = 6},
    {.text = "CHUP    ", .id = CommandId::ChannelUp},
    {.text = "CHDW    ", .id = CommandId::ChannelDown},
    {.text = "ACSU1   ", .id = CommandId::SurroundOn},
    {.text = "ACSU2   ", .id = CommandId::SurroundOff},
    {.text = "IDEG    ", .id = CommandId::BroadcastSwitch},
    {.text = "ACHA    ", .id = CommandId::AudioSwitch},
    {.text = "MUTE1   ", .id = CommandId::MuteOn},
    {.text = "MUTE2   ", .id = CommandId::MuteOff},
    {.text = "VOLM??  ", .id = CommandId::VolumeQuery},
    {.text = "VOLM##  ", .id = CommandId::SetVolume, .maxValue = kMaxVolume},
    {.text = "OFTM#   ", .id = CommandId::SetSleepTimer, .maxValue = 5},
    {.text = "AVMD#   ", .id = CommandId::SetAvMode, .maxValue = 7},
    {.text = "WIDE#   ", .id = CommandId::SetScreenSize, .maxValue = 9},
    {.text = "CAIR### ", .id = CommandId::SelectChannel, .maxValue = 999, .band = Band::TerrestrialAnalogue},
    {.text = "CATV### ", .id = CommandId::SelectChannel, .maxValue = 999, .band = Band::Cable},
    {.text = "CBSD### ", .id = CommandId::SelectChannel, .maxValue = 999, .band = Band::BsDigital},
    {.text = "CCSD### ", .id = CommandId::SelectChannel, .maxValue = 999, .band = Band::CsDigital},
    {.text = "CTBD### ", .id = CommandId::SelectChannel, .maxValue = 999, .band = Band::TerrestrialDigital},
};

// Returns the value of the pattern's digits, or nullopt when the frame does not fit.
std::optional<int> match(QByteArrayView frame, std::string_view pattern)
{
  // Equal lengths are what make indexing the frame by the pattern's positions valid below.
  if (frame.size() != static_cast<qsizetype>(pattern.size()))
    return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = frame[static_cast<qsizetype>(i)];
    if (pattern[i] == '#') {
      if (c < '0' || c > '9')
        return std::nullopt;
      // Digits accumulate from the left: "CATV042 " goes through 0 and 4 to 42.
      value = value * 10 + (c - '0');
    } else if (c != pattern[i]) {
      return std::nullopt;
    }
  }
  return value;
}

QString bandName(Band band)
{
  switch (band) {
  case Band::TerrestrialAnalogue: return QStringLiteral("terrestrial analogue");
  case Band::Cable: return QStringLiteral("cable");
  case Band::BsDigital: return QStringLiteral("BS digital");
  case Band::CsDigital: return QStringLiteral("CS digital");
  case Band::TerrestrialDigital: return QStringLiteral("terrestrial digital");
  }
  return {};
}

QString inputName(Input input)
{
  switch (input) {
  case Input::Tv: return QStringLiteral("TV");
  case Input::ILink: return QStringLiteral("i.LINK");
  case Input::External1:
  case Input::External2:
  case Input::External3:
  case Input::External4:
  case Input::External5:
  case Input::External6:
    // Relies on the external inputs having consecutive values: External4 lies 3 above External1
    // and gives "4".
    return QStringLiteral("%1").arg(static_cast<int>(input) - static_cast<int>(Input::External1) + 1);
  }
  return {};
}

QString audioName(AudioChannel audio)
{
  switch (audio) {
  case AudioChannel::Main: return QStringLiteral("main");
  case AudioChannel::Sub: return QStringLiteral("sub");
  case AudioChannel::MainAndSub: return QStringLiteral("main+sub");
  }
  return {};
}

QString sleepTimerText(SleepTimer timer)
{
  if (timer == SleepTimer::Off)
    return QStringLiteral("off");
  // The timer's value counts half hours: 3 makes 90 minutes, shown as "1:30"; the padding turns 60
  // minutes into "1:00" rather than "1:0".
  const int minutes = 30 * static_cast<int>(timer);
  return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString onOff(bool on)
{
  return on ? QStringLiteral("on") : QStringLiteral("off");
}

Response makeResponse(QByteArrayView frame, QByteArray reply, ReplyKind kind, QString change)
{
  // The change text has been moved into the response, so the log line must read it from there and
  // no longer from the parameter.
  Response response{std::move(reply), kind, std::move(change), {}};
  response.logLine = describeFrame(frame) + QStringLiteral(" -> ") + response.change;
  return response;
}

// The reason goes to the log only; the client gets a bare ERR whatever went wrong.
Response refuse(QByteArrayView frame, const QString& reason)
{
  return makeResponse(frame, QByteArrayLiteral("ERR"), ReplyKind::Error, QStringLiteral("ERR: ") + reason);
}

} // namespace

std::optional<Command> parseCommand(QByteArrayView frame)
{
  for (const Pattern& pattern : kPatterns) {
    const std::optional<int> digits = match(frame, pattern.text);
    if (!digits)
      continue;
    // A pattern without digits matches with 0, which says nothing, so its number comes from the
    // row: "INP43   " gives input 4.
    const bool numbered = pattern.text.find('#') != std::string_view::npos;
    // Fitting the pattern is not enough: "OFTM7   " matches, but 7 exceeds the limit of 5. It ends
    // as nullopt, just like a frame that no row fits. The setters in apply() rely on this check
    // and do not test the range again.
    if (numbered && *digits > pattern.maxValue)
      return std::nullopt;
    return Command{pattern.id, numbered ? *digits : pattern.value, pattern.band};
  }
  return std::nullopt;
}

QString describeFrame(QByteArrayView bytes, qsizetype totalLength)
{
  constexpr qsizetype kShown = 32;
  // A negative length means that bytes is the whole frame. A caller that kept only part of a long
  // line passes the real length, which the suffix then reports.
  if (totalLength < 0)
    totalLength = bytes.size();
  if (totalLength == 0)
    return QStringLiteral("(empty)");
  QString text;
  for (qsizetype i = 0; i < std::min(bytes.size(), kShown); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
    // would print as wrong hex.
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped too, as \x5c, so that a logged \x0d can only stand for the byte
    // itself. Escaping control bytes also keeps each command on one log line.
    if (c >= 0x20 && c < 0x7f && c != '\\')
      text += QLatin1Char(static_cast<char>(c));
    else
      text += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
  }
  if (totalLength > kShown)
    text += QStringLiteral("... (%1 bytes)").arg(totalLength);
  return text;
}

Response TvModel::handle(QByteArrayView frame)
{
  const std::optional<Command> command = parseCommand(frame);
  if (!command) {
    return refuse(frame, frame.size() == kFrameLength ? QStringLiteral("unknown command")
                                                      : QStringLiteral("not 8 characters (%1)").arg(frame.size()));
  }
  const bool isPowerCommand = command->id == CommandId::PowerOn || command->id == CommandId::PowerOff;
  // In standby even the volume query gets ERR. Both power commands must pass, or the set could
  // never be switched on; a second power off is answered OK.
  if (state_.power == Power::Standby && !isPowerCommand)
    return refuse(frame, QStringLiteral("in standby"));

  // The value goes out as plain decimal without padding, so volume 5 is the single byte "5".
  if (command->id == CommandId::VolumeQuery) {
    return makeResponse(frame, QByteArray::number(state_.volume), ReplyKind::Value,
                        QStringLiteral("volume is %1").arg(state_.volume));
  }

  // The copy lets the log tell a command that had no effect, such as setting the volume it already
  // has. The client gets OK either way.
  const TvState before = state_;
  QString change = apply(*command);
  if (state_ == before)
    change += QStringLiteral(" (unchanged)");
  return makeResponse(frame, QByteArrayLiteral("OK"), ReplyKind::Ok, change);
}

// Changes the state and describes the new state. Texts are built from state_ after
// the change so that the log can never claim something the model did not do.
QString TvModel::apply(const Command& command)
{
  switch (command.id) {
  case CommandId::PowerOn: state_.power = Power::On; return QStringLiteral("power on");
  case CommandId::PowerOff: state_.power = Power::Standby; return QStringLiteral("standby");
  case CommandId::InputTv: state_.input = Input::Tv; return QStringLiteral("input ") + inputName(state_.input);
  case CommandId::InputILink: state_.input = Input::ILink; return QStringLiteral("input ") + inputName(state_.input);
  case CommandId::InputExternal:
    // The table supplies 1 to 6, so 1 lands on External1 itself; as in inputName(), the
    // enumerators must be consecutive.
    state_.input = static_cast<Input>(static_cast<int>(Input::External1) + command.value - 1);
    return QStringLiteral("input ") + inputName(state_.input);
  case CommandId::ChannelUp: return tune(state_.band, (state_.channel() + 1) % kChannelCount);
  // Adding kChannelCount first keeps the left side from going negative, since % would then give a
  // negative remainder. Stepping down from channel 0 thus wraps to kChannelCount - 1.
  case CommandId::ChannelDown: return tune(state_.band, (state_.channel() + kChannelCount - 1) % kChannelCount);
  case CommandId::SelectChannel: return tune(command.band, command.value);
  case CommandId::BroadcastSwitch: {
    // Steps to the next band, from the last back to the first, and returns to the channel last
    // stored for that band.
    const auto next = static_cast<Band>((static_cast<std::size_t>(state_.band) + 1) % kBandCount);
    return tune(next, state_.channelPerBand[static_cast<std::size_t>(next)]);
  }
  case CommandId::SurroundOn:
  case CommandId::SurroundOff:
    state_.surround = command.id == CommandId::SurroundOn;
    return QStringLiteral("surround ") + onOff(state_.surround);
  case CommandId::AudioSwitch:
    // Cycles through the three values in their numeric order; 2 goes back to 0. A further audio
    // mode would need this count raised.
    state_.audio = static_cast<AudioChannel>((static_cast<int>(state_.audio) + 1) % 3);
    return QStringLiteral("audio ") + audioName(state_.audio);
  case CommandId::MuteOn:
  case CommandId::MuteOff:
    state_.muted = command.id == CommandId::MuteOn;
    return QStringLiteral("mute ") + onOff(state_.muted);
  case CommandId::SetSleepTimer:
    state_.sleepTimer = static_cast<SleepTimer>(command.value);
    return QStringLiteral("sleep timer ") + sleepTimerText(state_.sleepTimer);
  case CommandId::SetVolume: state_.volume = command.value; return QStringLiteral("volume %1").arg(state_.volume);
  case CommandId::SetAvMode: state_.avMode = command.value; return QStringLiteral("AV mode %1").arg(state_.avMode);
  case CommandId::SetScreenSize:
    state_.screenSize = command.value;
    return QStringLiteral("screen size %1").arg(state_.screenSize);
  case CommandId::VolumeQuery: break; // answered in handle(): it changes nothing
  }
  return {};
}

// Any channel command brings the tuner to the screen, as the remote's channel keys do.
QString TvModel::tune(Band band, int channel)
{
  // Has to be read before the next line overwrites the input, or the log could not mention the
  // switch to TV.
  const bool inputChanged = state_.input != Input::Tv;
  state_.input = Input::Tv;
  state_.band = band;
  // Only this band's entry changes; the others keep their channels for a later BroadcastSwitch.
  state_.channelPerBand[static_cast<std::size_t>(band)] = channel;
  QString text = QStringLiteral("channel %1 %2").arg(bandName(band)).arg(channel, 3, 10, QLatin1Char('0'));
  if (inputChanged)
    text += QStringLiteral(", input TV");
  return text;
}

} // namespace tvsim
