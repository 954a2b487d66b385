// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QApplication>

#include <memory>

namespace telvaro {

// The application object of the window. Qt ends a program that finds no
// display with a fatal error (SIGABRT, after advice to reinstall it); here
// the operator reads what is missing on stderr instead, and the program ends
// with status 1. What Qt says while it starts is passed on once it has. The
// application is named after its desktop entry.
[[nodiscard]] std::unique_ptr<QApplication> MakeWindowApplication(int& argc, char** argv);

} // namespace telvaro
