// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Ctl.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
  // No display: it runs over ssh, from cron and in a systemd unit.
  QCoreApplication app(argc, argv);
  return telvaro::ctl::Main(QCoreApplication::arguments(), TELVARO_VERSION);
}
