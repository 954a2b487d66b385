// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Form.h"

#include "Units.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace telvaro::tk {

// Provides a fixed-size window that announces its loading and closing by signals. showCentred()
// runs load() first, so the frame is measured and centred after the Load handlers have run.
Form::Form(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
}

void Form::setCaption(const QString& caption)
{
  setWindowTitle(caption);
}

void Form::setOuterSize(int widthTwips, int heightTwips)
{
  constexpr int kSideBorder = 45;
  constexpr int kTopBorder = 330;
  // An outer size of 6000 by 4000 twips leaves 5910 by 3625 for the client area.
  setFixedSize(px(widthTwips - 2 * kSideBorder), px(heightTwips - kTopBorder - kSideBorder));
}

void Form::load()
{
  if (m_loaded)
    return;
  // Set before the signal, so a handler that calls load() again does not raise Load twice.
  m_loaded = true;
  emit Load();
}

void Form::showCentred()
{
  load();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
}

void Form::closeEvent(QCloseEvent* event)
{
  event->accept();
  emit Unload();
}

} // namespace telvaro::tk
