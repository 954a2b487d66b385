// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Program.h"

#include <QCoreApplication>

namespace telvaro::tk {

QString programFolder()
{
  return QCoreApplication::applicationDirPath();
}

void endProgram()
{
  QCoreApplication::exit(0);
}

} // namespace telvaro::tk
