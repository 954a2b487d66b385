// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// Polls every 2 ms for visible message boxes, since a modal box holds up the code that opened it
// while its own event loop still runs timers. scan() records a box once, lets the test's hook act
// on it, then may press OK.
DialogWatcher::DialogWatcher(bool autoClose) : m_timer(new QTimer(this)), m_autoClose(autoClose)
{
  m_timer->setInterval(2);
  connect(m_timer, &QTimer::timeout, this, &DialogWatcher::scan);
  m_timer->start();
}

namespace {

QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
  if (type == QtWarningMsg && message.contains(QLatin1String("does not support propagateSizeHints")))
    return;
  previousHandler(type, context, message);
}

} // namespace

void DialogWatcher::quietOffscreenWarnings()
{
  // Installed once only: a second install would return quietHandler itself as the previous
  // handler, and it would then call itself without end.
  if (!previousHandler)
    previousHandler = qInstallMessageHandler(quietHandler);
}

QList<QMessageBox*> DialogWatcher::openBoxes()
{
  QList<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
      boxes << box;
  return boxes;
}

void DialogWatcher::pressOk(QMessageBox* box)
{
  if (QAbstractButton* ok = box->button(QMessageBox::Ok))
    ok->click();
  else
    box->accept();
}

void DialogWatcher::scan()
{
  // A box is marked when first seen; its address may be reused by the next one.
  for (QMessageBox* box : openBoxes()) {
    if (box->property("watched").toBool())
      continue;
    // Marked before the hook runs, so that a scan from an event loop inside the hook does not
    // record the box twice.
    box->setProperty("watched", true);
    shown << ShownBox{box->windowTitle(), box->property("classicText").toString(), static_cast<int>(box->icon())};
    // The hook may close and delete the box; the guard then turns null and OK is not pressed.
    QPointer<QMessageBox> guard(box);
    if (afterOpen)
      afterOpen(box);
    if (m_autoClose && guard)
      pressOk(box);
  }
}

std::optional<telvaro::errors::MessageCode> CodeOfText(const QString& text)
{
  for (int code = telvaro::errors::kFirstCode; code <= telvaro::errors::kLastCode; ++code)
    if (telvaro::errors::CommErrorText(code) == text)
      return static_cast<telvaro::errors::MessageCode>(code);
  return std::nullopt;
}
