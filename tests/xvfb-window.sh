#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The real program on a real X server (Xvfb, no window manager, so the window
# has no frame): title and client size, mouse and keyboard input reaching the
# port, and a clean exit that closes the port when the window is closed.
#
#   tests/xvfb-window.sh pty BIN_DIR        port 1 is a bare pseudo-terminal
#   tests/xvfb-window.sh sim BIN_DIR [PNG]  port 1 is the simulated television;
#                                           with PNG, a screenshot once connected
set -euo pipefail

mode=${1:-}
bin=${2:-}
shot=${3:-}
case "$mode" in pty | sim) ;; *) echo "usage: $0 pty|sim BIN_DIR [PNG]" >&2; exit 2 ;; esac
[ -x "$bin/telvaro" ] || { echo "no telvaro in '$bin'" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=script-common.sh
. "$here/script-common.sh"

# A server of its own on a display it picks itself, so parallel runs never race
# for a display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
retry 10 test -s "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$tmp/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

if [ "$mode" = pty ]; then
  python3 "$here/xvfb-helper.py" pty >"$tmp/pty.log" &
  pids+=($!)
  retry 5 test -s "$tmp/pty.log" || fail "no pseudo-terminal"
  port=$(head -n1 "$tmp/pty.log")
else
  "$bin/telvaro-tvsim" --link "$tmp/tv" >"$tmp/sim.log" 2>"$tmp/sim-stderr.log" &
  pids+=($!)
  retry 5 test -s "$tmp/sim.log" || fail "the simulator did not start"
  port=$tmp/tv
fi

# Port 1 only: the startup scan must not touch the machine's own serial devices.
others=()
for n in $(seq 2 16); do others+=(--com "$n=$tmp/no-device"); done
"$bin/telvaro" --com 1="$port" "${others[@]}" >"$tmp/telvaro.log" 2>&1 &
telvaro=$!
pids+=($telvaro)

find_window() { wid=$(xdotool search --onlyvisible --name '^Telvaro$' 2>/dev/null | head -n1) && [ -n "$wid" ]; }
retry 10 find_window || fail "no visible window titled Telvaro"
info=$(xwininfo -id "$wid")
[ "$(xdotool getwindowname "$wid")" = Telvaro ] || fail "title is '$(xdotool getwindowname "$wid")'"
grep -q 'Map State: IsViewable' <<<"$info" || fail "window not shown"
width=$(sed -n 's/^ *Width: //p' <<<"$info")
height=$(sed -n 's/^ *Height: //p' <<<"$info")
[ "$width x $height" = "682 x 230" ] || fail "client area is $width x $height, not 682 x 230"

# Connect the way the operator does: the port list (its text field), the
# Down key to pick "COM 1", then the setup button.
xdotool mousemove --window "$wid" 40 26 click 1
sleep 0.2
xdotool key Down
sleep 0.2
xdotool mousemove --window "$wid" 156 23 click 1

if [ "$mode" = pty ]; then
  # Nobody answers here; the power-on command on the line is enough.
  sent() { sed -n 's/^data //p' "$tmp/pty.log" | tr -d '\n' | grep -q '504f5752312020200d'; }
  retry 5 sent || fail "\"POWR1   \" CR did not reach the pseudo-terminal"
else
  connected() { grep -q '^VOLM??   -> volume is 20$' "$tmp/sim.log"; }
  retry 5 connected || fail "the connect sequence did not reach the simulator"
  grep -q '^POWR1    -> power on$' "$tmp/sim.log" || fail "no power-on before the volume query"
  if [ -n "$shot" ]; then
    sleep 0.5 # the reply, the status shown on the next tick, the lamps dark again
    import -window "$wid" "$shot"
  fi
fi

# QSerialPort holds a lock file with the owner's pid while the port is open and
# removes it on close(); a program that merely dies leaves it behind.
lock_of_telvaro() {
  local f
  for f in /var/lock/LCK..* /run/lock/LCK..* /etc/locks/LCK..* /var/spool/locks/LCK..* /var/spool/uucp/LCK..* \
    "${TMPDIR:-/tmp}"/LCK..*; do
    [ -f "$f" ] && [ "$(head -n1 "$f" 2>/dev/null)" = "$telvaro" ] && return 0
  done
  return 1
}
retry 2 lock_of_telvaro || fail "the port is not open after connecting"

# Close the window as a window manager's close button would.
python3 "$here/xvfb-helper.py" close "$wid"
exited() { ! kill -0 "$telvaro" 2>/dev/null; }
retry 5 exited || fail "telvaro still runs after its window was closed"
status=0
wait "$telvaro" || status=$?
[ "$status" -eq 0 ] || fail "telvaro exited with status $status"
! lock_of_telvaro || fail "the port was not closed (lock file left behind)"
if [ "$mode" = pty ]; then
  [ "$(grep -E '^(opened|closed)$' "$tmp/pty.log" | tail -n1)" = closed ] || fail "the pseudo-terminal is still open"
fi
echo "ok: $mode"
