// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The Japanese face the window names, and Qt's own texts in Japanese.

#include <QFont>

namespace telvaro::tk {

// Qt is told which installed faces stand in for the face, so the name stays
// what the program set.
inline constexpr char16_t kJapaneseFace[] = u"ＭＳ Ｐゴシック";
void installFontSubstitutes();
[[nodiscard]] QFont japaneseFont(qreal pointSize, bool bold);

// Qt's own texts (the edit menu of a text box, the menu of a scroll bar) in
// Japanese, from Qt's catalogue. false, with Qt's English left, when the
// catalogue is not installed.
bool installQtTranslations();

} // namespace telvaro::tk
