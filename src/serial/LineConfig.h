// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace telvaro::serial {

class CommControl;

// Sets a control up for the television's line: 9600 8N1, with its
// notifications for received characters and the emptied transmit buffer.
// The port number and the open state are left alone.
void ConfigureForTelevision(CommControl& comm);

} // namespace telvaro::serial
