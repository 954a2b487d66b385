#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The bridge a user might write in the shell instead of telvarod, as a peer
# in the service benchmark (bench/service_bench.c roundtrip): every command
# on CMD_TOPIC becomes a frame on the line, and the set's reply a result on
# RESULT_TOPIC. Knows the two commands the benchmark sends, nothing else.
#   shell-bridge.sh BROKER_PORT CMD_TOPIC RESULT_TOPIC TTY
set -u
port=$1 cmd=$2 result=$3 tty=$4
stty -F "$tty" raw -echo 9600 cs8 -parenb -cstopb
# Replies come through cat: bash's read would set the terminal's modes itself.
exec 3< <(exec cat "$tty" 2>/dev/null) 4>"$tty"
mosquitto_sub -V 5 -h 127.0.0.1 -p "$port" -q 1 -t "$cmd" |
  while IFS= read -r words; do
    case "$words" in
      "mute on") frame='MUTE1   ' ;;
      "mute off") frame='MUTE2   ' ;;
      *) continue ;;
    esac
    printf '%s\r' "$frame" >&4
    IFS= read -r -d $'\r' reply <&3
    printf '{"command":"%s","frame":"%s","reply":"%s"}\n' "$words" "$frame" "$reply"
  done | mosquitto_pub -V 5 -h 127.0.0.1 -p "$port" -q 1 -t "$result" -l
