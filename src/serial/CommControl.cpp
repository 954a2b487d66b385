// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serial/CommControl.h"

namespace serial {

CommControl::CommControl(QObject* parent) : QObject(parent)
{
}

CommControl::~CommControl() = default;

} // namespace serial
