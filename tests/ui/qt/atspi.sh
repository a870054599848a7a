#!/bin/sh
# SPDX-License-Identifier: MIT
# The window as a screen reader reads it over AT-SPI: two simulated devices, an Xvfb of its
# own, a session bus with the accessibility bus, the window in English, then the check
# (atspi_check.py). Inside a private network namespace only (ctest starts it through
# scripts/in-netns). Every process it starts it ends by PID.
#   atspi.sh KORVANE SIM_DEVICE
# Exit 77: skipped (no AT-SPI bus, pyatspi or dbus-run-session on this machine).
set -eu
korvane=$1 sim=$2
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
if ! { [ -x /usr/libexec/at-spi-bus-launcher ] && command -v dbus-run-session >/dev/null &&
        "$python" -c 'import pyatspi' 2>/dev/null; }; then
    echo "no AT-SPI here"
    exit 77
fi
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
"$sim" --device 001a2b3c4d5e,10.66.0.21,255.255.255.0,10.66.0.1,10.66.0.53 \
       --device 001a2b3c4d5f,10.66.1.22,255.255.0.0,10.66.1.1,8.8.8.8 >"$work/sim.log" 2>&1 &
pids="$pids $!"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
i=0
while [ ! -s "$work/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
display=$(cat "$work/display")
export DISPLAY=":$display" XDG_RUNTIME_DIR="$work"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 KORVANE_LANG=en
export KORVANE_ROOT="$work"
# The session bus and the accessibility bus it starts end with the session.
# shellcheck disable=SC2016 # the inner shell expands its own arguments
dbus-run-session -- sh -c '
    "$1" >"$2/korvane.log" 2>&1 &
    k=$!
    status=0
    "$3" "$4" || status=$?
    kill $k; wait $k 2>/dev/null || true
    exit $status' sh "$korvane" "$work" "$python" "$here/atspi_check.py" 2>"$work/bus.log" || {
    status=$?
    # What the window and the buses said, for the one who reads the failure.
    for log in korvane.log bus.log xvfb.log; do
        echo "--- $log"
        cat "$work/$log"
    done
    exit "$status"
}
