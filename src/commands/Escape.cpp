// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Escape.h"

namespace telvaro {

namespace {

// Makes text from outside fit to show in a message. Outside escapes what is not printable and cuts
// the result, Escaped prepares a text for double quotes at full length, and Capped only cuts. The
// first two share escapeOf, so a control character looks the same from either.
const QString kCut = QStringLiteral("...");

bool printable(char32_t u)
{
  if (u < 0x20 || (u >= 0x7f && u < 0xa0))
    return false;
  if (u < 0x7f)
    return true;
  // Line and paragraph separators, bidirectional overrides and the like
  // move or hide text on a terminal.
  const QChar::Category category = QChar::category(u);
  return QChar::isPrint(u) && category != QChar::Other_Format && category != QChar::Separator_Line &&
         category != QChar::Separator_Paragraph;
}

QString escapeOf(char32_t u)
{
  switch (u) {
  case U'\r': return QStringLiteral("\\r");
  case U'\n': return QStringLiteral("\\n");
  case U'\t': return QStringLiteral("\\t");
  default:
    return u < 0x100 ? QStringLiteral("\\x%1").arg(static_cast<uint>(u), 2, 16, QLatin1Char('0'))
                     : QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
  }
}

} // namespace

QString Outside(const QString& text, qsizetype max)
{
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t u = text[i].unicode();
    qsizetype width = 1;
    // A surrogate pair is judged as one character; a lone half is escaped.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      u = QChar::surrogateToUcs4(text[i], text[i + 1]);
      width = 2;
    }
    const QString piece = printable(u) ? text.mid(i, width) : escapeOf(u);
    // Pieces go in whole, so a cut never splits an escape or a pair. The mark comes on top of max.
    if (out.size() + piece.size() > max) {
      out += kCut;
      break;
    }
    out += piece;
    i += width - 1;
  }
  return out;
}

QString Escaped(const QString& text)
{
  QString out;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\\' || u == u'"')
      out += QLatin1Char('\\') + c;
    else if (u >= 0x20 && u <= 0x7e)
      out += c;
    else
      out += escapeOf(u);
  }
  return out;
}

QString Capped(const QString& text, qsizetype max)
{
  if (text.size() <= max)
    return text;
  // Gives up one character rather than keep half a pair.
  qsizetype keep = max;
  if (text[keep - 1].isHighSurrogate())
    --keep;
  return text.left(keep) + kCut;
}

} // namespace telvaro
