// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace tvsim {

// Every command on the line is exactly this many characters before its CR.
inline constexpr qsizetype kFrameLength = 8;
inline constexpr int kMaxVolume = 60;
inline constexpr int kChannelCount = 1000; // channel numbers have three digits

enum class Power { Standby, On };

enum class Input { Tv, ILink, External1, External2, External3, External4, External5, External6 };

// Enum order is also the order in which broadcast switching steps through the bands.
enum class Band { TerrestrialAnalogue, Cable, BsDigital, CsDigital, TerrestrialDigital };
inline constexpr std::size_t kBandCount = 5;

enum class AudioChannel { Main, Sub, MainAndSub };

enum class SleepTimer { Off, Min30, Min60, Min90, Min120, Min150 };

struct TvState {
  Power power = Power::Standby;
  Input input = Input::Tv;
  Band band = Band::TerrestrialDigital;
  // Like a real set, each band remembers the channel it was last on.
  std::array<int, kBandCount> channelPerBand{1, 1, 1, 1, 1};
  int volume = 20;
  bool muted = false;
  bool surround = false;
  AudioChannel audio = AudioChannel::Main;
  SleepTimer sleepTimer = SleepTimer::Off;
  int avMode = 1;
  int screenSize = 1;

  int channel() const { return channelPerBand[static_cast<std::size_t>(band)]; }
  bool operator==(const TvState&) const = default;
};

enum class CommandId {
  PowerOn,
  PowerOff,
  InputTv,
  InputILink,
  InputExternal,
  ChannelUp,
  ChannelDown,
  SelectChannel,
  SurroundOn,
  SurroundOff,
  BroadcastSwitch,
  AudioSwitch,
  MuteOn,
  MuteOff,
  SetSleepTimer,
  VolumeQuery,
  SetVolume,
  SetAvMode,
  SetScreenSize,
};

struct Command {
  CommandId id = CommandId::PowerOn;
  int value = 0;                        // input number, channel, volume, timer step or mode
  Band band = Band::TerrestrialDigital; // SelectChannel only
};

// Recognises one frame (the bytes before its CR); nullopt for anything the set does not know.
std::optional<Command> parseCommand(QByteArrayView frame);

enum class ReplyKind { Ok, Error, Value };

struct Response {
  QByteArray reply; // without the CR
  ReplyKind kind = ReplyKind::Error;
  QString change;  // e.g. "mute on", or why the command was refused
  QString logLine; // e.g. "MUTE1    -> mute on"
};

// The frame as bounded, printable text for the log. totalLength counts bytes that
// were received but not kept; by default it is the size of bytes.
QString describeFrame(QByteArrayView bytes, qsizetype totalLength = -1);

// The television's side of the protocol: no I/O, no timing, no faults.
class TvModel {
public:
  Response handle(QByteArrayView frame);
  const TvState& state() const { return state_; }

private:
  QString apply(const Command& command);
  QString tune(Band band, int channel);

  TvState state_;
};

} // namespace tvsim
