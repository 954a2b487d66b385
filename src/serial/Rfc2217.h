// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The client side of a Telnet connection (RFC 854) with binary transmission
// (RFC 856) and the COM-PORT-CONTROL option (RFC 2217), as bytes in and
// bytes out: no socket, no timer, so every exchange can be checked byte by
// byte. The connection holder sends open() first, passes every received
// chunk, however it was split, to receive() and sends its answer at once,
// and sends line data only through encode() once ready().

#include "LineSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace telvaro::serial {

namespace telnet {

enum Byte : std::uint8_t {
  SE = 240,
  NOP = 241,
  SB = 250,
  WILL = 251,
  WONT = 252,
  DO = 253,
  DONT = 254,
  IAC = 255,
};

enum Option : std::uint8_t {
  Binary = 0,
  Echo = 1,
  SuppressGoAhead = 3,
  ComPort = 44,
};

// COM-PORT-CONTROL commands as the client sends them; the server answers and
// notifies with the same number plus kServerOffset.
enum ComPortCommand : std::uint8_t {
  Signature = 0,
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// NOTIFY-LINESTATE bits that are line errors.
enum LineStateBit : std::uint8_t {
  LineOverrun = 0x02,
  LineParity = 0x04,
  LineFraming = 0x08,
  LineBreak = 0x10,
};

} // namespace telnet

class Rfc2217Client {
public:
  // What the server has reported back about the line it set.
  struct ServerLine {
    std::optional<std::uint32_t> baud;
    std::optional<std::uint8_t> dataSize;
    std::optional<std::uint8_t> parity;   // 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::optional<std::uint8_t> stopSize; // 1 one, 2 two, 3 one and a half
    std::optional<std::uint8_t> control;
    QByteArray signature;

    friend bool operator==(const ServerLine&, const ServerLine&) = default;
  };

  struct Received {
    QByteArray data;   // the line's bytes, unescaped
    QByteArray answer; // to be sent back before anything else
    // The kinds of line error reported (LineStateBit values), each once
    // however many reports named it: a server that repeats its reports
    // costs nothing per report.
    std::uint8_t lineErrors = 0;

    friend bool operator==(const Received&, const Received&) = default;
  };

  enum class ComPortState { NotAsked, Asked, Accepted, Refused };

  // The notifications (Notification values) of a set of line-error kinds,
  // in the order the local adapter reports them: break, framing, overrun,
  // parity.
  [[nodiscard]] static QList<int> lineErrorEvents(std::uint8_t kinds);

  explicit Rfc2217Client(LineSettings settings = {});

  // The first bytes on a new connection: binary both ways and the COM-PORT
  // option. The line settings follow by themselves once the server agrees.
  [[nodiscard]] QByteArray open();
  [[nodiscard]] Received receive(QByteArrayView bytes);
  // Line data for the wire: 0xFF doubled, and a carriage return followed by
  // NUL while the server has not agreed to binary input from us.
  [[nodiscard]] QByteArray encode(QByteArrayView data) const;
  // The line settings as sub-negotiations (nothing before the COM-PORT
  // option is accepted; they are sent then).
  [[nodiscard]] QByteArray setLine(const LineSettings& settings);
  // Asks the server to drop what it still holds for the device.
  [[nodiscard]] QByteArray purgeTransmit() const;

  [[nodiscard]] ComPortState comPort() const { return m_comPortState; }
  // The option is agreed and our side of binary mode is settled: line data
  // may go.
  [[nodiscard]] bool ready() const;
  // Refused the COM-PORT option: the line cannot be set up.
  [[nodiscard]] bool failed() const { return m_comPortState == ComPortState::Refused; }
  // The server has refused the COM-PORT option at least once on this
  // connection, whatever it said after.
  [[nodiscard]] bool comPortEverRefused() const { return m_comPortEverRefused; }
  [[nodiscard]] bool binaryOut() const { return m_us[telnet::Binary].enabled; }
  [[nodiscard]] bool binaryIn() const { return m_him[telnet::Binary].enabled; }
  // The server asked us to hold data until it resumes.
  [[nodiscard]] bool flowSuspended() const { return m_suspended; }
  [[nodiscard]] const ServerLine& serverLine() const { return m_serverLine; }
  // The server has confirmed all five line settings sent last (baud rate,
  // data size, parity, stop size, flow control).
  [[nodiscard]] bool lineConfirmed() const;
  // The settings the server confirmed that differ from those asked for, as
  // "19200 8E1" (what it did not confirm is taken as asked); empty when
  // they agree.
  [[nodiscard]] QString lineMismatch() const;

  // The signature we give when the server asks.
  static constexpr const char* kSignature = "Telvaro";
  // A sub-negotiation longer than this is not ours; the rest is skipped.
  static constexpr int kMaxSubnegotiation = 256;

private:
  // One side of an option: enabled, or asked for and not answered yet.
  struct OptionState {
    bool enabled = false;
    bool pending = false;
    // Refused once and not asked for since: a repeated request gets no
    // second answer (RFC 854: no acknowledgement of a mode already in).
    bool refused = false;
  };
  enum class Parse { Data, Iac, Command, Sub, SubIac, CarriageReturn };

  void onCommand(std::uint8_t verb, std::uint8_t option, Received& out);
  void onSubnegotiation(Received& out);
  void onComPortAccepted(Received& out);
  [[nodiscard]] static bool weWill(std::uint8_t option);
  [[nodiscard]] static bool weWantHim(std::uint8_t option);
  [[nodiscard]] static QByteArray command(std::uint8_t verb, std::uint8_t option);
  [[nodiscard]] static QByteArray comPortCommand(std::uint8_t command, QByteArrayView payload);

  LineSettings m_settings;
  // The settings last sent to the server; the set-up is not sent again for
  // the same settings when the server turns the option off and on.
  std::optional<LineSettings> m_lineSent;
  std::array<OptionState, 256> m_us{};
  std::array<OptionState, 256> m_him{};
  ComPortState m_comPortState = ComPortState::NotAsked;
  bool m_comPortEverRefused = false;
  bool m_suspended = false;
  ServerLine m_serverLine;
  Parse m_parse = Parse::Data;
  std::uint8_t m_verb = 0;
  QByteArray m_sub;
  bool m_subOverflow = false;
};

} // namespace telvaro::serial
