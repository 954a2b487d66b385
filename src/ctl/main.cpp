// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Ctl.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
  // Qt's own event dispatcher instead of GLib's, on every session thread too
  // (each reads this when it makes its dispatcher): GLib's writes the
  // thread's eventfd for every event posted, Qt's only to wake a sleeping
  // loop. Measured with scripts/bench --only ctl and strace -c -f on 64
  // ptys (bench/RESULTS.md, "telvaroctl's libraries"). A value the caller
  // set is kept.
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
    qputenv("QT_NO_GLIB", "1");
  // No display: it runs over ssh, from cron and in a systemd unit.
  QCoreApplication app(argc, argv);
  return telvaro::ctl::Main(QCoreApplication::arguments(), TELVARO_VERSION);
}
