// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Fonts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace telvaro::tk {

void installFontSubstitutes()
{
  QFont::insertSubstitutions(QString::fromUtf16(kJapaneseFace),
                             {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"),
                              QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                              QStringLiteral("Droid Sans Japanese")});
}

QFont japaneseFont(qreal pointSize, bool bold)
{
  // Charset 128 (Japanese) has no counterpart in Qt: the substitutes above are
  // Japanese faces, and Qt falls back per glyph for anything they lack.
  QFont font(QString::fromUtf16(kJapaneseFace));
  font.setPointSizeF(pointSize);
  font.setBold(bold);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

bool installQtTranslations()
{
  // Japanese whatever the operator's locale: every other text is.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

} // namespace telvaro::tk
