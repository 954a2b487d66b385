#!/usr/bin/env bash
# Checks what a release puts on a machine, from a finished build directory.
#
#   packaging/check-install.sh tree BUILD_DIR   cmake --install into a scratch
#       prefix: the layout, the links in bin/, the desktop entry, icon and
#       AppStream data (appstreamcli validate), the installed program started
#       through its link, on the command line and under Xvfb, where it must
#       show the lamp pictures of its own pic/ folder and end cleanly when its
#       window is closed
#   packaging/check-install.sh deb BUILD_DIR    cpack -G DEB into a scratch
#       folder: the package's fields and dependencies, its contents, and the
#       program unpacked from it
#
# Nothing is installed on the machine itself. The program never sees the
# machine's serial devices: all sixteen port numbers are mapped away.
set -euo pipefail

mode=${1:-}
build=${2:-}
case "$mode" in tree | deb) ;; *) echo "usage: $0 tree|deb BUILD_DIR" >&2; exit 2 ;; esac
[ -f "$build/CMakeCache.txt" ] || { echo "not a build directory: '$build'" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
app_id=org.telvaro.Telvaro
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# shellcheck source=../tests/script-common.sh
. "$src/tests/script-common.sh"

no_ports=()
for n in $(seq 1 16); do no_ports+=(--com "$n=$tmp/no-device-$n"); done

# The program at $1 answers on the command line without a display.
check_cli() {
  local out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" --version) || fail "$1 --version failed"
  [ "$out" = "telvaro $version" ] || fail "$1 --version says '$out'"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" --list-ports "${no_ports[@]}") ||
    fail "$1 --list-ports failed"
  [ "$(grep -c 'does not open: absent' <<<"$out")" -eq 16 ] || fail "unexpected port listing: $out"
}

if [ "$mode" = deb ]; then
  (cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || fail "cpack failed"
  deb=$tmp/out/telvaro_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $deb"
  info=$(dpkg-deb -f "$deb")
  [ "$(dpkg-deb -f "$deb" Package)" = telvaro ] || fail "package name: $info"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version: $info"
  depends=$(dpkg-deb -f "$deb" Depends)
  names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
  for p in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins fonts-noto-cjk qt6-translations-l10n \
    libc6 libstdc++6; do
    grep -qxF "$p" <<<"$names" || fail "Depends lacks $p: $depends"
  done
  contents=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
  for entry in \
    "./usr/bin/telvaro -> ../lib/telvaro/telvaro" \
    "./usr/bin/telvaro-tvsim -> ../lib/telvaro/telvaro-tvsim" \
    ./usr/lib/telvaro/telvaro ./usr/lib/telvaro/telvaro-tvsim \
    ./usr/lib/telvaro/pic/lamp_blue_on.bmp ./usr/lib/telvaro/pic/lamp_blue_off.bmp \
    ./usr/lib/telvaro/pic/lamp_red_on.bmp ./usr/lib/telvaro/pic/lamp_red_off.bmp \
    "./usr/share/applications/$app_id.desktop" \
    "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    "./usr/share/metainfo/$app_id.metainfo.xml"; do
    grep -qxF "$entry" <<<"$contents" || fail "the package lacks $entry"
  done
  dpkg-deb -x "$deb" "$tmp/root"
  check_cli "$tmp/root/usr/bin/telvaro"
  echo "ok: $deb"
  exit 0
fi

prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || fail "cmake --install failed"
for program in telvaro telvaro-tvsim; do
  [ -x "$prefix/lib/telvaro/$program" ] || fail "no lib/telvaro/$program"
  [ "$(readlink "$prefix/bin/$program")" = "../lib/telvaro/$program" ] || fail "bin/$program is not a link to it"
done
for lamp in blue_on blue_off red_on red_off; do
  [ -f "$prefix/lib/telvaro/pic/lamp_$lamp.bmp" ] || fail "no pic/lamp_$lamp.bmp"
done
desktop=$prefix/share/applications/$app_id.desktop
grep -qx 'Exec=telvaro' "$desktop" || fail "the desktop entry does not start telvaro"
grep -qx 'Categories=Utility;' "$desktop" || fail "the desktop entry is not in Utility"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry names another icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no icon"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >"$tmp/appstream.log" 2>&1 ||
  fail "appstreamcli does not accept the metainfo"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo names another release"
check_cli "$prefix/bin/telvaro"

# The window. The installed copy's "off" picture of the transmit lamp is made
# green, unlike the navy disc built into the program: a green lamp shows the
# program read pic/ beside its resolved path, reached through bin/.
for tool in Xvfb xdotool import convert python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done
convert -size 23x23 xc:'rgb(0,200,0)' -type TrueColor "BMP3:$prefix/lib/telvaro/pic/lamp_blue_off.bmp"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
retry 10 test -s "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$tmp/display")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# PicBlue stands at 4305, 1785 twips and is 23 pixels wide: its centre is at 298, 130.
lamp_colour() { import -window "$1" -crop 1x1+298+130 +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}\b' | head -n1; }

# $1: the program to start; $2: the colour its transmit lamp must settle on.
run_window() {
  local program=$1 want=$2 wid="" status=0
  "$program" "${no_ports[@]}" >"$tmp/telvaro.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  find_window() { wid=$(xdotool search --onlyvisible --pid "$pid" --name '^Telvaro$' 2>/dev/null | head -n1) && [ -n "$wid" ]; }
  retry 10 find_window || fail "$program: no window titled Telvaro"
  lamp_is() { [ "$(lamp_colour "$wid" | tr a-f A-F)" = "$want" ]; }
  retry 5 lamp_is || fail "$program: the transmit lamp shows $(lamp_colour "$wid"), not $want"
  python3 "$src/tests/xvfb-helper.py" close "$wid"
  exited() { ! kill -0 "$pid" 2>/dev/null; }
  retry 5 exited || fail "$program still runs after its window was closed"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$program exited with status $status"
}
run_window "$prefix/bin/telvaro" "#00C800"
# The check can tell: a copy without pic/ beside it keeps the built-in picture.
mkdir "$tmp/elsewhere"
cp "$prefix/lib/telvaro/telvaro" "$tmp/elsewhere/"
run_window "$tmp/elsewhere/telvaro" "#000080"
echo "ok: installed in $prefix"
