// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WindowApplication.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace telvaro {

namespace {

struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

QtMessageHandler g_previous = nullptr;
QList<HeldMessage>* g_held = nullptr;

void holdWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
  if (type == QtFatalMsg) {
    // Qt found no display it could use (none set, or no server behind it).
    std::fputs("telvaro: no display: run it in a desktop session, or use xvfb-run\n", stderr);
    std::_Exit(1);
  }
  g_held->append({type, QByteArray(context.category), text});
}

} // namespace

std::unique_ptr<QApplication> MakeWindowApplication(int& argc, char** argv)
{
  QList<HeldMessage> held;
  g_held = &held;
  g_previous = qInstallMessageHandler(holdWhileStarting);
  // The window's class (WM_CLASS) and, on Wayland, its app id name the
  // desktop entry, so that docks and task bars match the window to its
  // launcher and icon; the class stays the same under any program name.
  QCoreApplication::setApplicationName(QStringLiteral("telvaro"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.telvaro.Telvaro"));
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(g_previous);
  g_held = nullptr;
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
    if (g_previous)
      g_previous(m.type, context, m.text);
  }
  return app;
}

} // namespace telvaro
