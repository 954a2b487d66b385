// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The running program: where it is installed, and its end.

#include <QString>

namespace telvaro::tk {

[[nodiscard]] QString programFolder();
void endProgram();

} // namespace telvaro::tk
