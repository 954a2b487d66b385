// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Rfc2217.h"

#include "CommControl.h"

namespace telvaro::serial {

using namespace telnet;

namespace {

constexpr char kCr = '\r';

// SET-CONTROL values and PURGE-DATA's choice of buffer.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kPurgeServerTransmit = 2;

// Only line errors are wanted; modem lines mean nothing to a television.
constexpr std::uint8_t kLineStateMask = LineBreak | LineFraming | LineOverrun | LineParity;
constexpr std::uint8_t kModemStateMask = 0;

struct LineErrorEvent {
  std::uint8_t bit;
  int event;
};
// The order the local adapter reports them in.
constexpr std::array<LineErrorEvent, 4> kLineErrors{{
    {LineBreak, ErBreak},
    {LineFraming, ErFrame},
    {LineOverrun, ErOverrun},
    {LineParity, ErParity},
}};

std::uint8_t parityCode(char parity)
{
  switch (parity) {
  case 'O': return 2;
  case 'E': return 3;
  case 'M': return 4;
  case 'S': return 5;
  default: return 1;
  }
}

std::uint8_t stopSizeCode(int stopBits10)
{
  switch (stopBits10) {
  case 20: return 2;
  case 15: return 3;
  default: return 1;
  }
}

QByteArray oneByte(std::uint8_t value)
{
  return QByteArray(1, static_cast<char>(value));
}

char parityLetter(std::uint8_t code)
{
  switch (code) {
  case 2: return 'O';
  case 3: return 'E';
  case 4: return 'M';
  case 5: return 'S';
  default: return 'N';
  }
}

QString stopBitsText(std::uint8_t code)
{
  switch (code) {
  case 2: return QStringLiteral("2");
  case 3: return QStringLiteral("1.5");
  default: return QStringLiteral("1");
  }
}

} // namespace

QList<int> Rfc2217Client::lineErrorEvents(std::uint8_t kinds)
{
  QList<int> events;
  for (const LineErrorEvent& e : kLineErrors)
    if ((kinds & e.bit) != 0)
      events << e.event;
  return events;
}

Rfc2217Client::Rfc2217Client(LineSettings settings) : m_settings(settings)
{
}

QByteArray Rfc2217Client::command(std::uint8_t verb, std::uint8_t option)
{
  QByteArray bytes(3, '\0');
  bytes[0] = static_cast<char>(IAC);
  bytes[1] = static_cast<char>(verb);
  bytes[2] = static_cast<char>(option);
  return bytes;
}

QByteArray Rfc2217Client::comPortCommand(std::uint8_t commandNumber, QByteArrayView payload)
{
  QByteArray bytes;
  bytes += static_cast<char>(IAC);
  bytes += static_cast<char>(SB);
  bytes += static_cast<char>(ComPort);
  bytes += static_cast<char>(commandNumber);
  for (const char c : payload) {
    bytes += c;
    if (static_cast<std::uint8_t>(c) == IAC)
      bytes += c;
  }
  bytes += static_cast<char>(IAC);
  bytes += static_cast<char>(SE);
  return bytes;
}

bool Rfc2217Client::weWill(std::uint8_t option)
{
  return option == Binary || option == SuppressGoAhead || option == ComPort;
}

bool Rfc2217Client::weWantHim(std::uint8_t option)
{
  // Not Echo: the server would send our own commands back as if the
  // television had answered them.
  return option == Binary || option == SuppressGoAhead;
}

QByteArray Rfc2217Client::open()
{
  QByteArray bytes;
  const auto ask = [&](std::array<OptionState, 256>& side, std::uint8_t verb, std::uint8_t option) {
    if (side[option].enabled || side[option].pending)
      return;
    side[option].pending = true;
    bytes += command(verb, option);
  };
  ask(m_us, WILL, Binary);
  ask(m_him, DO, Binary);
  ask(m_us, WILL, ComPort);
  if (m_comPortState == ComPortState::NotAsked)
    m_comPortState = ComPortState::Asked;
  return bytes;
}

bool Rfc2217Client::ready() const
{
  return m_comPortState == ComPortState::Accepted && !m_us[Binary].pending;
}

Rfc2217Client::Received Rfc2217Client::receive(QByteArrayView bytes)
{
  Received out;
  // Line data is never longer than what came in; runs of it between the
  // bytes that need a look are taken whole, not byte by byte.
  out.data.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (m_parse == Parse::CarriageReturn) {
      // Outside binary mode a bare carriage return travels as CR NUL.
      m_parse = Parse::Data;
      if (b == 0)
        continue;
    }
    if (m_parse == Parse::Data && b != IAC && b != kCr) {
      qsizetype end = i + 1;
      while (end < bytes.size() && static_cast<std::uint8_t>(bytes[end]) != IAC && bytes[end] != kCr)
        ++end;
      out.data.append(bytes.sliced(i, end - i));
      i = end - 1;
      continue;
    }
    switch (m_parse) {
    case Parse::CarriageReturn:
    case Parse::Data:
      if (b == IAC) {
        m_parse = Parse::Iac;
      } else {
        out.data += static_cast<char>(b);
        if (b == kCr && !binaryIn())
          m_parse = Parse::CarriageReturn;
      }
      break;
    case Parse::Iac:
      if (b == IAC) {
        out.data += static_cast<char>(b);
        m_parse = Parse::Data;
      } else if (b >= WILL) {
        m_verb = b;
        m_parse = Parse::Command;
      } else if (b == SB) {
        m_sub.clear();
        m_subOverflow = false;
        m_parse = Parse::Sub;
      } else {
        // NOP, data mark, go-ahead, are-you-there and the editing commands
        // mean nothing on a serial line.
        m_parse = Parse::Data;
      }
      break;
    case Parse::Command:
      m_parse = Parse::Data;
      onCommand(m_verb, b, out);
      break;
    case Parse::Sub:
      if (b == IAC) {
        m_parse = Parse::SubIac;
      } else if (m_sub.size() < kMaxSubnegotiation) {
        m_sub += static_cast<char>(b);
      } else {
        m_subOverflow = true;
      }
      break;
    case Parse::SubIac:
      if (b == IAC) {
        if (m_sub.size() < kMaxSubnegotiation)
          m_sub += static_cast<char>(b);
        else
          m_subOverflow = true;
        m_parse = Parse::Sub;
      } else if (b == SE) {
        m_parse = Parse::Data;
        if (!m_subOverflow)
          onSubnegotiation(out);
      } else {
        // A sub-negotiation cut short by another command: drop it and read
        // the command.
        m_parse = Parse::Iac;
        --i;
      }
      break;
    }
  }
  return out;
}

void Rfc2217Client::onCommand(std::uint8_t verb, std::uint8_t option, Received& out)
{
  // Answers only change of state, never a confirmation, so that two sides
  // cannot loop (RFC 854's rules for option negotiation).
  OptionState& us = m_us[option];
  OptionState& him = m_him[option];
  // A refusal is given once: the same request again, before the server has
  // withdrawn it, is no change of state and gets no answer.
  switch (verb) {
  case WILL:
    if (him.enabled)
      break;
    if (weWantHim(option)) {
      him.enabled = true;
      if (!him.pending)
        out.answer += command(DO, option);
    } else if (!him.refused) {
      him.refused = true;
      out.answer += command(DONT, option);
    }
    him.pending = false;
    break;
  case WONT:
    him.refused = false;
    if (him.enabled) {
      him.enabled = false;
      out.answer += command(DONT, option);
    }
    him.pending = false;
    break;
  case DO:
    if (us.enabled)
      break;
    if (weWill(option)) {
      us.enabled = true;
      if (!us.pending)
        out.answer += command(WILL, option);
      us.pending = false;
      if (option == ComPort)
        onComPortAccepted(out);
    } else if (!us.refused) {
      us.refused = true;
      out.answer += command(WONT, option);
    }
    break;
  case DONT:
    us.refused = false;
    if (us.enabled) {
      us.enabled = false;
      out.answer += command(WONT, option);
    }
    us.pending = false;
    if (option == ComPort) {
      m_comPortState = ComPortState::Refused;
      m_comPortEverRefused = true;
    }
    break;
  default: break;
  }
}

void Rfc2217Client::onComPortAccepted(Received& out)
{
  m_comPortState = ComPortState::Accepted;
  // Once per settings: a server that turns the option off and on again
  // would otherwise get the whole set-up for every turn.
  if (m_lineSent == m_settings)
    return;
  out.answer += setLine(m_settings);
  out.answer += comPortCommand(SetLineStateMask, oneByte(kLineStateMask));
  out.answer += comPortCommand(SetModemStateMask, oneByte(kModemStateMask));
}

void Rfc2217Client::onSubnegotiation(Received& out)
{
  if (m_sub.size() < 2 || static_cast<std::uint8_t>(m_sub[0]) != ComPort)
    return;
  const auto commandNumber = static_cast<std::uint8_t>(m_sub[1]);
  const QByteArray payload = m_sub.mid(2);
  const auto first = [&]() -> std::optional<std::uint8_t> {
    if (payload.isEmpty())
      return std::nullopt;
    return static_cast<std::uint8_t>(payload[0]);
  };
  switch (commandNumber) {
  case kServerOffset + Signature:
    // Without text it asks for ours; with text it is the server's.
    if (payload.isEmpty())
      out.answer += comPortCommand(Signature, kSignature);
    else
      m_serverLine.signature = payload;
    break;
  case kServerOffset + SetBaudRate:
    if (payload.size() == 4) {
      std::uint32_t baud = 0;
      for (const char c : payload)
        baud = (baud << 8) | static_cast<std::uint8_t>(c);
      m_serverLine.baud = baud;
    }
    break;
  case kServerOffset + SetDataSize: m_serverLine.dataSize = first(); break;
  case kServerOffset + SetParity: m_serverLine.parity = first(); break;
  case kServerOffset + SetStopSize: m_serverLine.stopSize = first(); break;
  case kServerOffset + SetControl: m_serverLine.control = first(); break;
  case kServerOffset + NotifyLineState:
    if (const auto state = first())
      out.lineErrors |= *state & kLineStateMask;
    break;
  case kServerOffset + FlowControlSuspend: m_suspended = true; break;
  case kServerOffset + FlowControlResume: m_suspended = false; break;
  default:
    // Modem state, the masks' and the purge's confirmations.
    break;
  }
}

QByteArray Rfc2217Client::encode(QByteArrayView data) const
{
  QByteArray bytes;
  bytes.reserve(data.size());
  for (const char c : data) {
    bytes += c;
    if (static_cast<std::uint8_t>(c) == IAC)
      bytes += c;
    else if (c == kCr && !binaryOut())
      bytes += '\0';
  }
  return bytes;
}

QByteArray Rfc2217Client::setLine(const LineSettings& settings)
{
  m_settings = settings;
  if (m_comPortState != ComPortState::Accepted)
    return {};
  const auto baud = static_cast<std::uint32_t>(settings.baud);
  QByteArray baudBytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    baudBytes[i] = static_cast<char>((baud >> (8 * (3 - i))) & 0xFF);
  // The confirmations that count are those of what is sent now.
  const QByteArray signature = m_serverLine.signature;
  m_serverLine = ServerLine{};
  m_serverLine.signature = signature;
  m_lineSent = settings;
  QByteArray bytes;
  bytes += comPortCommand(SetBaudRate, baudBytes);
  bytes += comPortCommand(SetDataSize, oneByte(static_cast<std::uint8_t>(settings.dataBits)));
  bytes += comPortCommand(SetParity, oneByte(parityCode(settings.parity)));
  bytes += comPortCommand(SetStopSize, oneByte(stopSizeCode(settings.stopBits10)));
  bytes += comPortCommand(SetControl, oneByte(kNoFlowControl));
  return bytes;
}

bool Rfc2217Client::lineConfirmed() const
{
  const ServerLine& l = m_serverLine;
  return l.baud && l.dataSize && l.parity && l.stopSize && l.control;
}

QString Rfc2217Client::lineMismatch() const
{
  const ServerLine& l = m_serverLine;
  const auto baud = static_cast<std::uint32_t>(m_settings.baud);
  const auto dataSize = static_cast<std::uint8_t>(m_settings.dataBits);
  const std::uint8_t parity = parityCode(m_settings.parity);
  const std::uint8_t stopSize = stopSizeCode(m_settings.stopBits10);
  // Flow control is not compared: the television's line has none either way
  // that the link could notice, and servers answer it in their own terms.
  if (l.baud.value_or(baud) == baud && l.dataSize.value_or(dataSize) == dataSize &&
      l.parity.value_or(parity) == parity && l.stopSize.value_or(stopSize) == stopSize)
    return {};
  return QStringLiteral("%1 %2%3%4")
      .arg(l.baud.value_or(baud))
      .arg(l.dataSize.value_or(dataSize))
      .arg(QLatin1Char(parityLetter(l.parity.value_or(parity))))
      .arg(stopBitsText(l.stopSize.value_or(stopSize)));
}

QByteArray Rfc2217Client::purgeTransmit() const
{
  if (m_comPortState != ComPortState::Accepted)
    return {};
  return comPortCommand(PurgeData, oneByte(kPurgeServerTransmit));
}

} // namespace telvaro::serial
