// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// telvaroctl's batch files, as arbitrary UTF-8 text: split into commands and
// each command's words read as a command.
//
// Checked on every input: line numbers never go down and stay within the
// text's lines; no command has no words; every command that reads as one
// makes a frame of eight printable ASCII characters and a CR; and reading
// the same words again gives the same frame.

#include "Protocol.h"
#include "Script.h"
#include "Vocabulary.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& text)
{
  std::fprintf(stderr, "fuzz_script: %s for \"%s\"\n", what, text.toUtf8().constData());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString error;
  const auto commands = telvaro::remote::CommandsFromBatch(text, &error);
  if (!commands) {
    if (error.isEmpty())
      fail("a refusal without a reason", text);
    return 0;
  }
  const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
  int line = 1;
  for (const telvaro::remote::CommandWords& c : *commands) {
    if (c.words.isEmpty())
      fail("a command without words", text);
    if (c.line < line || c.line > lines)
      fail("a line number out of order", text);
    line = c.line;
    const auto request = telvaro::remote::ParseRequest(c.words, &error);
    if (!request) {
      if (error.isEmpty())
        fail("a refusal without a reason", text);
      continue;
    }
    const QString frame = request->frameText();
    if (frame.size() != 9 || frame.back() != u'\r')
      fail("a frame that is not eight characters and a CR", text);
    for (qsizetype i = 0; i < 8; ++i)
      if (frame[i].unicode() < 0x20 || frame[i].unicode() > 0x7e)
        fail("a frame with a character that is not printable ASCII", text);
    const auto again = telvaro::remote::ParseRequest(c.words, &error);
    if (!again || again->frame != request->frame)
      fail("the same words read differently", text);
  }
  return 0;
}
