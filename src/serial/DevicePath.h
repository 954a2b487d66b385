// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Device paths as the file system has them, and the one the serial adapter
// opens.
//
// A path is a string of bytes, not always UTF-8 (a link named on a system
// with another encoding). Paths are held as text here, as the port map and
// the command line hold them: a byte that is not part of UTF-8 becomes one
// character U+DC80-U+DCFF (as Python's "surrogateescape" does), so that the
// path comes back to the same bytes. QFile::decodeName and encodeName would
// turn such a byte into U+FFFD for good.

#include <QByteArray>
#include <QString>

namespace telvaro::serial {

[[nodiscard]] QString PathFromBytes(const QByteArray& bytes);
[[nodiscard]] QByteArray BytesOfPath(const QString& path);
[[nodiscard]] bool IsUtf8(const QByteArray& bytes);

// The real path, links resolved; empty when there is nothing there.
[[nodiscard]] QByteArray RealPath(const QByteArray& path);
// The pseudo-terminal multiplexer (/dev/ptmx, /dev/pts/ptmx): opening it
// makes a new pseudo-terminal, with nobody on its other side.
[[nodiscard]] bool IsPtyMultiplexer(const QByteArray& path);

// What the serial adapter gives QSerialPort to open for `device`: its real
// path, so that a link and its target share one lock. Empty when there is
// nothing there, when it is the multiplexer, or when the real path is not
// UTF-8: QSerialPort takes the name as text and gives open() its UTF-8
// bytes, so such a name cannot reach the device.
[[nodiscard]] QString OpenablePath(const QString& device);

} // namespace telvaro::serial
