/*
 * Sorts a reply into positive or negative by its ending, and falls back on a plain-number test
 * when it ends in neither OK nor ERR.
 */
#include "serial/ReplyParser.h"

namespace telvaro {

namespace {

bool isBlank(QChar c)
{
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

bool IsNumeric(const QString& text)
{
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && isBlank(text[i]))
    ++i;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
    ++i;
  int digits = 0;
  int points = 0;
  for (; i < n; ++i) {
    const QChar c = text[i];
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      ++digits;
    else if (c == QLatin1Char('.') && points == 0)
      ++points;
    else
      break;
  }
  while (i < n && isBlank(text[i]))
    ++i;
  // " -1.5 " passes; "." has no digit, and "1.2.3" stops the scan at its second point.
  return digits > 0 && i == n;
}

Reply ClassifyReply(const QString& text)
{
  QString s = text;
  s.remove(QLatin1Char('\r'));
  const QString ok = QStringLiteral("OK");
  const QString err = QStringLiteral("ERR");
  if (s == ok)
    return {true, s};
  if (s == err)
    return {false, s};
  // "12OK" gives the payload "12", while a bare OK, caught above, keeps its text as payload.
  if (s.endsWith(ok))
    return {true, s.left(s.size() - 2)};
  if (s.endsWith(err))
    return {false, s.left(s.size() - 3)};
  return {IsNumeric(s), s};
}

} // namespace telvaro
