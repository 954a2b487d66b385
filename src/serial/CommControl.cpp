// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CommControl.h"

namespace telvaro::serial {

CommControl::CommControl(QObject* parent) : QObject(parent)
{
}

CommControl::~CommControl() = default;

} // namespace telvaro::serial
