// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace telvaro::serial {

class CommControl;

// Sets a control up for the television's line: 9600 8N1, a notification for
// every received character and for the emptied transmit buffer, text input,
// whole reads. The port number and the open state are left alone.
void ConfigureForTelevision(CommControl& comm);

} // namespace telvaro::serial
