// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "NetworkSide.h"

#include "Report.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

namespace telvaro::ctl {

QString NetworkSideFile()
{
  // applicationDirPath() reads /proc/self/exe: the link in /usr/bin leads
  // to the program in lib/telvaro, where the plugin is.
  return QCoreApplication::applicationDirPath() + QStringLiteral("/telvaroctl-net.so");
}

const NetworkSide* LoadNetworkSide(const char* version, QString* error)
{
  struct Loaded {
    const NetworkSide* side = nullptr;
    QString error;
  };
  // Once: a second load would only say the same. The handle is never
  // closed: the ports it made live until the program ends.
  static const Loaded loaded = [version] {
    Loaded l;
    const QString file = NetworkSideFile();
    const auto fail = [&](const QString& why) {
      l.error = QStringLiteral("network ports and --broker need the plugin: ") + why;
      return l;
    };
    void* handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() names the file: "FILE: cannot open shared object file: ...".
    if (!handle)
      return fail(Outside(QString::fromLocal8Bit(::dlerror())));
    const auto inFile = [&](const QString& why) { return fail(QStringLiteral("%1: %2").arg(Outside(file), why)); };
    const auto entry = reinterpret_cast<NetworkSideEntry>(::dlsym(handle, kNetworkSideEntry));
    if (!entry)
      return inFile(QStringLiteral("it has no %1").arg(QLatin1String(kNetworkSideEntry)));
    QString why;
    l.side = entry(version, &why);
    return l.side ? l : inFile(why);
  }();
  if (!loaded.side && error)
    *error = loaded.error;
  return loaded.side;
}

} // namespace telvaro::ctl
