// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Seeing and closing the program's modal message boxes from a test.

#include "WarningDialogs.h"
#include "support/RecordingReporter.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMessageBox;
class QTimer;

struct ShownBox {
  QString title;
  QString text; // exactly as the program gave it
  int icon = 0; // QMessageBox::Icon
};

// Records every warning box that opens. With autoClose it presses OK on each,
// after `afterOpen` (if set) has run inside the box's event loop.
class DialogWatcher : public QObject {
  Q_OBJECT
public:
  explicit DialogWatcher(bool autoClose = true);
  QList<ShownBox> shown;
  std::function<void(QMessageBox*)> afterOpen;
  // The boxes showing now, in no particular order.
  [[nodiscard]] static QList<QMessageBox*> openBoxes();
  static void pressOk(QMessageBox* box);
  // The offscreen platform warns about every message box it shows, which
  // only buries a long test's report.
  static void quietOffscreenWarnings();

private:
  void scan();
  QTimer* m_timer = nullptr;
  bool m_autoClose = true;
};

// The message code whose text a box shows, found by comparing with the text
// of every code; empty for any other text.
[[nodiscard]] std::optional<telvaro::errors::MessageCode> CodeOfText(const QString& text);
