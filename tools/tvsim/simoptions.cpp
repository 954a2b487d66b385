// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "simoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

#ifndef TVSIM_VERSION
// Turns the program's arguments, and later single control lines, into checked settings or one
// error message. Both entry points build a fresh OptionParser, let Qt split the text into options,
// and then share readSetup() for the fault options, so no state passes from one call to the next.
// The command line additionally settles help, version and where to serve, while a control line
// refuses those options. Checking stops at the first problem, and nothing is printed here: the
// caller gets the message in the result. The help and version texts are plain strings kept beside
// the parser.
#define TVSIM_VERSION "0.0.0"
#endif

namespace tvsim {
namespace {

// One hour: 60 * 60 * 1000 ms.
constexpr int kMaxDelayMs = 3'600'000;
constexpr int kMaxNoise = 65'536;

std::optional<double> probability(const QString& text)
{
  bool ok = false;
  const double p = text.toDouble(&ok);
  if (!ok || !std::isfinite(p) || p < 0.0 || p > 1.0)
    return std::nullopt;
  return p;
}

// Both bounds are inclusive. toInt() reports failure for text that does not fit an int, so
// 99999999999 is refused rather than wrapped into range.
std::optional<int> integer(const QString& text, int min, int max)
{
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n < min || n > max)
    return std::nullopt;
  return n;
}

// Separate from integer() because a seed may use all 64 bits. A leading sign is refused before the
// conversion, so even "+5" is an error and the outcome does not hang on how toULongLong() treats
// signs.
std::optional<quint64> seed(const QString& text)
{
  if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')))
    return std::nullopt;
  bool ok = false;
  const quint64 n = text.toULongLong(&ok);
  if (!ok)
    return std::nullopt;
  return n;
}

CliResult failure(const QString& message)
{
  CliResult result;
  result.action = CliAction::Error;
  result.error = message;
  return result;
}

// Every option, for the command line and for --control lines alike, so that
// both take the same spellings and give the same errors.
struct OptionParser {
  // The member initializers further down have all run by the time this body starts, so the options
  // are complete when the parser gets them. An option left out of this list would be reported as
  // unknown.
  OptionParser()
  {
    parser.addOptions({help, version, link, device, tcp, control, noPacing, silent, drop, err, seedOption, delay, split,
                       valueSuffix, noise, hangupAfter});
  }

  // The options that only make sense when the simulator starts.
  [[nodiscard]] QList<const QCommandLineOption*> startOnly() const
  {
    // These point into this object, so they must not outlive it. A new start-only option has to be
    // listed here too, or a control line would accept it and silently do nothing with it.
    return {&help, &version, &link, &device, &tcp, &control};
  }

  // An empty result when every fault option that is set has a valid value.
  QString readSetup(FaultSetup* setup) const
  {
    *setup = FaultSetup();
    // The switch is a negative one, so leaving it out turns pacing on.
    setup->pacing = !parser.isSet(noPacing);
    setup->split = parser.isSet(split);
    setup->faults.silent = parser.isSet(silent);
    setup->faults.valueSuffix = parser.isSet(valueSuffix);
    if (parser.isSet(drop)) {
      // value() gives the last one when an option is repeated: "--drop 0.1 --drop 0.3" means 0.3.
      const auto p = probability(parser.value(drop));
      if (!p)
        return QStringLiteral("--drop needs a probability from 0 to 1");
      setup->faults.dropProbability = *p;
    }
    // Checked on its own, not against --drop. FaultInjector::next() tests the drop first, so with
    // --drop 0.7 --err 0.6 errors get the remaining 0.3.
    if (parser.isSet(err)) {
      const auto p = probability(parser.value(err));
      if (!p)
        return QStringLiteral("--err needs a probability from 0 to 1");
      setup->faults.errorProbability = *p;
    }
    if (parser.isSet(seedOption)) {
      const auto n = seed(parser.value(seedOption));
      if (!n)
        return QStringLiteral("--seed needs a whole number from 0 to 18446744073709551615");
      setup->faults.seed = *n;
    }
    if (parser.isSet(delay)) {
      const auto ms = integer(parser.value(delay), 0, kMaxDelayMs);
      if (!ms)
        return QStringLiteral("--delay needs milliseconds from 0 to %1").arg(kMaxDelayMs);
      setup->delayMs = *ms;
    }
    if (parser.isSet(noise)) {
      // The cap matters because wireReply() reserves and fills this many bytes for every reply.
      const auto n = integer(parser.value(noise), 0, kMaxNoise);
      if (!n)
        return QStringLiteral("--noise needs a count from 0 to %1").arg(kMaxNoise);
      setup->faults.noiseLength = *n;
    }
    if (parser.isSet(hangupAfter)) {
      // Zero is refused; leaving the option out keeps the default from FaultSetup.
      const auto n = integer(parser.value(hangupAfter), 1, std::numeric_limits<int>::max());
      if (!n)
        return QStringLiteral("--hangup-after needs a count of at least 1");
      setup->hangupAfter = *n;
    }
    // On an earlier error return the setup may be half filled, so callers must go by this text
    // before using it.
    return {};
  }

  QCommandLineParser parser;
  // The long name comes last because parseControlLine() quotes names().constLast(): the message
  // then says --help, not --h.
  const QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")}, QString()};
  const QCommandLineOption version{QStringLiteral("version"), QString()};
  // A third argument, the value name, is what makes an option take a value; those without it are
  // plain switches. The descriptions stay empty since helpText() does not ask the parser for them.
  const QCommandLineOption link{QStringLiteral("link"), QString(), QStringLiteral("PATH")};
  const QCommandLineOption device{QStringLiteral("device"), QString(), QStringLiteral("PATH")};
  const QCommandLineOption tcp{QStringLiteral("tcp"), QString(), QStringLiteral("PORT")};
  const QCommandLineOption control{QStringLiteral("control"), QString()};
  const QCommandLineOption noPacing{QStringLiteral("no-pacing"), QString()};
  const QCommandLineOption silent{QStringLiteral("silent"), QString()};
  const QCommandLineOption drop{QStringLiteral("drop"), QString(), QStringLiteral("P")};
  const QCommandLineOption err{QStringLiteral("err"), QString(), QStringLiteral("P")};
  const QCommandLineOption seedOption{QStringLiteral("seed"), QString(), QStringLiteral("N")};
  const QCommandLineOption delay{QStringLiteral("delay"), QString(), QStringLiteral("MS")};
  const QCommandLineOption split{QStringLiteral("split"), QString()};
  const QCommandLineOption valueSuffix{QStringLiteral("value-suffix"), QString()};
  const QCommandLineOption noise{QStringLiteral("noise"), QString(), QStringLiteral("N")};
  const QCommandLineOption hangupAfter{QStringLiteral("hangup-after"), QString(), QStringLiteral("N")};
};

} // namespace

// The order of checks decides what the user sees: an unknown option fails even beside --help, but
// --help wins over a bad value such as "--drop 5", which is only looked at in readSetup().
CliResult parseCommandLine(const QStringList& arguments)
{
  OptionParser options;
  const QCommandLineParser& parser = options.parser;
  // parse() only reports failure, where process() would print and exit by itself.
  if (!options.parser.parse(arguments))
    return failure(parser.errorText());
  if (parser.isSet(options.help))
    return {CliAction::Help, {}, {}};
  if (parser.isSet(options.version))
    return {CliAction::Version, {}, {}};
  if (!parser.positionalArguments().isEmpty())
    return failure(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

  CliResult result;
  Options& run = result.options;
  run.devicePath = parser.value(options.device);
  run.linkPath = parser.value(options.link);
  // value() is empty both for an absent option and for "--device=", so isSet() is needed to tell
  // them apart.
  if (parser.isSet(options.device) && run.devicePath.isEmpty())
    return failure(QStringLiteral("--device needs a path"));
  if (parser.isSet(options.link) && run.linkPath.isEmpty())
    return failure(QStringLiteral("--link needs a path"));
  if (!run.devicePath.isEmpty() && !run.linkPath.isEmpty())
    return failure(QStringLiteral("--link only applies to the pseudo-terminal, not to --device"));
  if (parser.isSet(options.tcp)) {
    // Zero is let through as a request for any free port. The upper bound is what makes the
    // narrowing cast below lossless.
    const auto port = integer(parser.value(options.tcp), 0, std::numeric_limits<quint16>::max());
    if (!port)
      return failure(QStringLiteral("--tcp needs a port from 0 to 65535"));
    if (parser.isSet(options.device) || parser.isSet(options.link))
      return failure(QStringLiteral("--tcp serves a TCP port instead of a line: no --device or --link with it"));
    run.tcpPort = static_cast<quint16>(*port);
  }
  run.control = parser.isSet(options.control);
  // failure() builds a new result, so a half-read setup never leaves with the error.
  if (const QString error = options.readSetup(&run.setup); !error.isEmpty())
    return failure(error);
  return result;
}

// Words are split at white space with no quoting, so "--drop 0.1 --silent" becomes three arguments
// after the program name. A blank line leaves just that name and succeeds with the default setup.
ControlResult parseControlLine(const QString& line)
{
  OptionParser options;
  const QCommandLineParser& parser = options.parser;
  ControlResult result;
  // The parser wants a program name first, as in argv.
  if (!options.parser.parse(QStringList{QStringLiteral("control")} +
                            line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))) {
    result.error = parser.errorText();
    return result;
  }
  // Only whether the option was given counts here; its value is not examined.
  for (const QCommandLineOption* option : options.startOnly()) {
    if (parser.isSet(*option)) {
      result.error = QStringLiteral("--%1 can only be given at start").arg(option->names().constLast());
      return result;
    }
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst());
    return result;
  }
  result.error = options.readSetup(&result.setup);
  // When this is false, setup may hold the values read before the bad one and must not be applied.
  result.ok = result.error.isEmpty();
  return result;
}

// Written by hand and not tied to OptionParser, so a new option or a changed default needs an edit
// here as well.
QString helpText()
{
  return QStringLiteral("Usage: telvaro-tvsim [options]\n"
                        "A simulated television on a serial line (9600 8N1, commands of eight\n"
                        "characters and a CR), for trying Telvaro without the set.\n"
                        "\n"
                        "It creates a pseudo-terminal and prints the path to open on the first line\n"
                        "of standard output (with --tcp, the port number); each later line tells what\n"
                        "one command did. The set starts in standby. SIGINT or SIGTERM stops it.\n"
                        "\n"
                        "Options:\n"
                        "  --link PATH         also make PATH a symbolic link to the pseudo-terminal\n"
                        "                      (an old link there is replaced; removed on exit)\n"
                        "  --device PATH       serve a real serial device instead\n"
                        "  --tcp PORT          serve raw TCP on 127.0.0.1 port PORT instead, one client\n"
                        "                      at a time (0: any free port)\n"
                        "  --control           read fault options on standard input while serving, one\n"
                        "                      line at a time; each line replaces all of them (what it\n"
                        "                      does not name goes back to its default) and is answered\n"
                        "                      on standard error, \"control: ...\" or \"control refused: ...\"\n"
                        "\n"
                        "Fault options, on the command line or in a --control line:\n"
                        "  --no-pacing         answer at once instead of at the 9600-baud line rate\n"
                        "  --silent            never answer\n"
                        "  --drop P            ignore a command, answering nothing, with probability P\n"
                        "  --err P             refuse a command with ERR with probability P\n"
                        "  --seed N            seed for --drop, --err and --noise (default 1)\n"
                        "  --delay MS          wait MS milliseconds before each reply\n"
                        "  --split             write each reply one byte at a time, a few ms apart\n"
                        "  --value-suffix      answer the volume query as e.g. \"25OK\" instead of \"25\"\n"
                        "  --noise N           write N printable characters before each reply\n"
                        "  --hangup-after N    after N more commands (answered or not) close the line\n"
                        "                      or the connection and exit\n"
                        "\n"
                        "  -h, --help          show this help\n"
                        "  --version           show the version\n"
                        "\n"
                        "Exit status: 0 when stopped or hung up, 1 on an I/O error, 2 on bad options.\n");
}

QString versionText()
{
  // The version is joined in as an adjacent string literal, so a build that defines TVSIM_VERSION
  // must include the quotes in its value.
  return QStringLiteral("telvaro-tvsim " TVSIM_VERSION "\n");
}

} // namespace tvsim
