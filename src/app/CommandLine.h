// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "PortMap.h"

#include <QString>
#include <QStringList>

namespace telvaro {

struct CommandLine {
  enum class Action { Run, ListPorts, Help, Version, Error };

  Action action = Action::Run;
  serial::PortMap ports = serial::PortMap::defaults();
  QString error; // what was wrong, when action is Error

  // arguments without the program name. Qt's own options (-platform, -style,
  // -session, ...) are accepted and left to Qt.
  [[nodiscard]] static CommandLine parse(const QStringList& arguments);
  // The arguments of main() without the program name, bytes that are not
  // UTF-8 kept as serial::PathFromBytes keeps them.
  [[nodiscard]] static QStringList arguments(int argc, char** argv);
  [[nodiscard]] static QString usage();
};

} // namespace telvaro
