// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Script.h"

#include "Report.h"
#include "Vocabulary.h"

#include <iterator>

namespace telvaro::remote {

namespace {

// Collects words into commands; an end with no words before it is nothing.
class Commands {
public:
  // The line is stored with each command; it stays 0 for commands from arguments, which have no
  // line.
  explicit Commands(int line = 0) : m_line(line) {}
  void word(const QString& w) { m_current << w; }
  void end()
  {
    if (!m_current.isEmpty())
      m_done.push_back({m_current, m_line});
    m_current.clear();
  }
  [[nodiscard]] const QStringList& current() const { return m_current; }
  std::vector<CommandWords> take()
  {
    // The last command need not be followed by a semicolon, so it is closed here.
    end();
    return std::move(m_done);
  }

private:
  int m_line;
  QStringList m_current;
  std::vector<CommandWords> m_done;
};

// Splits one text into words and command ends. False when a quote is not
// closed before the text ends.
bool split(QStringView text, Commands& out)
{
  QString word;
  bool inWord = false;
  // Null while no quote is open; otherwise the character that will close it.
  QChar quote;
  auto flush = [&] {
    if (inWord)
      out.word(word);
    word.clear();
    inWord = false;
  };
  for (const QChar c : text) {
    if (!quote.isNull()) {
      // Inside quotes only the same quote character is special: spaces, ;, # and the other kind of
      // quote are kept, and there is no escape character.
      if (c == quote)
        quote = QChar();
      else
        word += c;
      continue;
    }
    // A quote does not end the word it touches: a'b c'd is the single word ab cd.
    if (c == u'\'' || c == u'"') {
      quote = c;
      inWord = true; // '' is an empty word
    } else if (c == u';') {
      flush();
      out.end();
    } else if (c == u'#' && !inWord) {
      break;
    } else if (c.isSpace()) {
      flush();
    } else {
      word += c;
      inWord = true;
    }
  }
  if (!quote.isNull())
    return false;
  flush();
  return true;
}

template <typename T> std::optional<T> failure(QString* error, const QString& message)
{
  if (error)
    *error = message;
  return std::nullopt;
}

} // namespace

std::optional<std::vector<CommandWords>> CommandsFromArguments(const QStringList& arguments, QString* error)
{
  Commands commands;
  bool rawText = false;
  for (const QString& argument : arguments) {
    // The argument after a command word that takes text is used whole, so its spaces, quotes and
    // semicolons survive.
    if (rawText) {
      commands.word(argument);
      rawText = false;
      continue;
    }
    // The end of an argument ends a word but not the command: the arguments a and b;c give the
    // commands a b and c.
    if (!split(argument, commands))
      return failure<std::vector<CommandWords>>(error,
                                                QStringLiteral("a quote is not closed in '%1'").arg(Outside(argument)));
    const QStringList& current = commands.current();
    // Exactly one word means the command has just been named; once its text has followed, later
    // arguments are split again.
    rawText = current.size() == 1 && TakesText(current[0]);
  }
  return commands.take();
}

std::optional<std::vector<CommandWords>> CommandsFromBatchLine(QStringView line, int number, QString* error)
{
  Commands commands(number);
  if (line.endsWith(u'\r'))
    line.chop(1); // a file written on Windows
  if (!split(line, commands))
    return failure<std::vector<CommandWords>>(error, QStringLiteral("line %1: a quote is not closed").arg(number));
  return commands.take();
}

std::optional<std::vector<CommandWords>> CommandsFromBatch(const QString& text, QString* error)
{
  std::vector<CommandWords> all;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Each line is split on its own, so neither a command nor a quote runs on to the next; one bad
    // line rejects the whole batch.
    auto line = CommandsFromBatchLine(lines[i], static_cast<int>(i) + 1, error);
    if (!line)
      return std::nullopt;
    std::move(line->begin(), line->end(), std::back_inserter(all));
  }
  return all;
}

} // namespace telvaro::remote
