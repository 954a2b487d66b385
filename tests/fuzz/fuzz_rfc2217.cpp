// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The RFC 2217 client codec: arbitrary server bytes.
//
// Input layout: one byte that seeds how the rest is cut into reads (and
// whether the round trip runs in binary mode, its lowest bit), then the
// server's bytes.
//
// Checked: the same bytes in any chunks give the same line data, answers,
// line-error kinds and final state as in one read; what a read gives is
// bounded by what came in (data never longer, answers at most a few bytes a
// byte plus the one line set-up); line data encoded by one client and read
// by another in the same mode comes back unchanged, with nothing to answer.

#include "Rfc2217.h"
#include "support/TelnetBytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using telvaro::serial::Rfc2217Client;
using namespace telvaro::serial::telnet;

namespace {

[[noreturn]] void fail(const char* what)
{
  std::fprintf(stderr, "fuzz_rfc2217: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what)
{
  if (!ok)
    fail(what);
}

using telnetbytes::agreed;
using telnetbytes::cmd;

// The line set-up and masks, and the signature: what may come out once
// however little came in.
constexpr qsizetype kOnce = 128;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const std::uint8_t seed = data[0];
  const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

  Rfc2217Client whole;
  (void)whole.open();
  const Rfc2217Client::Received all = whole.receive(stream);
  check(all.data.size() <= stream.size(), "more line data than bytes received");
  check(all.answer.size() <= 3 * stream.size() + kOnce, "answers out of proportion to what came in");

  // Cut into reads of 1 to 16 bytes, as the seed says.
  Rfc2217Client cut;
  (void)cut.open();
  Rfc2217Client::Received pieces;
  std::uint32_t state = seed * 2654435761u + 1;
  for (qsizetype at = 0; at < stream.size();) {
    state = state * 1103515245u + 12345u;
    const qsizetype n = std::min<qsizetype>(1 + ((state >> 16) & 15), stream.size() - at);
    const Rfc2217Client::Received r = cut.receive(stream.sliced(at, n));
    check(r.data.size() <= n, "a read gave more line data than it had bytes");
    pieces.data += r.data;
    pieces.answer += r.answer;
    pieces.lineErrors |= r.lineErrors;
    at += n;
  }
  check(pieces.data == all.data, "line data depends on how the bytes were cut");
  check(pieces.answer == all.answer, "answers depend on how the bytes were cut");
  check(pieces.lineErrors == all.lineErrors, "line errors depend on how the bytes were cut");
  check(cut.comPort() == whole.comPort() && cut.ready() == whole.ready() && cut.binaryIn() == whole.binaryIn() &&
            cut.binaryOut() == whole.binaryOut() && cut.flowSuspended() == whole.flowSuspended() &&
            cut.serverLine() == whole.serverLine(),
        "the state depends on how the bytes were cut");

  // Round trip of the same bytes as line data.
  const bool binary = (seed & 1) != 0;
  const Rfc2217Client sender = agreed(binary);
  Rfc2217Client receiver = agreed(binary);
  const QByteArray wire = sender.encode(stream);
  check(wire.size() <= 2 * stream.size(), "encoding more than doubles the data");
  const Rfc2217Client::Received back = receiver.receive(wire);
  check(back.data == stream.toByteArray(), "encoded data does not read back unchanged");
  check(back.answer.isEmpty() && back.lineErrors == 0, "encoded data read back as commands");
  return 0;
}
