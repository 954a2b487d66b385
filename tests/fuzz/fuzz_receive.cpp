// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The receive path: arbitrary bytes, cut into arbitrary chunks and reads,
// delivered as notifications of the serial control, with line errors and
// other notification numbers mixed in.
//
// Input layout, repeated until the data runs out: one control byte, then for
// a reception the chunk itself.
//   control >= 0xF0  a notification without data: kOtherEvents[control & 15]
//   control == 0xEF  a frame is written (so a negative reply counts again)
//   otherwise        a reception of (control & 63) bytes, read back in pieces
//                    of kPieceSizes[control >> 6] characters (0 = all at once)
//
// Checked after every notification: the unfinished reply stays within its
// limit and is exactly what a separate model of the receive rules expects; a
// completed reply sets the bit and the payload that an independent
// reimplementation of the classification gives; LastReply never holds a
// carriage return; a line error shows its message code and changes nothing.

#include "CommControl.h"
#include "LinkEngine.h"
#include "ReplyTimer.h"
#include "SerialEvents.h"
#include "SerialLink.h"
#include "Toolkit.h"
#include "WarningDialogs.h"
#include "support/FakeCommControl.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct OtherEvent {
  int number;
  std::optional<int> messageCode; // empty: no dialog
  bool sendDone = false;
};

constexpr std::array<OtherEvent, 16> kOtherEvents{{
    {telvaro::serial::NotifySend, std::nullopt, true},
    {telvaro::serial::NotifyCts, std::nullopt},
    {telvaro::serial::NotifyDsr, std::nullopt},
    {telvaro::serial::NotifyCd, std::nullopt},
    {telvaro::serial::NotifyRing, std::nullopt},
    {telvaro::serial::NotifyEof, std::nullopt},
    {telvaro::serial::ErBreak, 2},
    {telvaro::serial::ErCtsTimeout, 3},
    {telvaro::serial::ErDsrTimeout, 4},
    {telvaro::serial::ErFrame, 5},
    {1005, 12},
    {telvaro::serial::ErOverrun, 6},
    {telvaro::serial::ErParity, 9},
    {telvaro::serial::ErTxFull, 10},
    {telvaro::serial::ErDcb, 11},
    {4242, 12},
}};

constexpr std::array<int, 4> kPieceSizes{0, 1, 3, 0};

// Stands for a reception of 47 bytes read whole, which 0x2F gives as well.
constexpr std::uint8_t kFrameControl = 0xEF;

constexpr auto kLimit = static_cast<std::size_t>(telvaro::kReplyBufferLimit);

class Recorder : public telvaro::errors::ErrorReporter {
public:
  std::vector<telvaro::errors::MessageCode> codes;
  void ShowCommError(telvaro::errors::MessageCode code) override { codes.push_back(code); }
};

// The classification rules, written out again over bytes.
struct Expected {
  bool positive = false;
  std::string payload;
};

bool endsWith(const std::string& s, const std::string& tail)
{
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool plainDecimal(const std::string& s)
{
  const char* blanks = " \t";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos)
    return false;
  std::string core = s.substr(first, s.find_last_not_of(blanks) - first + 1);
  if (core[0] == '+' || core[0] == '-')
    core.erase(0, 1);
  if (core.empty() || core.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  return std::count(core.begin(), core.end(), '.') <= 1 && core.find_first_of("0123456789") != std::string::npos;
}

Expected classify(std::string s)
{
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  if (s == "OK")
    return {true, s};
  if (s == "ERR")
    return {false, s};
  if (endsWith(s, "OK"))
    return {true, s.substr(0, s.size() - 2)};
  if (endsWith(s, "ERR"))
    return {false, s.substr(0, s.size() - 3)};
  return {plainDecimal(s), s};
}

QString latin1(const std::string& s)
{
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

[[noreturn]] void fail(const char* what)
{
  std::fprintf(stderr, "fuzz_receive: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what)
{
  if (!ok)
    fail(what);
}

// A program folder with readable lamp files, as installed: a missing file
// costs the image reader a probe for every format it knows, and the fuzzer
// would spend most of its time there.
QString lampFolder()
{
  static QTemporaryDir dir;
  QDir(dir.path()).mkdir(QStringLiteral("pic"));
  QImage lamp(23, 23, QImage::Format_RGB888);
  lamp.fill(Qt::gray);
  for (const char* name : {"lamp_blue_on", "lamp_blue_off", "lamp_red_on", "lamp_red_off"})
    lamp.save(dir.filePath(QStringLiteral("pic/%1.bmp").arg(QLatin1String(name))));
  return dir.path();
}

struct Rig {
  FakeCommControl comm;
  Recorder recorder;
  telvaro::EventBitSet bits; // what the notifications raised
  telvaro::tk::Form window;
  telvaro::tk::TextBox* txtSendMsg = new telvaro::tk::TextBox(&window, QStringLiteral("txtSendMsg"), window.repaints());
  telvaro::tk::TextBox* txtRcvMsg = new telvaro::tk::TextBox(&window, QStringLiteral("txtRcvMsg"), window.repaints());
  telvaro::tk::PictureBox* picBlue = new telvaro::tk::PictureBox(&window, QStringLiteral("PicBlue"));
  telvaro::tk::PictureBox* picRed = new telvaro::tk::PictureBox(&window, QStringLiteral("PicRed"));
  // No event loop runs: the reply timer never expires.
  telvaro::SteadyReplyTimer timer{std::chrono::milliseconds(telvaro::kReplyTimeoutMs)};
  telvaro::LinkEngine engine{comm, timer};
  telvaro::SerialLink link{comm, engine, lampFolder()};
  telvaro::SerialEvents events{engine, recorder};

  Rig()
  {
    QObject::connect(&engine, &telvaro::LinkEngine::cellsWritten, txtSendMsg, &telvaro::tk::TextBox::setText);
    QObject::connect(&events, &telvaro::SerialEvents::ReplyShown, txtRcvMsg, &telvaro::tk::TextBox::setText);
    QObject::connect(&link, &telvaro::SerialLink::LampPicture, [this](telvaro::Lamp lamp, const QString& path) {
      (void)(lamp == telvaro::Lamp::Transmit ? picBlue : picRed)->loadPicture(path);
    });
    QObject::connect(&events, &telvaro::SerialEvents::EventRaised, [this](telvaro::EventBit bit) { bits.set(bit); });
  }

  // As after startup; the widgets are built once, which keeps runs fast.
  void reset()
  {
    bits.reset();
    link.SetStartingValues();
    events.SetStartingValues();
    txtRcvMsg->clear();
    recorder.codes.clear();
    comm.pending.clear();
    comm.written.clear();
    comm.writes.clear();
    comm.usablePorts = {1};
    (void)comm.setPortOpen(true);
    // A frame ahead of each run, so its first negative reply counts.
    (void)link.SendFrame(telvaro::CommandCells{});
  }
};

Rig* rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Kept until the process ends, never destroyed: destroyed at exit, after
  // Qt's own statics, the application leaves the font cache of its thread
  // unreachable, which LeakSanitizer then reports as a leak of this target.
  (void)new QApplication(*argc, *argv);
  rig = new Rig;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  rig->reset();
  Rig& r = *rig;
  std::string model; // what the receive rules say RxBuffer holds
  bool negativeCounted = false;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = data[at++];
    r.bits.reset();
    const QString replyBefore = r.events.LastReply();
    const QString shownBefore = r.txtRcvMsg->text();

    if (control == kFrameControl) {
      // A frame is written: the next negative reply counts again.
      (void)r.link.SendFrame(telvaro::CommandCells{});
      negativeCounted = false;
      continue;
    }
    if (control >= 0xF0) {
      const OtherEvent& e = kOtherEvents[control & 0x0F];
      const std::size_t dialogsBefore = r.recorder.codes.size();
      r.comm.raise(e.number);
      check(r.bits.value() == (e.sendDone ? telvaro::EvSendDone : 0u), "wrong bits for a notification");
      check(r.recorder.codes.size() == dialogsBefore + (e.messageCode ? 1 : 0), "wrong number of dialogs");
      if (e.messageCode)
        check(static_cast<int>(r.recorder.codes.back()) == *e.messageCode, "wrong message code");
      check(r.events.RxBuffer() == latin1(model), "a notification changed the unfinished reply");
      check(r.events.LastReply() == replyBefore, "a notification changed LastReply");
      continue;
    }

    const std::size_t length = std::min<std::size_t>(control & 0x3F, size - at);
    const std::string chunk(reinterpret_cast<const char*>(data + at), length);
    at += length;
    r.comm.pending = latin1(chunk);
    r.comm.charsPerRead = kPieceSizes[control >> 6];
    r.comm.raise(telvaro::serial::NotifyReceive);

    check(r.comm.pending.isEmpty(), "input was left waiting");
    check(!r.link.RxActive(), "RxActive stayed set");
    check(r.events.RxBuffer().size() <= telvaro::kReplyBufferLimit, "RxBuffer beyond its limit");
    check(!r.events.LastReply().contains(QLatin1Char('\r')), "LastReply holds a carriage return");

    // Read by read: a read that leaves nothing waiting and ends the text
    // with a carriage return completes the reply; an unfinished text keeps
    // its latest characters.
    const std::size_t piece = r.comm.charsPerRead > 0 ? static_cast<std::size_t>(r.comm.charsPerRead) : chunk.size();
    std::optional<Expected> completed;
    for (std::size_t from = 0; from < chunk.size(); from += piece) {
      model += chunk.substr(from, piece);
      if (from + piece >= chunk.size() && endsWith(model, "\r")) {
        completed = classify(model);
        model.clear();
      } else if (model.size() > kLimit) {
        model.erase(0, model.size() - kLimit);
      }
    }
    if (completed) {
      const Expected& want = *completed;
      // One negative reply counts per frame written.
      const bool counts = want.positive || !negativeCounted;
      negativeCounted = negativeCounted || !want.positive;
      check(r.bits.value() == (!counts         ? 0u
                               : want.positive ? telvaro::EvReplyOk
                                               : telvaro::EvReplyNg),
            "classification differs from the rules");
      check(r.events.LastReply() == latin1(want.payload), "payload differs from the rules");
      check(r.txtRcvMsg->text() == (want.payload.empty() ? shownBefore : latin1(want.payload)),
            "txtRcvMsg does not show the payload");
    } else {
      check(r.bits.none(), "a bit was set without a complete reply");
      check(r.events.LastReply() == replyBefore, "LastReply changed without a complete reply");
    }
    check(r.events.RxBuffer() == latin1(model), "RxBuffer differs from the receive rules");
  }
  return 0;
}
