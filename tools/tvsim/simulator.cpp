// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "simulator.h"

#include "serialline.h"
#include "symlinkguard.h"
#include "tcpline.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace tvsim {
namespace {

// Input is not read while this much output is still waiting, so that a sender who
// floods us with CRs fills its own kernel buffer instead of our memory.
constexpr qsizetype kOutputBacklog = 256;
constexpr std::chrono::milliseconds kSplitGap{4};
// How often to look for a new client when the system gave no watch to wake us.
constexpr std::chrono::milliseconds kLookForClientEvery{50};
// 256 reads of 512 bytes: more than a pseudo-terminal holds for its master.
constexpr int kMaxReadsOnHangUp = 256;

Pacing pacingFor(const FaultSetup& setup)
{
  Pacing pacing;
  if (setup.pacing)
    pacing.byteTime = kByteTimeAt9600;
  pacing.delay = std::chrono::milliseconds(setup.delayMs);
  if (setup.split)
    pacing.byteGap = kSplitGap;
  return pacing;
}

timespec toTimespec(Clock::duration d)
{
  const auto ns =
      std::max<std::chrono::nanoseconds::rep>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), 0);
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

QString errnoText()
{
  return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

Simulator::Simulator(Wire& wire, const Options& options, std::FILE* log)
    : wire_(wire), setup_(options.setup), log_(log), output_(pacingFor(options.setup)), faults_(options.setup.faults),
      controlFd_(options.control ? STDIN_FILENO : -1)
{
}

int Simulator::run(const StopSignals& stop)
{
  lookForClient();
  while (!stop.requested()) {
    const Clock::time_point now = Clock::now();
    if (!writeDue(now))
      return kExitIoError;
    if (commandsExhausted() && output_.isEmpty())
      return hangUp(stop);

    // Without a client there is nothing to read or write, and the master of a
    // pseudo-terminal would report its hang-up on every wait.
    const int client = wire_.fd();
    // The last is the stop signals': one wakes the wait, and the loop's
    // check sees it.
    pollfd fds[4] = {
        {client, 0, 0}, {wire_.arrivalFd(), POLLIN, 0}, {controlFd_, POLLIN, 0}, {stop.descriptor(), POLLIN, 0}};
    pollfd& line = fds[0];
    if (output_.size() < kOutputBacklog && !commandsExhausted())
      line.events |= POLLIN;
    std::optional<timespec> timeout;
    if (output_.hasDue(now))
      line.events |= POLLOUT; // the last write was cut short by a full buffer
    else if (const auto next = output_.nextDue())
      timeout = toTimespec(*next - now);
    if (client < 0 && wire_.arrivalFd() < 0)
      timeout = toTimespec(kLookForClientEvery);

    const int ready = ::ppoll(fds, 4, timeout ? &*timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      report(QStringLiteral("waiting on the line failed: ") + errnoText());
      return kExitIoError;
    }
    if (fds[2].revents != 0)
      readControl();
    // The client before any newcomer: one that left just as the next came
    // makes room for it.
    if (client >= 0) {
      // POLLHUP and POLLERR come whether asked for or not. Where POLLHUP does not
      // mean that the client is gone, reading is how to learn what they mean, and
      // a failed read ends the loop instead of letting it spin.
      if (wire_.hangUpMeansGone() && (line.revents & POLLHUP)) {
        clientLeft();
      } else if (line.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        switch (readInput()) {
        case Input::Some:
        case Input::None: break;
        case Input::HungUp: clientLeft(); break;
        case Input::Failed: return kExitIoError;
        }
      }
    }
    // Whoever knocked is seen to, or the watch would keep every later wait from sleeping.
    if ((fds[1].revents & POLLIN) || wire_.fd() < 0)
      lookForClient();
  }
  return 0;
}

Simulator::Input Simulator::readInput()
{
  char buffer[512];
  const ssize_t n = ::read(wire_.fd(), buffer, sizeof buffer);
  if (n > 0) {
    for (const Line& line : framer_.feed(QByteArrayView(buffer, n))) {
      if (commandsExhausted())
        break;
      handleLine(line);
    }
    return Input::Some;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return Input::None;
  if (wire_.clientGone(n, errno))
    return Input::HungUp;
  report(n == 0 ? QStringLiteral("the line was closed") : QStringLiteral("reading the line failed: ") + errnoText());
  return Input::Failed;
}

void Simulator::readControl()
{
  char buffer[512];
  const ssize_t n = ::read(controlFd_, buffer, sizeof buffer);
  if (n > 0) {
    for (const Line& line : controlLines_.feed(QByteArrayView(buffer, n)))
      applyControl(line);
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return;
  // The writer that went may have left a last line without its end.
  if (controlLines_.bufferedBytes() > 0) {
    for (const Line& line : controlLines_.feed("\n"))
      applyControl(line);
  }
  // Whoever fed us is done; the set carries on as it was last told. A closed
  // descriptor would report itself on every wait, so it leaves the poll.
  report(n == 0 ? QStringLiteral("control input ended; the faults stay as they are")
                : QStringLiteral("reading control input failed: %1; the faults stay as they are").arg(errnoText()));
  controlFd_ = -1;
}

// Each line gets exactly one answer on standard error, so that whoever writes
// them can wait for it before the next command; standard output stays one line
// per command.
void Simulator::applyControl(const Line& line)
{
  const QString text = QString::fromUtf8(line.bytes).simplified();
  const ControlResult result =
      line.overflowed() ? ControlResult{false, {}, QStringLiteral("line too long")} : parseControlLine(text);
  if (!result.ok) {
    std::fprintf(stderr, "control refused: %s (%s)\n", text.toUtf8().constData(), result.error.toUtf8().constData());
    return;
  }
  setup_ = result.setup;
  faults_ = FaultInjector(setup_.faults);
  // Replies already waiting were answered under the old setup and keep their times.
  output_.setPacing(pacingFor(setup_));
  handledBeforeSetup_ = handled_;
  std::fprintf(stderr, "control: %s\n", text.isEmpty() ? "defaults" : text.toUtf8().constData());
}

void Simulator::lookForClient()
{
  if (const int turnedAway = wire_.lookForClient(); turnedAway > 0)
    report(QStringLiteral("turned away %1 client(s) while another was connected").arg(turnedAway));
}

// The program that had the line open closed it or died. What it sent before it went
// was heard, as a set hears every byte that reached its wire; the replies it did not
// read and the command it left unfinished are thrown away, so that the next program
// to open the line starts clean. One that opens the line before this ran shares the
// old session: the bytes of both are one stream on the master.
void Simulator::clientLeft()
{
  qsizetype dropped = 0;
  // Bounded, beyond what a pseudo-terminal buffers, in case a new client already writes.
  for (int i = 0; i < kMaxReadsOnHangUp && readInput() == Input::Some; ++i) {
    dropped += output_.size();
    output_.clear();
  }
  dropped += output_.size();
  output_.clear();
  const qsizetype unfinished = framer_.bufferedBytes();
  framer_ = LineFramer();
  dropped += wire_.dropClient();
  report(QStringLiteral("the other side closed the line; dropped %1 reply bytes and %2 bytes of an unfinished command")
             .arg(dropped)
             .arg(unfinished));
}

void Simulator::handleLine(const Line& line)
{
  ++handled_;
  const QString frame = describeFrame(line.bytes, line.length);
  switch (faults_.next()) {
  case Fault::Silence: log(frame + QStringLiteral(" -> no answer (silent)")); return;
  case Fault::Drop: log(frame + QStringLiteral(" -> no answer (dropped)")); return;
  case Fault::Error:
    log(frame + QStringLiteral(" -> ERR (injected)"));
    send("ERR", ReplyKind::Error);
    return;
  case Fault::None: break;
  }
  if (line.overflowed()) {
    log(frame + QStringLiteral(" -> ERR: line too long"));
    send("ERR", ReplyKind::Error);
    return;
  }
  const Response response = model_.handle(line.bytes);
  log(response.logLine);
  send(response.reply, response.kind);
}

void Simulator::send(QByteArrayView reply, ReplyKind kind)
{
  output_.enqueue(faults_.wireReply(reply, kind), Clock::now());
}

bool Simulator::writeDue(Clock::time_point now)
{
  if (!output_.hasDue(now))
    return true;
  const QByteArray bytes = output_.due(now);
  const ssize_t n = ::write(wire_.fd(), bytes.constData(), static_cast<size_t>(bytes.size()));
  if (n >= 0) {
    output_.consume(n);
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    return true;
  if (wire_.clientGone(n, errno)) {
    clientLeft();
    return true;
  }
  report(QStringLiteral("writing the line failed: ") + errnoText());
  return false;
}

bool Simulator::commandsExhausted() const
{
  return setup_.hangupAfter > 0 && handled_ - handledBeforeSetup_ >= setup_.hangupAfter;
}

int Simulator::hangUp(const StopSignals& stop)
{
  wire_.hangUp(stop);
  report(QStringLiteral("hung up after %1 commands").arg(handled_));
  return 0;
}

void Simulator::log(const QString& text)
{
  std::fprintf(log_, "%s\n", text.toUtf8().constData());
  std::fflush(log_);
}

void Simulator::report(const QString& text)
{
  std::fprintf(stderr, "telvaro-tvsim: %s\n", text.toUtf8().constData());
}

namespace {

int serve(Wire& wire, const QString& where, const Options& options, const StopSignals& stop)
{
  std::printf("%s\n", where.toUtf8().constData());
  std::fflush(stdout);
  Simulator simulator(wire, options, stdout);
  return simulator.run(stop);
}

int failedToOpen(const QString& error)
{
  std::fprintf(stderr, "telvaro-tvsim: %s\n", error.toUtf8().constData());
  return kExitIoError;
}

} // namespace

int runSimulator(const Options& options)
{
  const StopSignals stop; // first, so that nothing set up below can be left behind by a signal

  QString error;
  if (options.tcpPort) {
    std::optional<TcpLine> tcp = TcpLine::listen(*options.tcpPort, &error);
    if (!tcp)
      return failedToOpen(error);
    return serve(*tcp, QString::number(tcp->port()), options, stop);
  }

  std::optional<SerialLine> line = options.devicePath.isEmpty() ? SerialLine::createPseudoTerminal(&error)
                                                                : SerialLine::openDevice(options.devicePath, &error);
  if (!line)
    return failedToOpen(error);
  const std::optional<SymlinkGuard> link =
      options.linkPath.isEmpty() ? std::nullopt : SymlinkGuard::create(options.linkPath, line->path(), &error);
  if (!options.linkPath.isEmpty() && !link)
    return failedToOpen(error);
  return serve(*line, line->path(), options, stop);
}

} // namespace tvsim
