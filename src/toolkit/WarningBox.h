// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

class QWidget;

namespace telvaro::tk {

// Modal warning box with one OK button; returns when it is closed. The box
// carries the text exactly as given in its "classicText" property. Opened
// over a form, it lets that form's clicked button paint first and keeps the
// timers whose handler opened it firing while it is open.
void showWarning(QWidget* parent, const QString& title, const QString& text);

} // namespace telvaro::tk
