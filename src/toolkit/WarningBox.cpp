// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WarningBox.h"

#include "Form.h"

#include <QMessageBox>

namespace telvaro::tk {

void showWarning(QWidget* parent, const QString& title, const QString& text)
{
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::Warning, title, shown, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("warningBox"));
  // Otherwise Qt would guess the format and could render tags in the text.
  box.setTextFormat(Qt::PlainText);
  box.setProperty("classicText", text);
  // A null parent, or one outside a Form, skips both calls; the box still opens.
  if (auto* form = qobject_cast<Form*>(parent ? parent->window() : nullptr)) {
    // Both calls must precede exec(), which blocks until the box is closed.
    form->timerRestarts().beforeModalLoop();
    form->repaints().beforeModalLoop();
  }
  box.exec();
}

} // namespace telvaro::tk
