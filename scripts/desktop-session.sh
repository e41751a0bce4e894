#!/usr/bin/env bash
# Runs a command inside a private desktop session of its own and ends the session afterwards,
# whatever the command's outcome: an X server (Xvfb), a D-Bus session bus that starts the
# accessibility bus on demand, and a PulseAudio server with a null sink whose monitor feeds a
# microphone. Every daemon is stopped by its process id; the command's exit status is kept.
#
#   bash scripts/desktop-session.sh ctest --test-dir build -L desktop
#
# DORVIK_DESKTOP_DISPLAY=:N puts the X server on display N; by default it takes a free one.
#
# Inside the session: DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and PULSE_SERVER name
# the session's own servers; the default sink is "dorvik_sink" and the default source
# "dorvik_mic", which hears whatever plays into the sink.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi

runtime=$(mktemp -d /tmp/dorvik-desktop-XXXXXX)
chmod 700 "$runtime"
pids=()

stop_session() {
  local status=$?
  # Last started, first stopped; each by its own process id.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$runtime"
  exit "$status"
}
trap stop_session EXIT
trap 'exit 130' INT TERM

# Waits up to 10 s for a condition (a command line) to hold.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "desktop-session: $what did not come up" >&2
  return 1
}

# The X server writes its display number out once it accepts clients.
Xvfb ${DORVIK_DESKTOP_DISPLAY:-} -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$runtime/display" \
  2>"$runtime/xvfb.log" &
pids+=($!)
wait_for "the X server" test -s "$runtime/display"
export DISPLAY=":$(head -n1 "$runtime/display")"

export XDG_RUNTIME_DIR=$runtime
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" 2>"$runtime/dbus.log" &
pids+=($!)
wait_for "the session bus" test -S "$runtime/bus"
# Start the accessibility bus now rather than on the first application's request; it ends
# with the session bus.
wait_for "the accessibility bus" dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
  org.a11y.Bus.GetAddress

cat >"$runtime/pulse.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$runtime/pulse.sock
load-module module-null-sink sink_name=dorvik_sink sink_properties=device.description=Session-Speakers
load-module module-remap-source source_name=dorvik_mic master=dorvik_sink.monitor source_properties=device.description=Session-Microphone
set-default-sink dorvik_sink
set-default-source dorvik_mic
EOF
# HOME points into the session so that the server keeps its cookie and state there.
HOME=$runtime pulseaudio -n -F "$runtime/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --log-target="file:$runtime/pulse.log" &
pids+=($!)
export PULSE_SERVER="unix:$runtime/pulse.sock"
wait_for "the sound server" pactl info

export QT_QPA_PLATFORM=xcb
"$@"
