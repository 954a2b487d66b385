// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Invocation.h"

#include "Config.h"
#include "PortUrl.h"
#include "Protocol.h"
#include "Script.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace telvaro::ctl {

using namespace telvaro::remote;

namespace {

// Turns the command line into one Invocation: what to do and with which settings, or the Usage
// action with the text of the first problem found. ParseInvocation lets the parser split off the
// options, then feeds the commands, from the arguments or from a batch, through the same take()
// into one Commands. Only when these are requests to send does it check where they go. The
// configuration file comes last and is loaded only when a set is named, since its sets supply the
// ports, or with --broker the settings of the sets and the broker.
constexpr int kMaxTimeoutMs = 3'600'000;
constexpr int kMaxResendsOption = 255;

// Starts from a fresh Invocation, so nothing parsed before the failure goes out with it. The
// message may hold several lines parted by LF; Main prints each with the program's name in front.
Invocation usage(const QString& message)
{
  Invocation inv;
  inv.action = Invocation::Action::Usage;
  inv.error = message;
  return inv;
}

// Both ends of the range are allowed. Text that is no number, or one too large for an int, fails
// in toInt() before the range is looked at: with 0 to 255, "255" passes while "256" and "2x" give
// none.
std::optional<int> wholeNumber(const QString& text, int min, int max)
{
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n < min || n > max)
    return std::nullopt;
  return n;
}

// A batch is read a line at a time and each command turned into its compact
// request at once, so that a batch's memory is its requests, never its text:
// a line longer than this, or more commands than this, is a usage error.
constexpr qint64 kMaxBatchLineBytes = 4096;
constexpr std::size_t kMaxBatchCommands = 100'000;

// The commands of a run, from its arguments or a batch, as they are taken.
struct Commands {
  Invocation::Action action = Invocation::Action::Run; // List or Ports: that alone
  std::vector<Request> requests;
  QStringList notes; // numbers taken into their ranges
  // Every command taken, list and ports among them although they add no request: take() sees from
  // it whether a command is the first, and readBatch() holds it against the limit.
  std::size_t count = 0;
};

// Takes one command: list and ports stand alone, anything else is a request.
// The error, without where the command came from, or none.
std::optional<QString> take(const CommandWords& c, Commands& into, QString* note)
{
  // Needs a command of at least one word, as the index is not checked. The lower case is for this
  // comparison only; ParseRequest gets the words as they were given.
  const QString first = c.words[0].toLower();
  const bool list = first == QLatin1String("list");
  const bool ports = first == QLatin1String("ports");
  const auto standsAlone = [](Invocation::Action action) {
    return action == Invocation::Action::Ports
               ? QStringLiteral("ports stands alone: it lists the port numbers 1-16 and sends nothing")
               : QStringLiteral("list stands alone: it prints the commands and sends nothing");
  };
  // After a list or ports nothing more is accepted, and the message is that of the earlier one:
  // "list; volume 3" fails at its second command with the text for list.
  if (into.action != Invocation::Action::Run)
    return standsAlone(into.action);
  // Counted before the test below, so the first command sees 1. In "volume 3; list" the list sees
  // 2 and is refused; "list x" is refused for its second word.
  ++into.count;
  if (list || ports) {
    const auto action = list ? Invocation::Action::List : Invocation::Action::Ports;
    if (into.count != 1 || c.words.size() != 1)
      return standsAlone(action);
    into.action = action;
    return std::nullopt;
  }
  QString error;
  // On an error the requests stay as they were but the count has already gone up. Both callers
  // give up the whole run at the first error, so the difference does not matter to them.
  std::optional<Request> request = ParseRequest(c.words, &error, note);
  if (!request)
    return error;
  into.requests.push_back(std::move(*request));
  return std::nullopt;
}

// All or nothing: the first bad line drops every command read so far, so a batch is never half
// sent. The name "-" is standard input.
std::optional<Commands> readBatch(const QString& name, QString* error)
{
  QFile file;
  bool opened = false;
  if (name == QLatin1String("-")) {
    // By descriptor: a QFile on a FILE* reads lines with fgets(), which ends
    // a line at a NUL.
    opened = file.open(STDIN_FILENO, QIODevice::ReadOnly);
  } else {
    file.setFileName(name);
    opened = file.open(QIODevice::ReadOnly);
  }
  const QString shownName = Outside(name);
  if (!opened) {
    *error = QStringLiteral("--batch %1: %2").arg(shownName, file.errorString());
    return std::nullopt;
  }
  // Sets the error and returns std::nullopt itself, which converts to this function's own return
  // type, so that a caller can report and leave in one statement.
  auto fail = [&](int line, const QString& why) {
    *error = QStringLiteral("--batch %1, line %2: %3").arg(shownName).arg(line).arg(why);
    return std::nullopt;
  };
  Commands batch;
  for (int number = 1;; ++number) {
    // The line, its LF and a CR before it, and one byte more to tell a line
    // that is too long.
    QByteArray bytes = file.readLine(kMaxBatchLineBytes + 3);
    // An empty line still has its LF here, so no bytes at all means the end of the input or a
    // failed read. The check after the loop tells the two apart.
    if (bytes.isEmpty())
      break;
    if (bytes.endsWith('\n'))
      bytes.chop(1);
    if (bytes.endsWith('\r'))
      bytes.chop(1);
    // A line of 4096 bytes with CR and LF is 4098, is read whole and passes once both are cut. Of
    // a 5000-byte line at most 4099 bytes arrive, without its LF, so at most a CR is cut and it
    // stays over the limit.
    if (bytes.size() > kMaxBatchLineBytes)
      return fail(number, QStringLiteral("longer than %1 bytes").arg(kMaxBatchLineBytes));
    // The line number goes in with the text, so an error from here gets only the batch's name in
    // front instead of going through fail().
    const auto words = CommandsFromBatchLine(QString::fromUtf8(bytes), number, error);
    if (!words) {
      *error = QStringLiteral("--batch %1: %2").arg(shownName, *error);
      return std::nullopt;
    }
    for (const CommandWords& c : *words) {
      // Tested for each command, not each line, because one line may give several. It comes before
      // take(): the 100,000th command sees a count of 99,999 and is accepted, the next one is
      // refused.
      if (batch.count >= kMaxBatchCommands)
        return fail(number, QStringLiteral("more than %1 commands (the most a batch holds)").arg(kMaxBatchCommands));
      QString note;
      if (const auto wrong = take(c, batch, &note))
        return fail(number, *wrong);
      if (!note.isEmpty())
        batch.notes << QStringLiteral("--batch %1, line %2: %3").arg(shownName).arg(number).arg(note);
    }
  }
  // A read error ends the loop just as the end of the file does. Without this check the part read
  // before it would run as if it were the whole batch.
  if (file.error() != QFileDevice::NoError) {
    *error = QStringLiteral("--batch %1: %2").arg(shownName, file.errorString());
    return std::nullopt;
  }
  // An empty file gets this far as a batch without requests; ParseInvocation then refuses it as no
  // command given.
  return batch;
}

} // namespace

// The arg() calls fill the markers by their number, not their place in the text, and apply to the
// first literal only: CommandHelp() and the closing text are appended afterwards, so a percent
// sign there is left alone. The path goes in last, so that no later call can replace anything
// inside it.
QString HelpText()
{
  return QStringLiteral("Usage: telvaroctl [OPTION]... --port PORT... COMMAND [; COMMAND]...\n"
                        "       telvaroctl [OPTION]... [--broker[=HOST[:PORT]]] --set NAME... COMMAND [; COMMAND]...\n"
                        "       telvaroctl [OPTION]... --port PORT... --batch FILE|-\n"
                        "       telvaroctl [--json] list\n"
                        "       telvaroctl [--json] [--com N=DEVICE]... ports\n"
                        "Drives televisions on RS-232C serial lines (9600 baud, 8N1) without a window:\n"
                        "the commands go to every port at once, in order, stopping at the first failure.\n"
                        "\n"
                        "Options (before the commands):\n"
                        "  -p, --port PORT     a device (/dev/ttyUSB0), a port number 1-16 (3 or COM3) or a\n"
                        "                      URL (tcp://, rfc2217://); may be repeated\n"
                        "      --com N=DEVICE  let port number N open DEVICE; may be repeated\n"
                        "  -s, --set NAME      the port of the set NAME of the configuration file, as if given\n"
                        "                      with --port; may be repeated\n"
                        "      --config FILE   the configuration file (default %5), read\n"
                        "                      only for --set\n"
                        "      --broker[=HOST[:PORT]]  send the commands to the sets through telvarod, over\n"
                        "                      MQTT (the broker of the configuration's [mqtt] section,\n"
                        "                      or HOST); the ports must be sets\n"
                        "  -b, --batch FILE    read the commands from FILE, one a line ('-': standard input);\n"
                        "                      a line has at most %1 bytes, a batch at most %2\n"
                        "                      commands (more is bad usage, and nothing is sent)\n"
                        "  -k, --keep-going    go on with the next command after a failure\n"
                        "      --json          print each result as one JSON object a line\n"
                        "      --timeout MS    wait MS milliseconds for each reply (default %3)\n"
                        "      --retries N     resend an unanswered command N times (default %4)\n"
                        "      --trace         write every frame sent and reply received to standard error\n"
                        "  -h, --help          print this help and exit\n"
                        "  -V, --version       print the version and exit\n"
                        "\n"
                        "Commands (separate them with ';'; 'telvaroctl list' shows what each sends):\n")
             .arg(kMaxBatchLineBytes)
             .arg(kMaxBatchCommands)
             .arg(telvaro::kReplyTimeoutMs)
             .arg(int{telvaro::kMaxResends})
             .arg(config::DefaultConfigPath()) +
         CommandHelp() +
         QStringLiteral("  list                print every command with the 8 characters it sends\n"
                        "  ports               print the port numbers 1-16, their devices (and the\n"
                        "                      /dev/serial/by-id names of them) and whether each opens\n"
                        "Channels and the volume are taken into their ranges, as the window does.\n"
                        "\n"
                        "Each result is one line on standard output; errors go to standard error.\n"
                        "Exit status: 0 every command answered positively, 1 a negative reply, 2 bad\n"
                        "usage, 3 no reply after the resends, 4 a port does not open; with several ports\n"
                        "or commands the highest of them. A result that cannot be written (a full disk)\n"
                        "makes it at least 1. Stopped by SIGINT, SIGTERM or SIGHUP: 128 + the signal's\n"
                        "number, once the ports are closed.\n"
                        "\n"
                        "Without --com, COM 1-4 are /dev/ttyS0-3, COM 5-12 /dev/ttyUSB0-7 and\n"
                        "COM 13-16 /dev/ttyACM0-3.\n");
}

namespace {

// --broker takes its host only as --broker=HOST[:PORT]: a word after a bare
// --broker is the first command. QCommandLineParser knows no option with an
// optional value, so a bare one before the commands is given an empty one.
QStringList withBrokerValue(QStringList arguments)
{
  // The options whose value may be the next word, which the loop must step over. In "--set tv
  // --broker volume 3" it skips tv, fills in --broker and stops at volume; without --set here it
  // would stop at tv and leave --broker bare. A new option with a value belongs here too. Forms
  // such as --set=tv carry their value and need no skip.
  static const QStringList takesValue{
      QStringLiteral("-p"),        QStringLiteral("--port"),   QStringLiteral("-s"), QStringLiteral("--set"),
      QStringLiteral("--config"),  QStringLiteral("--com"),    QStringLiteral("-b"), QStringLiteral("--batch"),
      QStringLiteral("--timeout"), QStringLiteral("--retries")};
  // Starts at 1 because the first element is the program's name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == QLatin1String("--broker"))
      arguments[i] = QStringLiteral("--broker=");
    else if (takesValue.contains(a))
      ++i;
    else if (a == QLatin1String("--") || !a.startsWith(QLatin1Char('-')))
      break;
  }
  return arguments;
}

// HOST, HOST:PORT or [IPv6]:PORT; false when the port is not 1-65535.
bool takeBroker(const QString& given, config::MqttSettings& mqtt, QString* hostProblem)
{
  // A bare --broker: host and port stay as the configuration file gave them.
  if (given.isEmpty())
    return true;
  // The host is either bracketed or free of colons, so an IPv6 address needs its brackets:
  // "[::1]:1884" matches, "::1" does not. Five digits at most keep the port within an int; 65536
  // to 99999 still match and are refused by the range check.
  static const QRegularExpression form(QStringLiteral("^(\\[[^\\]]+\\]|[^:\\[\\]/\\s]+)(?::([0-9]{1,5}))?$"));
  const QRegularExpressionMatch m = form.match(given);
  if (!m.hasMatch())
    return false;
  if (m.hasCaptured(2)) {
    const int port = m.captured(2).toInt();
    if (port < 1 || port > 65535)
      return false;
    // Written before the host is checked, so a false return can leave the new port in mqtt. The
    // caller then discards the whole invocation.
    mqtt.port = static_cast<std::uint16_t>(port);
  }
  QString host = m.captured(1);
  const bool bracketed = host.startsWith(QLatin1Char('['));
  if (bracketed)
    host = host.mid(1, host.size() - 2);
  // A broker's host under the rule of a device server's.
  *hostProblem = serial::HostProblem(host, bracketed);
  // A false return with hostProblem filled means the host itself is wrong; with it empty, the form
  // or the port is. The caller picks its message by that.
  if (!hostProblem->isEmpty())
    return false;
  mqtt.host = host;
  return true;
}

} // namespace

// The arguments start with the program's name, as QCommandLineParser::parse() expects. Each failed
// check returns at once, so a command line with several mistakes reports only the first.
Invocation ParseInvocation(const QStringList& givenArguments)
{
  const QStringList arguments = withBrokerValue(givenArguments);
  QCommandLineParser parser;
  // A command may have a negative number (volume -3): what follows the first
  // command is never taken as an option.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  // The empty second argument is the parser's description of the option. The help is printed from
  // HelpText() instead, so a new option must be described there by hand.
  const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")}, {}, QStringLiteral("PORT"));
  const QCommandLineOption com(QStringLiteral("com"), {}, QStringLiteral("N=DEVICE"));
  const QCommandLineOption set({QStringLiteral("s"), QStringLiteral("set")}, {}, QStringLiteral("NAME"));
  const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("FILE"));
  const QCommandLineOption broker(QStringLiteral("broker"), {}, QStringLiteral("HOST"));
  const QCommandLineOption batch({QStringLiteral("b"), QStringLiteral("batch")}, {}, QStringLiteral("FILE"));
  const QCommandLineOption keepGoing({QStringLiteral("k"), QStringLiteral("keep-going")}, {});
  const QCommandLineOption json(QStringLiteral("json"), {});
  const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("MS"));
  const QCommandLineOption retries(QStringLiteral("retries"), {}, QStringLiteral("N"));
  const QCommandLineOption trace(QStringLiteral("trace"), {});
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
  const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, {});
  // For the shell's completion only: the words each command takes.
  QCommandLineOption completion(QStringLiteral("completion-words"));
  completion.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOptions(
      {port, com, set, config, broker, batch, keepGoing, json, timeout, retries, trace, help, version, completion});
  // parse() only reports an error, where process() would print it and end the program itself. This
  // way Main keeps control of the output and the exit status.
  if (!parser.parse(arguments))
    return usage(parser.errorText());
  // Help wins over version and over every check below, so a bad --timeout beside --help is not
  // reported. An unknown option is, because parse() has failed by then.
  if (parser.isSet(help)) {
    Invocation inv;
    inv.action = Invocation::Action::Help;
    return inv;
  }
  if (parser.isSet(version)) {
    Invocation inv;
    inv.action = Invocation::Action::Version;
    return inv;
  }
  if (parser.isSet(completion)) {
    Invocation inv;
    inv.action = Invocation::Action::CompletionWords;
    return inv;
  }

  Invocation inv;
  // Set before the commands are looked at, since list and ports return early and their output
  // depends on it too.
  inv.json = parser.isSet(json);
  inv.trace = parser.isSet(trace);
  inv.session.keepGoing = parser.isSet(keepGoing);
  inv.session.timeoutMs = telvaro::kReplyTimeoutMs;
  inv.session.resends = telvaro::kMaxResends;
  if (parser.isSet(timeout)) {
    // If the option is repeated, value() gives the last one. Zero is refused here, while --retries
    // accepts it: the command is then sent once and not resent.
    const auto ms = wholeNumber(parser.value(timeout), 1, kMaxTimeoutMs);
    if (!ms)
      return usage(QStringLiteral("--timeout needs milliseconds from 1 to %1").arg(kMaxTimeoutMs));
    inv.session.timeoutMs = *ms;
  }
  if (parser.isSet(retries)) {
    const auto n = wholeNumber(parser.value(retries), 0, kMaxResendsOption);
    if (!n)
      return usage(QStringLiteral("--retries needs a count from 0 to %1").arg(kMaxResendsOption));
    inv.session.resends = *n;
  }
  {
    QString error;
    // Done for every action, so a bad --com is bad usage even with list. The ports listing uses
    // the resulting map as well as a run.
    const auto map = inv.map.withAssignments(parser.values(com), &error);
    if (!map)
      return usage(error);
    inv.map = *map;
  }
  inv.ports = parser.values(port);
  inv.sets = parser.values(set);
  inv.configFile = parser.isSet(config) ? parser.value(config) : config::DefaultConfigPath();

  QString error;
  Commands commands;
  const QStringList positional = parser.positionalArguments();
  if (parser.isSet(batch)) {
    if (!positional.isEmpty())
      return usage(QStringLiteral("give the commands either after the options or with --batch, not both"));
    // The batch is read before the ports are checked: with "--batch -" and no port, standard input
    // is read to its end before the missing port is reported.
    std::optional<Commands> read = readBatch(parser.value(batch), &error);
    if (!read)
      return usage(error);
    commands = std::move(*read);
  } else {
    const std::optional<std::vector<CommandWords>> words = CommandsFromArguments(positional, &error);
    if (!words)
      return usage(error);
    for (const CommandWords& c : *words) {
      QString note;
      if (const auto wrong = take(c, commands, &note))
        return usage(*wrong);
      if (!note.isEmpty())
        commands.notes << note;
    }
  }
  // Only ports is refused beside --port or --set. A list goes through with them, as
  // CommandListing() takes no port and its output does not depend on one.
  if (commands.action == Invocation::Action::Ports && !(inv.ports.isEmpty() && inv.sets.isEmpty()))
    return usage(QStringLiteral("ports stands alone: it lists the port numbers 1-16 and sends nothing"));
  // Leaves before the checks for a command, a port and a set, none of which a listing needs. A run
  // keeps the action that a new Invocation starts with.
  if (commands.action != Invocation::Action::Run) {
    inv.action = commands.action;
    return inv;
  }
  inv.requests = std::move(commands.requests);
  inv.notes = std::move(commands.notes);
  if (inv.requests.empty())
    return usage(QStringLiteral("no command given (see --help)"));
  inv.broker = parser.isSet(broker);
  // These checks come before the file is loaded, so a wrong mix of options is reported even where
  // the configuration cannot be read. They also make sure that a run with --broker names at least
  // one set, which the block below relies on to reach takeBroker().
  if (inv.broker) {
    // telvarod holds the ports; it knows them as its sets.
    if (!inv.ports.isEmpty())
      return usage(QStringLiteral("with --broker the ports are sets of the configuration: --set NAME, not --port"));
    if (inv.sets.isEmpty())
      return usage(QStringLiteral("--broker needs the sets to send to: --set NAME"));
    if (inv.trace)
      return usage(QStringLiteral("--trace shows the line, which telvarod holds: not with --broker"));
  }
  if (inv.ports.isEmpty() && inv.sets.isEmpty())
    return usage(QStringLiteral("no port given: --port DEVICE, a port number 1-16 or a URL"));
  if (!inv.sets.isEmpty()) {
    // Only now, when a set is asked for: a machine without the file runs
    // every other command line as before.
    const config::Config file = config::LoadConfig(inv.configFile);
    if (!file.ok()) {
      // One line for each problem, all of them at once, so that the file can be corrected in one
      // go.
      QStringList lines;
      for (const config::Problem& p : file.problems)
        lines << Outside(file.describe(p), kLineChars);
      return usage(lines.join(QLatin1Char('\n')));
    }
    for (const QString& name : inv.sets) {
      const config::SetSettings* s = file.set(name);
      if (!s) {
        const QStringList ids = file.setIds();
        return usage(QStringLiteral("%1: no set '%2' (%3)")
                         .arg(Outside(inv.configFile), Outside(name),
                              ids.isEmpty() ? QStringLiteral("it has none")
                                            : QStringLiteral("it has ") + ids.join(QStringLiteral(", "))));
      }
      if (inv.broker) {
        // Compared by id, because a run through the broker opens no port here. Without --broker a
        // set given twice yields the same port twice, which Run() finds when it compares the
        // endpoints.
        if (std::any_of(inv.brokerSets.cbegin(), inv.brokerSets.cend(),
                        [&](const config::SetSettings& b) { return b.id == s->id; }))
          return usage(QStringLiteral("set '%1' is given twice").arg(Outside(name)));
        // A copy, since file and what it holds are gone at the end of this block.
        inv.brokerSets.push_back(*s);
      } else {
        // Appended after every --port, so the ports of sets come last whatever the order on the
        // command line.
        inv.ports << s->port;
      }
    }
    // Must come before takeBroker(), which overwrites only what the option gives: "--broker=hub"
    // keeps the file's port, "--broker=hub:1884" replaces both. The user name, password file and
    // TLS files stay the file's in either case.
    inv.mqtt = file.mqtt;
    QString hostProblem;
    if (inv.broker && !takeBroker(parser.value(broker), inv.mqtt, &hostProblem))
      return usage(QStringLiteral("--broker=%1: %2")
                       .arg(Outside(parser.value(broker)),
                            hostProblem.isEmpty()
                                ? QStringLiteral("expected HOST, HOST:PORT or [ADDRESS]:PORT with a port 1-65535")
                                : hostProblem));
  }
  return inv;
}

} // namespace telvaro::ctl
