#pragma once

// Shared declarations: the event bits, the link states and the variables that
// the window's parts share for the whole run.

#include <QString>

#include <array>
#include <cstdint>

namespace telvaro {

// Pending events, in the order of their bit values. The link step handles
// them in its own priority order.
enum EventBit : std::uint32_t {
  EvSendDone = 2,
  EvReplyOk = 4,
  EvReplyNg = 8,
  EvReplyTimeout = 16,
  EvPortReady = 32,
  EvPortFailed = 64,
  EvQueryVolume = 128,
};

// A set of event bits: adding a bit that is already set changes nothing.
class EventBitSet {
public:
  void set(EventBit bit) { m_bits |= bit; }
  void clear(EventBit bit) { m_bits &= ~static_cast<std::uint32_t>(bit); }
  [[nodiscard]] bool has(EventBit bit) const { return (m_bits & bit) != 0; }
  [[nodiscard]] bool none() const { return m_bits == 0; }
  [[nodiscard]] std::uint32_t value() const { return m_bits; }
  void reset() { m_bits = 0; }

private:
  std::uint32_t m_bits = 0;
};

enum LinkStateValue : std::int32_t {
  StateStopped = 1,
  StateRunning = 2,
  StateAwaiting = 3,
  StateFault = 4,
};

// Eight one-character cells of a command frame.
using CommandCells = std::array<QString, 8>;

struct Globals {
  std::int16_t Channel = 1;
  LinkStateValue LinkState = StateStopped;
  std::int16_t Volume = 0;
  bool StepBusy = false;
  std::int32_t QueryMode = 0;
  EventBitSet EventBits;
  std::int32_t Band = 0;
  std::uint8_t RetryCount = 0;
  bool TxActive = false;
  bool RxActive = false;
  QString LastReply;
  QString RxBuffer;
  CommandCells LastCommand;

  // The starting values, in the order the startup gives them.
  void SetStartingValues()
  {
    Channel = 1;
    LinkState = StateStopped;
    Volume = 0;
    StepBusy = false;
    QueryMode = 0;
    EventBits.reset();
    Band = 0;
    RetryCount = 0;
    TxActive = false;
    RxActive = false;
    LastReply.clear();
    RxBuffer.clear();
  }
};

} // namespace telvaro
