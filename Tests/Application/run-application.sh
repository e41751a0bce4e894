#!/usr/bin/env bash
# Starts the application as a person does, in a home folder of its own.
#
#   run-application.sh <program> without-display   it says so in one line and fails
#   run-application.sh <program> on-desktop        it launches and SIGTERM quits it cleanly
#
# on-desktop needs the desktop session (scripts/desktop-session.sh); without one it is skipped
# (status 77), or fails where DORVIK_DESKTOP_REQUIRED=1 asks for the session.
set -u
program=$1
mode=$2
home=$(mktemp -d /tmp/dorvik-application-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data

case $mode in
  without-display)
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>&1)
    status=$?
    echo "$output"
    lines=$(printf '%s\n' "$output" | wc -l)
    if ((status == 0)) || ((lines != 1)) || [[ $output != "dorvik: no display"* ]]; then
      echo "expected one line about the missing display and a failure; got status $status, $lines lines" >&2
      exit 1
    fi
    ;;
  on-desktop)
    if [[ -z ${DISPLAY:-} ]]; then
      echo "no desktop session (run it inside scripts/desktop-session.sh)" >&2
      [[ ${DORVIK_DESKTOP_REQUIRED:-} == 1 ]] && exit 1
      exit 77
    fi
    "$program" 2>"$home/said" &
    pid=$!
    # Launching has finished once the application has told that there is no tray here.
    for _ in $(seq 100); do
      grep -q "no system tray" "$home/said" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    cat "$home/said"
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      echo "the application ended by itself with status $?" >&2
      exit 1
    fi
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    if ((status != 0)); then
      echo "SIGTERM ended the application with status $status" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 <program> without-display|on-desktop" >&2
    exit 2
    ;;
esac
