#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Checks what a release puts on a machine, from a finished build directory.
#
#   packaging/check-install.sh tree BUILD_DIR   cmake --install into a scratch
#       prefix: the layout, the links in bin/, the desktop entry, icon and
#       AppStream data (appstreamcli validate), the installed program started
#       through its link, on the command line and under Xvfb, where it must
#       show the lamp pictures of its own pic/ folder and end cleanly when its
#       window is closed
#   packaging/check-install.sh deb BUILD_DIR    a Release build of the same
#       sources and cpack -G DEB from it, in a scratch folder: lintian, the
#       package's fields and dependencies, its contents, and the program
#       unpacked from it
#
# Both also check telvaroctl as installed: without a display or the window's
# libraries, against the installed simulator, running the README's cron
# lines and the example service's command as written (with the simulator in
# place of /dev/ttyUSB0); the tree check adds the manual pages, the example
# units (systemd-analyze verify) and the bash completion (tests/completion.py),
# and both check the service's unit and example configuration (the package:
# a conffile, and no maintainer script that would enable the service).
#
# Nothing is installed on the machine itself. The programs never see the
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

# telvaroctl in the tree whose /usr is $1 (the scratch prefix, or the
# unpacked package's usr/).
check_ctl() {
  local usr=$1 ctl=$1/bin/telvaroctl out line status ran=0
  local examples=$usr/share/doc/telvaro/examples
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$ctl" --version) || fail "$ctl --version failed"
  [ "$out" = "telvaroctl $version" ] || fail "$ctl --version says '$out'"
  ! ldd "$ctl" | grep -E 'libQt6(Gui|Widgets)' || fail "telvaroctl links the window's libraries"
  # Read whole: grep -q would stop at the match and leave telvaroctl a
  # closed pipe for the rest, which it reports as the failure it is.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$ctl" list) || fail "telvaroctl list failed"
  grep -qxF '"POWR0   "  power off' <<<"$out" || fail "telvaroctl list lacks power off"

  rm -f "$tmp/tv"
  "$usr/bin/telvaro-tvsim" --link "$tmp/tv" >"$tmp/tvsim.log" 2>&1 &
  local sim=$!
  pids+=("$sim")
  retry 5 test -e "$tmp/tv" || fail "the installed simulator made no line"
  # The README's crontab lines and the service's ExecStart, as written.
  mapfile -t lines < <(grep -E '^ +([0-9*,/-]+ +){5}/usr/bin/telvaroctl ' "$src/README.md" | sed -E 's/^ +([0-9*,/-]+ +){5}//'
    sed -n 's/^ExecStart=//p' "$examples/telvaro-power-off.service")
  [ "${#lines[@]}" -ge 3 ] || fail "expected the README's cron lines and the service's ExecStart, found: ${lines[*]}"
  for line in "${lines[@]}"; do
    line=${line//\/usr\//$usr/}
    line=${line//\/dev\/ttyUSB0/$tmp/tv}
    status=0
    # cron hands its lines to sh; systemd's command has nothing sh would change.
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM sh -c "$line" 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "'$line' ended with $status: $out"
    ran=$((ran + 1))
  done
  kill "$sim"
  wait "$sim" 2>/dev/null || true
  [ "$(grep -c ' -> ' "$tmp/tvsim.log")" -eq "$ran" ] || fail "the simulator saw other commands than $ran"
}

if [ "$mode" = deb ]; then
  # The package is made as a release is: a Release build of the programs
  # alone, with Debian's build flags, of the same sources.
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
  cmake -S "$src" -B "$tmp/release" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$tmp/release.log" 2>&1 || fail "cmake (Release) failed: $(tail -n 20 "$tmp/release.log")"
  grep -q -- '-D_FORTIFY_SOURCE' "$tmp/release.log" || fail "the release build takes no flags from dpkg-buildflags"
  cmake --build "$tmp/release" -j "$(nproc)" >>"$tmp/release.log" 2>&1 ||
    fail "the release build failed: $(tail -n 20 "$tmp/release.log")"
  (cd "$tmp/release" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || fail "cpack failed"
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
    "./usr/bin/telvaroctl -> ../lib/telvaro/telvaroctl" \
    "./usr/bin/telvaro-tvsim -> ../lib/telvaro/telvaro-tvsim" \
    ./usr/lib/telvaro/telvaro ./usr/lib/telvaro/telvaroctl ./usr/lib/telvaro/telvaro-tvsim \
    ./usr/share/man/man1/telvaro.1.gz ./usr/share/man/man1/telvaroctl.1.gz ./usr/share/man/man1/telvaro-tvsim.1.gz \
    ./usr/share/man/man5/telvaro.conf.5.gz \
    ./usr/bin/telvarod ./usr/share/man/man8/telvarod.8.gz \
    ./usr/share/bash-completion/completions/telvaroctl \
    ./usr/share/doc/telvaro/copyright ./usr/share/doc/telvaro/changelog.gz \
    ./usr/share/doc/telvaro/examples/telvaro-power-off.service \
    ./usr/share/doc/telvaro/examples/telvaro-power-off.timer \
    ./usr/lib/telvaro/pic/lamp_blue_on.bmp ./usr/lib/telvaro/pic/lamp_blue_off.bmp \
    ./usr/lib/telvaro/pic/lamp_red_on.bmp ./usr/lib/telvaro/pic/lamp_red_off.bmp \
    "./usr/share/applications/$app_id.desktop" \
    "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    "./usr/share/metainfo/$app_id.metainfo.xml" \
    ./lib/systemd/system/telvarod.service ./etc/telvaro/telvaro.conf; do
    grep -qxF "$entry" <<<"$contents" || fail "the package lacks $entry"
  done
  # The configuration is the administrator's: a conffile, kept on upgrade.
  conffiles=$(dpkg-deb -I "$deb" conffiles 2>&1) || fail "the package has no conffiles: $conffiles"
  [ "$conffiles" = /etc/telvaro/telvaro.conf ] || fail "the package's conffiles: $conffiles"
  # Installed disabled: no maintainer script enables or starts the service.
  for script in preinst postinst prerm postrm; do
    ! dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 || fail "the package has a $script"
  done
  # Debian's own checks, pedantic ones included: errors and warnings fail,
  # and so does a binary that lacks a hardening feature.
  command -v lintian >/dev/null || fail "lintian is missing (scripts/deps installs it)"
  status=0
  TMPDIR=$tmp lintian --pedantic --display-level '>=pedantic' --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -E '^(E|W): |hardening' "$tmp/lintian.log"; then
    fail "lintian finds fault with the package: $(cat "$tmp/lintian.log")"
  fi
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/telvaro/copyright)
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" ||
    fail "the copyright file is not in the machine-readable format"
  dpkg-deb -x "$deb" "$tmp/root"
  check_cli "$tmp/root/usr/bin/telvaro"
  check_ctl "$tmp/root/usr"
  echo "ok: $deb"
  exit 0
fi

prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || fail "cmake --install failed"
for program in telvaro telvaroctl telvaro-tvsim; do
  [ -x "$prefix/lib/telvaro/$program" ] || fail "no lib/telvaro/$program"
  [ "$(readlink "$prefix/bin/$program")" = "../lib/telvaro/$program" ] || fail "bin/$program is not a link to it"
done
# Every manual page reads without a warning from man, nor from groff with
# every warning on, on a terminal with and without UTF-8.
for page in "$prefix"/share/man/man*/*.gz; do
  warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man cannot read $page"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
  for device in utf8 ascii; do
    warnings=$(zcat "$page" | groff -man -ww -T"$device" 2>&1 >/dev/null) || fail "groff cannot read $page"
    [ -z "$warnings" ] || fail "groff -T$device warns about $page: $warnings"
  done
done
# A manual page for every program in bin/ (Debian expects one; the
# service's is in section 8), which names every option of the program's help.
for link in "$prefix"/bin/*; do
  program=${link##*/}
  page=$prefix/share/man/man1/$program.1.gz
  [ "$program" = telvarod ] && page=$prefix/share/man/man8/$program.8.gz
  [ -f "$page" ] || fail "no manual page for $program"
  source_text=$(zcat "$page" | sed 's/\\-/-/g')
  for option in $(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$link" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$source_text" || fail "the manual page of $program lacks $option"
  done
done
# The README's crontab lines are the manual page's.
readme_cron=$(grep -E '^ +([0-9*,/-]+ +){5}/usr/bin/telvaroctl ' "$src/README.md" | sed -E 's/^ +//')
man_cron=$(zcat "$prefix/share/man/man1/telvaroctl.1.gz" | sed 's/\\-/-/g' | grep -E '^([0-9*,/-]+ +){5}/usr/bin/telvaroctl ')
[ -n "$readme_cron" ] && [ "$readme_cron" = "$man_cron" ] ||
  fail "the README's cron lines differ from the manual page's: '$readme_cron' and '$man_cron'"
# The example units are valid as they are, once their command exists.
mkdir "$tmp/units"
sed "s|/usr/bin/telvaroctl|$prefix/bin/telvaroctl|" "$prefix/share/doc/telvaro/examples/telvaro-power-off.service" \
  >"$tmp/units/telvaro-power-off.service"
cp "$prefix/share/doc/telvaro/examples/telvaro-power-off.timer" "$tmp/units/"
verified=$(systemd-analyze verify --man=no "$tmp/units/telvaro-power-off.service" "$tmp/units/telvaro-power-off.timer" 2>&1) ||
  fail "systemd-analyze does not accept the example units: $verified"
[ -z "$verified" ] || fail "systemd-analyze warns about the example units: $verified"
# The service's unit and the example configuration, beside the prefix as
# Debian puts them beside /usr. The unit is valid as it is, once its
# program exists: the installed telvarod when this tree has one, else a
# stand-in that only makes ExecStart a program.
unit=$tmp/lib/systemd/system/telvarod.service
[ -f "$unit" ] || fail "no lib/systemd/system/telvarod.service beside the prefix"
[ -f "$tmp/etc/telvaro/telvaro.conf" ] || fail "no etc/telvaro/telvaro.conf beside the prefix"
[ -f "$prefix/share/man/man5/telvaro.conf.5.gz" ] || fail "no manual page of the configuration file"
daemon=$prefix/bin/telvarod
[ -x "$daemon" ] || daemon=/bin/true
sed "s|^ExecStart=/usr/bin/telvarod|ExecStart=$daemon|" "$unit" >"$tmp/units/telvarod.service"
verified=$(systemd-analyze verify --man=no "$tmp/units/telvarod.service" 2>&1) ||
  fail "systemd-analyze does not accept telvarod.service: $verified"
[ -z "$verified" ] || fail "systemd-analyze warns about telvarod.service: $verified"
for key in Type=notify WatchdogSec=30 DynamicUser=yes SupplementaryGroups=dialout ReadWritePaths=/run/lock \
  ProtectSystem=strict ExecReload=; do
  grep -q "^$key" "$unit" || fail "telvarod.service lacks $key"
done
if [ -x "$prefix/bin/telvarod" ]; then
  out=$("$prefix/bin/telvarod" --check-config --config "$tmp/etc/telvaro/telvaro.conf" 2>&1) ||
    fail "telvarod does not accept the example configuration: $out"
fi
# bash-completion finds the completion in the tree, and it completes every
# command of a line in a real interactive bash.
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is missing (scripts/deps installs it)"
python3 "$src/tests/completion.py" "$prefix" 2>"$tmp/completion.log" || fail "the bash completion of telvaroctl"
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
check_ctl "$prefix"

# The window. The installed copy's "off" picture of the transmit lamp is made
# green, unlike the navy disc built into the program: a green lamp shows the
# program read pic/ beside its resolved path, reached through bin/.
for tool in Xvfb xdotool xprop import convert python3; do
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
  # Docks match the window to its launcher by the class the entry names.
  local class
  class=$(xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
  [ "$class" = "$(sed -n 's/^StartupWMClass=//p' "$desktop")" ] || fail "$program: the window's class is '$class'"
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
