#pragma once

// The television's command catalogue and the encoder that turns a command
// index into the eight cells of a frame.

#include "app/mdl_Global.h"

#include <QString>

#include <functional>
#include <optional>

namespace telvaro {

class SerialLink;

enum CommandIndex : int {
  CmdPowerOn = 0,
  CmdChannel = 30,
  CmdVolume = 40,
  CmdVolumeQuery = 41,
  CmdAvModeBase = 50,
  CmdScreenSizeBase = 60,
  CmdResend = 999,
};

// Cell i - 1 receives the i-th character of text, or nothing when text is shorter.
void SplitChars(CommandCells& cells, const QString& text);

// The eight-character text of a fixed command, none for the composed ones,
// the resend and unknown indices.
[[nodiscard]] std::optional<QString> FixedCommandText(int index);
// The eight-character prefix text of a band's channel command (bands 1-6).
[[nodiscard]] QString BandPrefixText(int band);
// The cells of any index but the resend, from the values given.
[[nodiscard]] CommandCells ComposeCommand(int index, int band, std::int16_t channel, std::int16_t volume);

class CommandSender {
public:
  CommandSender(Globals& g, SerialLink& link) : m_g(g), m_link(link) {}

  void SendCommand(int index);
  // Told after every frame, whether it was written whole or not (the port
  // did not open, a write failed).
  std::function<void(bool written)> onFrameSent;

private:
  Globals& m_g;
  SerialLink& m_link;
  // The frame the resends repeat: the last one asked for. LastCommand holds
  // what was last written, which after a frame that could not be written is
  // an earlier command, or part of one.
  CommandCells m_frame;
};

} // namespace telvaro
