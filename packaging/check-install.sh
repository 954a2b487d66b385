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
# units (systemd-analyze verify), the bash completions (tests/completion.py)
# and the paths of an installation under another prefix (/usr/local's
# kind: its unit names its own telvarod, its telvarod reads its own
# configuration). Both check the service's unit: systemd-analyze verify, and
# systemd-analyze security below the exposure it had (2.2). The package
# check adds the control fields and the project's address, the
# configuration's secrets as the unit hands them over (a credential read as
# the service's own user; root's warning about a file that user could not
# read) and the maintainer scripts as dpkg runs them: install, enable,
# start, upgrade, remove (stopped), purge (nothing left).
#
# Nothing is installed on the machine itself. The programs never see the
# machine's serial devices: all sixteen port numbers are mapped away. The
# maintainer scripts run in a mount namespace of their own (unshare), in
# which systemd's folders are scratch ones and systemd seems to run:
# systemctl there is a stand-in that records what it is asked, and
# deb-systemd-helper and deb-systemd-invoke are the machine's.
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
  # The network side is a plugin beside the program, loaded only when a run
  # asks for it: the port listing does, and it must load as installed.
  ! ldd "$ctl" | grep -E 'libQt6Network|libmosquitto' || fail "telvaroctl loads the network libraries for every run"
  [ -f "$usr/lib/telvaro/telvaroctl-net.so" ] || fail "no lib/telvaro/telvaroctl-net.so"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$ctl" "${no_ports[@]}" ports) ||
    fail "telvaroctl ports failed: $out"
  [ "$(grep -c 'does not open: absent' <<<"$out")" -eq 16 ] || fail "telvaroctl's port listing: $out"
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

# The service's unit at $1, whose telvarod is $2 (the package's /usr/bin one,
# or the prefix's). systemd-analyze needs its programs to exist: $3, when
# given, stands for $2 in the copy it checks.
check_unit() {
  local unit=$1 daemon=$2 stand_in=${3:-$2} key verified exposure
  for key in Type=notify WatchdogSec=30 DynamicUser=yes SupplementaryGroups=dialout ReadWritePaths=/run/lock \
    ProtectSystem=strict PrivateTmp=yes Restart=on-abnormal RestartPreventExitStatus=2 ProtectProc=invisible ProcSubset=pid \
    SystemCallFilter=@system-service MemoryDenyWriteExecute=yes PrivateMounts=yes \
    "ExecStart=$daemon" "ExecStartPre=$daemon --check-config"; do
    grep -qxF -- "$key" "$unit" || fail "$unit lacks $key"
  done
  # The reload checks the file before it signals: a bad one fails the reload.
  [ "$(sed -n 's/^ExecReload=//p' "$unit")" = "$daemon --check-config"$'\n''/bin/kill -HUP $MAINPID' ] ||
    fail "$unit reloads otherwise: $(grep '^ExecReload=' "$unit")"
  mkdir -p "$tmp/check-unit"
  sed "s|$daemon|$stand_in|g" "$unit" >"$tmp/check-unit/telvarod.service"
  verified=$(systemd-analyze verify --man=no "$tmp/check-unit/telvarod.service" 2>&1) ||
    fail "systemd-analyze does not accept telvarod.service: $verified"
  [ -z "$verified" ] || fail "systemd-analyze warns about telvarod.service: $verified"
  exposure=$(systemd-analyze security --offline=yes --no-pager "$tmp/check-unit/telvarod.service" 2>&1 |
    sed -n 's/.*Overall exposure level for telvarod.service: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gives no exposure for telvarod.service"
  awk -v e="$exposure" 'BEGIN { exit !(e < 2.2) }' || fail "telvarod.service's exposure is $exposure, not below 2.2"
  rm -r "$tmp/check-unit"
}

# The broker's password as the unit hands it over, with the installed
# telvarod $1: the credential that a bare password_file names is read from
# $CREDENTIALS_DIRECTORY by the service's own user (as root: nobody, which
# owns it as systemd makes it); an empty one, as the unit gives when its
# file is missing, is refused; root's check outside the unit warns about a
# password file that the service's user could not read.
check_secrets() {
  local daemon=$1 dir=$tmp/secrets out status
  local as_unit=(env CREDENTIALS_DIRECTORY="$dir/credentials")
  mkdir -p "$dir/credentials"
  printf '[mqtt]\nusername = telvaro\npassword_file = mqtt-password\n' >"$dir/telvaro.conf"
  printf 'secret\n' >"$dir/credentials/mqtt-password"
  chmod 0400 "$dir/credentials/mqtt-password"
  if [ "$(id -u)" -eq 0 ]; then
    chmod 0711 "$tmp"
    chmod 0755 "$dir" "$dir/credentials"
    chmod 0644 "$dir/telvaro.conf"
    chown nobody "$dir/credentials/mqtt-password"
    as_unit=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${as_unit[@]}")
  fi
  status=0
  out=$("${as_unit[@]}" "$daemon" --check-config --config "$dir/telvaro.conf" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ "$out" = "$dir/telvaro.conf: ok, no sets, broker localhost:1883" ] ||
    fail "the credential under the unit: status $status, $out"
  # What the unit's SetCredential= gives when its file is missing.
  printf '\n' >"$dir/credentials/mqtt-password"
  status=0
  out=$("${as_unit[@]}" "$daemon" --check-config --config "$dir/telvaro.conf" 2>&1) || status=$?
  [ "$status" -eq 2 ] && grep -qF "its first line is empty" <<<"$out" ||
    fail "an empty credential: status $status, $out"
  if [ "$(id -u)" -eq 0 ]; then
    # Root reads a file of its own; the service's user could not.
    printf 'secret\n' >"$dir/mqtt-password"
    chmod 0600 "$dir/mqtt-password"
    printf '[mqtt]\nusername = telvaro\npassword_file = %s\n' "$dir/mqtt-password" >"$dir/root.conf"
    status=0
    out=$(env -u CREDENTIALS_DIRECTORY "$daemon" --check-config --config "$dir/root.conf" 2>&1) || status=$?
    [ "$status" -eq 0 ] &&
      grep -qF "root.conf:3: warning: password_file '$dir/mqtt-password': the service's user could not read it" <<<"$out" ||
      fail "root's check of a password file only root may read: status $status, $out"
  fi
}

# The maintainer scripts of the package $1, run as dpkg runs them, in a
# mount namespace where systemd's folders are the scratch tree $tmp/sys.
check_maintainer_scripts() {
  local deb=$1 sys=$tmp/sys log=$tmp/systemctl.log left
  command -v unshare >/dev/null || fail "unshare is missing (util-linux)"
  dpkg-deb -e "$deb" "$tmp/control"
  mkdir -p "$sys/etc/systemd/system" "$sys/lib/systemd/system" "$sys/var/lib/systemd" "$sys/run/systemd/system" \
    "$tmp/stub"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$log" >"$tmp/stub/systemctl"
  # A machine whose policy lets services be started and stopped (a
  # container's policy-rc.d forbids it).
  printf '#!/bin/sh\nexit 0\n' >"$tmp/stub/policy-rc.d"
  chmod 0755 "$tmp/stub/systemctl" "$tmp/stub/policy-rc.d"
  : >"$log"
  {
    echo 'set -e'
    echo "mount --bind '$sys/etc/systemd/system' /etc/systemd/system"
    echo "mount --bind '$sys/lib/systemd/system' /lib/systemd/system"
    echo "mount --bind '$sys/var/lib/systemd' /var/lib/systemd"
    echo "mount --bind '$sys/run/systemd' /run/systemd"
    echo "if [ -e /usr/sbin/policy-rc.d ]; then mount --bind '$tmp/stub/policy-rc.d' /usr/sbin/policy-rc.d; fi"
    echo "PATH='$tmp/stub':\$PATH"
    echo 'export PATH'
    echo 'exec "$@"'
  } >"$tmp/namespace.sh"
  local unshare=(unshare --mount)
  [ "$(id -u)" -eq 0 ] || unshare+=(--map-root-user)
  # $1: the script, then its arguments, as dpkg gives them.
  maintscript() {
    local name=$1 out
    shift
    [ -x "$tmp/control/$name" ] || fail "the package has no $name"
    out=$(DPKG_MAINTSCRIPT_PACKAGE=telvaro DPKG_MAINTSCRIPT_NAME=$name DPKG_MAINTSCRIPT_ARCH=$(dpkg --print-architecture) \
      "${unshare[@]}" sh "$tmp/namespace.sh" "$tmp/control/$name" "$@" 2>&1) || fail "$name $* failed: $out"
  }
  said() { grep -qxF -- "$1" "$log"; }

  # Installed: systemd reads the unit again; nothing enabled or started.
  cp "$tmp/root/lib/systemd/system/telvarod.service" "$sys/lib/systemd/system/"
  maintscript postinst configure ""
  [ "$(cat "$log")" = "--system daemon-reload" ] || fail "postinst configure asked systemctl: $(cat "$log")"
  [ -z "$(find "$sys/etc" -name 'telvarod*')" ] || fail "postinst enabled telvarod: $(find "$sys/etc" -name 'telvarod*')"
  # The administrator enables and starts it.
  systemctl --root="$sys" enable telvarod.service >/dev/null 2>&1 || fail "systemctl --root enable failed"
  [ -L "$sys/etc/systemd/system/multi-user.target.wants/telvarod.service" ] || fail "no link from enabling telvarod"
  "$tmp/stub/systemctl" start telvarod.service
  # An upgrade keeps it enabled and restarts it if it runs.
  maintscript prerm upgrade "$version"
  ! said "stop telvarod.service" || fail "an upgrade stopped telvarod"
  maintscript postinst configure "$version"
  said "try-restart telvarod.service" || fail "an upgrade did not restart telvarod: $(cat "$log")"
  # Removed: stopped, and systemd forgets the unit.
  : >"$log"
  maintscript prerm remove
  said "stop telvarod.service" || fail "removing the package did not stop telvarod: $(cat "$log")"
  rm "$sys/lib/systemd/system/telvarod.service"
  maintscript postrm remove
  said "--system daemon-reload" || fail "postrm remove did not reload systemd: $(cat "$log")"
  # Purged: no link, mask or note of telvarod is left.
  maintscript postrm purge
  left=$(find "$sys" -name '*telvarod*')
  [ -z "$left" ] || fail "a purge left: $left"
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
  suggests=$(dpkg-deb -f "$deb" Suggests)
  for p in mosquitto mosquitto-clients; do
    tr ',' '\n' <<<"$suggests" | awk '{ print $1 }' | grep -qxF "$p" || fail "Suggests lacks $p: $suggests"
  done
  # Words are looked for across line ends.
  description=$(dpkg-deb -f "$deb" Description | tr -s '[:space:]' ' ')
  for word in telvarod MQTT "Home Assistant" telvaroctl telvaro-tvsim; do
    grep -qF "$word" <<<"$description" || fail "the Description does not name $word: $description"
  done
  contents=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
  for entry in \
    "./usr/bin/telvaro -> ../lib/telvaro/telvaro" \
    "./usr/bin/telvaroctl -> ../lib/telvaro/telvaroctl" \
    "./usr/bin/telvaro-tvsim -> ../lib/telvaro/telvaro-tvsim" \
    ./usr/lib/telvaro/telvaro ./usr/lib/telvaro/telvaroctl ./usr/lib/telvaro/telvaroctl-net.so \
    ./usr/lib/telvaro/telvaro-tvsim \
    ./usr/share/man/man1/telvaro.1.gz ./usr/share/man/man1/telvaroctl.1.gz ./usr/share/man/man1/telvaro-tvsim.1.gz \
    ./usr/share/man/man5/telvaro.conf.5.gz \
    ./usr/bin/telvarod ./usr/share/man/man8/telvarod.8.gz \
    ./usr/share/bash-completion/completions/telvaroctl ./usr/share/bash-completion/completions/telvarod \
    ./usr/share/bash-completion/completions/telvaro-tvsim \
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
  # Debian's own checks, pedantic ones included: errors and warnings fail,
  # and so does a binary that lacks a hardening feature.
  command -v lintian >/dev/null || fail "lintian is missing (scripts/deps installs it)"
  status=0
  TMPDIR=$tmp lintian --pedantic --display-level '>=pedantic' --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -E '^(E|W): |hardening' "$tmp/lintian.log"; then
    fail "lintian finds fault with the package: $(cat "$tmp/lintian.log")"
  fi
  dpkg-deb -x "$deb" "$tmp/root"
  copyright=$(cat "$tmp/root/usr/share/doc/telvaro/copyright")
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" ||
    fail "the copyright file is not in the machine-readable format"
  # One address everywhere: the control file's, the copyright's, the
  # changelog's and the AppStream data's, the one configured; no placeholder.
  homepage=$(sed -n "s/^-- The package's address: \(.*\) (TELVARO_HOMEPAGE)$/\1/p" "$tmp/release.log")
  [ -n "$homepage" ] && [ "$(dpkg-deb -f "$deb" Homepage)" = "$homepage" ] ||
    fail "the Homepage is '$(dpkg-deb -f "$deb" Homepage)', configured '$homepage'"
  changelog=$(zcat "$tmp/root/usr/share/doc/telvaro/changelog.gz")
  metainfo=$(cat "$tmp/root/usr/share/metainfo/$app_id.metainfo.xml")
  grep -qxF "Source: $homepage" <<<"$copyright" || fail "the copyright's Source is not $homepage"
  grep -qxF "Upstream-Contact: $homepage/issues" <<<"$copyright" || fail "the copyright's contact is not $homepage/issues"
  grep -qF "($homepage)" <<<"$changelog" || fail "the changelog does not name $homepage"
  grep -qF "<url type=\"homepage\">$homepage</url>" <<<"$metainfo" || fail "the metainfo's homepage is not $homepage"
  for text in "$(dpkg-deb -f "$deb")" "$copyright" "$changelog" "$metainfo"; do
    ! grep -E 'example\.(org|invalid)' <<<"$text" || fail "a placeholder address is left"
  done
  # What the package is: the service and its hub named, beside the window.
  for text in "$(dpkg-deb -f "$deb" Description)" "$changelog" "$metainfo"; do
    for word in telvarod MQTT "Home Assistant"; do
      tr -s '[:space:]' ' ' <<<"$text" | grep -qF "$word" || fail "'$word' is not named in: $text"
    done
  done
  check_cli "$tmp/root/usr/bin/telvaro"
  check_ctl "$tmp/root/usr"
  # The service: its unit as the package installs it, its secrets, and the
  # maintainer scripts around it.
  check_unit "$tmp/root/lib/systemd/system/telvarod.service" /usr/bin/telvarod "$tmp/root/usr/bin/telvarod"
  grep -qxF "LoadCredential=mqtt-password:/etc/telvaro/mqtt-password" "$tmp/root/lib/systemd/system/telvarod.service" ||
    fail "the unit does not hand over /etc/telvaro/mqtt-password as mqtt-password"
  grep -qxF '#password_file = mqtt-password' "$tmp/root/etc/telvaro/telvaro.conf" ||
    fail "the example configuration does not name the credential"
  grep -qxF '    password_file = mqtt-password' "$src/README.md" || fail "the README does not name the credential"
  check_secrets "$tmp/root/usr/bin/telvarod"
  check_maintainer_scripts "$deb"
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
# Debian puts them beside /usr; the unit names the prefix's telvarod and
# credential file, and telvarod (and telvaroctl) read that configuration.
unit=$tmp/lib/systemd/system/telvarod.service
[ -f "$unit" ] || fail "no lib/systemd/system/telvarod.service beside the prefix"
[ -f "$tmp/etc/telvaro/telvaro.conf" ] || fail "no etc/telvaro/telvaro.conf beside the prefix"
[ -f "$prefix/share/man/man5/telvaro.conf.5.gz" ] || fail "no manual page of the configuration file"
check_unit "$unit" "$prefix/bin/telvarod"
grep -qxF "LoadCredential=mqtt-password:$tmp/etc/telvaro/mqtt-password" "$unit" ||
  fail "the unit's credential is not the prefix's: $(grep '^LoadCredential=' "$unit")"
# $1: the installation's bin/, $2: the configuration it must read.
check_default_config() {
  local out program
  # Standard output only: as root the check also warns that the service's
  # user would not see this scratch tree (it is in /tmp).
  out=$("$1/telvarod" --check-config 2>"$tmp/check.log") ||
    fail "$1/telvarod does not accept the example configuration: $out $(cat "$tmp/check.log")"
  [ "$out" = "$2: ok, no sets, no [mqtt] section (broker localhost:1883)" ] ||
    fail "$1/telvarod --check-config read another file: $out"
  for program in telvarod telvaroctl; do
    out=$("$1/$program" --help)
    grep -qF "(default $2)" <<<"$out" || fail "$1/$program --help names another default than $2"
  done
}
check_default_config "$prefix/bin" "$tmp/etc/telvaro/telvaro.conf"
# Another prefix than a /usr (as /usr/local): everything inside it.
local_prefix=$tmp/local
cmake --install "$build" --prefix "$local_prefix" >"$tmp/install-local.log" ||
  fail "cmake --install --prefix $local_prefix failed"
check_unit "$local_prefix/lib/systemd/system/telvarod.service" "$local_prefix/bin/telvarod"
grep -qxF "LoadCredential=mqtt-password:$local_prefix/etc/telvaro/mqtt-password" \
  "$local_prefix/lib/systemd/system/telvarod.service" || fail "the /usr/local kind of unit has another credential"
check_default_config "$local_prefix/bin" "$local_prefix/etc/telvaro/telvaro.conf"
# bash-completion finds the completion in the tree, and it completes every
# command of a line in a real interactive bash.
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is missing (scripts/deps installs it)"
python3 "$src/tests/completion.py" "$prefix" 2>"$tmp/completion.log" || fail "the bash completions"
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
