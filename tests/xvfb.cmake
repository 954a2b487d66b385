# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The real program on a real X server (tests/xvfb-window.sh): one run with a
# bare pseudo-terminal as port 1, one with the simulated television.
add_script_tests(xvfb_window
  TOOLS Xvfb xdotool xwininfo python3
  MODES pty sim
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/xvfb-window.sh <MODE> ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
