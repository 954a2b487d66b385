#include "simoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cmath>
#include <limits>
#include <optional>

#ifndef TVSIM_VERSION
#define TVSIM_VERSION "0.0.0"
#endif

namespace tvsim {
namespace {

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

std::optional<int> integer(const QString& text, int min, int max)
{
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n < min || n > max)
    return std::nullopt;
  return n;
}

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

} // namespace

CliResult parseCommandLine(const QStringList& arguments)
{
  QCommandLineParser parser;
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
  const QCommandLineOption version(QStringLiteral("version"), {});
  const QCommandLineOption link(QStringLiteral("link"), {}, QStringLiteral("PATH"));
  const QCommandLineOption device(QStringLiteral("device"), {}, QStringLiteral("PATH"));
  const QCommandLineOption noPacing(QStringLiteral("no-pacing"), {});
  const QCommandLineOption silent(QStringLiteral("silent"), {});
  const QCommandLineOption drop(QStringLiteral("drop"), {}, QStringLiteral("P"));
  const QCommandLineOption err(QStringLiteral("err"), {}, QStringLiteral("P"));
  const QCommandLineOption seedOption(QStringLiteral("seed"), {}, QStringLiteral("N"));
  const QCommandLineOption delay(QStringLiteral("delay"), {}, QStringLiteral("MS"));
  const QCommandLineOption split(QStringLiteral("split"), {});
  const QCommandLineOption valueSuffix(QStringLiteral("value-suffix"), {});
  const QCommandLineOption noise(QStringLiteral("noise"), {}, QStringLiteral("N"));
  const QCommandLineOption hangupAfter(QStringLiteral("hangup-after"), {}, QStringLiteral("N"));
  parser.addOptions({help, version, link, device, noPacing, silent, drop, err, seedOption, delay, split, valueSuffix,
                     noise, hangupAfter});

  if (!parser.parse(arguments))
    return failure(parser.errorText());
  if (parser.isSet(help))
    return {CliAction::Help, {}, {}};
  if (parser.isSet(version))
    return {CliAction::Version, {}, {}};
  if (!parser.positionalArguments().isEmpty())
    return failure(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

  Options options;
  options.devicePath = parser.value(device);
  options.linkPath = parser.value(link);
  if (parser.isSet(device) && options.devicePath.isEmpty())
    return failure(QStringLiteral("--device needs a path"));
  if (parser.isSet(link) && options.linkPath.isEmpty())
    return failure(QStringLiteral("--link needs a path"));
  if (!options.devicePath.isEmpty() && !options.linkPath.isEmpty())
    return failure(QStringLiteral("--link only applies to the pseudo-terminal, not to --device"));
  options.pacing = !parser.isSet(noPacing);
  options.split = parser.isSet(split);
  options.faults.silent = parser.isSet(silent);
  options.faults.valueSuffix = parser.isSet(valueSuffix);

  if (parser.isSet(drop)) {
    const auto p = probability(parser.value(drop));
    if (!p)
      return failure(QStringLiteral("--drop needs a probability from 0 to 1"));
    options.faults.dropProbability = *p;
  }
  if (parser.isSet(err)) {
    const auto p = probability(parser.value(err));
    if (!p)
      return failure(QStringLiteral("--err needs a probability from 0 to 1"));
    options.faults.errorProbability = *p;
  }
  if (parser.isSet(seedOption)) {
    const auto n = seed(parser.value(seedOption));
    if (!n)
      return failure(QStringLiteral("--seed needs a whole number from 0 to 18446744073709551615"));
    options.faults.seed = *n;
  }
  if (parser.isSet(delay)) {
    const auto ms = integer(parser.value(delay), 0, kMaxDelayMs);
    if (!ms)
      return failure(QStringLiteral("--delay needs milliseconds from 0 to %1").arg(kMaxDelayMs));
    options.delayMs = *ms;
  }
  if (parser.isSet(noise)) {
    const auto n = integer(parser.value(noise), 0, kMaxNoise);
    if (!n)
      return failure(QStringLiteral("--noise needs a count from 0 to %1").arg(kMaxNoise));
    options.faults.noiseLength = *n;
  }
  if (parser.isSet(hangupAfter)) {
    const auto n = integer(parser.value(hangupAfter), 1, std::numeric_limits<int>::max());
    if (!n)
      return failure(QStringLiteral("--hangup-after needs a count of at least 1"));
    options.hangupAfter = *n;
  }
  return {CliAction::Run, options, {}};
}

QString helpText()
{
  return QStringLiteral("Usage: telvaro-tvsim [options]\n"
                        "A simulated television on a serial line (9600 8N1, commands of eight\n"
                        "characters and a CR), for trying Telvaro without the set.\n"
                        "\n"
                        "It creates a pseudo-terminal and prints the path to open on the first line\n"
                        "of standard output; each later line tells what one command did. The set\n"
                        "starts in standby. SIGINT or SIGTERM stops it.\n"
                        "\n"
                        "Options:\n"
                        "  --link PATH         also make PATH a symbolic link to the pseudo-terminal\n"
                        "                      (an old link there is replaced; removed on exit)\n"
                        "  --device PATH       serve a real serial device instead\n"
                        "  --no-pacing         answer at once instead of at the 9600-baud line rate\n"
                        "  --silent            never answer\n"
                        "  --drop P            ignore a command, answering nothing, with probability P\n"
                        "  --err P             refuse a command with ERR with probability P\n"
                        "  --seed N            seed for --drop, --err and --noise (default 1)\n"
                        "  --delay MS          wait MS milliseconds before each reply\n"
                        "  --split             write each reply one byte at a time, a few ms apart\n"
                        "  --value-suffix      answer the volume query as e.g. \"25OK\" instead of \"25\"\n"
                        "  --noise N           write N printable characters before each reply\n"
                        "  --hangup-after N    after N commands (answered or not) close the line and exit\n"
                        "  -h, --help          show this help\n"
                        "  --version           show the version\n"
                        "\n"
                        "Exit status: 0 when stopped or hung up, 1 on an I/O error, 2 on bad options.\n");
}

QString versionText()
{
  return QStringLiteral("telvaro-tvsim " TVSIM_VERSION "\n");
}

} // namespace tvsim
