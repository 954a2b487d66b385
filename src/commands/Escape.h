// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The one escaper of text from outside (a port as given, a command's words,
// a value from the configuration file, a server's reason, a reply), for
// every program and every layer that quotes one in a message: the window's
// port names, telvaroctl, telvarod's log and --check-config all show the
// same character the same way (a BEL is \x07 everywhere) and cut a long
// text at the same length.

#include <QString>

namespace telvaro {

// How much of a text from outside is shown, and how long a printed line may
// get. One cap for every message that quotes such a text.
inline constexpr qsizetype kShownChars = 256;
inline constexpr qsizetype kLineChars = 2048;

// A text from outside as it may reach a terminal: printable characters (any
// script) as they are, every other one escaped (\r, \n, \t, \xNN below
// U+0100, \uNNNN above, so \x1b, \x00, \u2028), at most `max` characters
// of the result, "..." marking a cut. A backslash stays as it is, so that
// a text escaped once comes through a second pass unchanged.
[[nodiscard]] QString Outside(const QString& text, qsizetype max = kShownChars);

// Characters as they were on the line (a reply, a frame): printable ASCII as
// it is, the rest escaped as Outside() escapes it, and the backslash and the
// double quote too, since such a text is shown in double quotes. Not cut:
// what the line brings is bounded where it is collected.
[[nodiscard]] QString Escaped(const QString& text);

// The cap alone, for a text that goes into JSON, which escapes it itself.
[[nodiscard]] QString Capped(const QString& text, qsizetype max = kShownChars);

} // namespace telvaro
