// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The command line: arbitrary argument lists (the input split at NUL bytes,
// each piece read as UTF-8).
//
// Checked on every input: parsing never crashes and is repeatable; an error
// always carries a message and every other result maps each port number to
// a device; a list that parsed keeps parsing to the same result when the
// valid --com mappings it contains are given again in the other spelling
// (--com N=DEV and --com=N=DEV).

#include "CommandLine.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
  std::fprintf(stderr, "fuzz_cmdline: %s\n", what);
  std::abort();
}

bool samePorts(const telvaro::serial::PortMap& a, const telvaro::serial::PortMap& b)
{
  for (int n = telvaro::serial::PortMap::kFirst; n <= telvaro::serial::PortMap::kLast; ++n)
    if (a.device(n) != b.device(n))
      return false;
  return true;
}

// --com N=DEV becomes --com=N=DEV and the other way round. An argument that
// may be the value of the option before it ("-platform --com=1=x") or that
// follows "--" is left as it is: there the two spellings mean different
// things.
QStringList respelled(const QStringList& args)
{
  QStringList out;
  bool mayBeValue = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg == QLatin1String("--")) {
      out << args.mid(i);
      break;
    }
    if (!mayBeValue && arg == QLatin1String("--com") && i + 1 < args.size()) {
      out << QStringLiteral("--com=") + args[i + 1];
      ++i;
      mayBeValue = false;
      continue;
    }
    if (!mayBeValue && arg.startsWith(QLatin1String("--com=")))
      out << QStringLiteral("--com") << arg.mid(6);
    else
      out << arg;
    mayBeValue = arg.startsWith(QLatin1Char('-')) && !arg.contains(QLatin1Char('='));
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  QStringList args;
  if (size > 0) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& piece : bytes.split('\0'))
      args << QString::fromUtf8(piece);
  }

  using telvaro::CommandLine;
  const CommandLine cl = CommandLine::parse(args);
  const CommandLine again = CommandLine::parse(args);
  if (again.action != cl.action || again.error != cl.error || !samePorts(again.ports, cl.ports))
    fail("parsing the same list twice differs");

  if (cl.action == CommandLine::Action::Error) {
    if (cl.error.trimmed().isEmpty())
      fail("an error without a message");
    return 0;
  }
  if (!cl.error.isEmpty())
    fail("a message without an error");
  for (int n = telvaro::serial::PortMap::kFirst; n <= telvaro::serial::PortMap::kLast; ++n)
    if (cl.ports.device(n).isEmpty())
      fail("a port number without a device");

  const CommandLine other = CommandLine::parse(respelled(args));
  if (other.action != cl.action || !samePorts(other.ports, cl.ports))
    fail("the two spellings of --com parse differently");
  return 0;
}
