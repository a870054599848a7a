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
# One Xvfb and one session bus with the window and the check; the status of the check.
attempt() {
    # A display from 100 up, clear of the numbers the other tests' X servers take; a number
    # in use makes Xvfb end at once.
    display=""
    n=100
    while [ -z "$display" ] && [ $n -lt 164 ]; do
        : >"$work/display"
        Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
            >"$work/xvfb.log" 2>&1 &
        xvfb=$!
        pids="$pids $xvfb"
        i=0
        while [ ! -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null && [ $i -lt 200 ]; do
            sleep 0.05
            i=$((i + 1))
        done
        if [ -s "$work/display" ]; then
            display=$(cat "$work/display")
        else
            kill "$xvfb" 2>/dev/null || true
            wait "$xvfb" 2>/dev/null || true
            n=$((n + 1))
        fi
    done
    if [ -z "$display" ]; then
        echo "FAILED: no X server"
        return 1
    fi
    status=0
    # The session bus and the accessibility bus it starts end with the session.
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    DISPLAY=":$display" dbus-run-session -- sh -c '
        "$1" >"$2/korvane.log" 2>&1 &
        k=$!
        status=0
        "$3" "$4" || status=$?
        kill $k; wait $k 2>/dev/null || true
        exit $status' sh "$korvane" "$work" "$python" "$here/atspi_check.py" \
        2>"$work/bus.log" || status=$?
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    return "$status"
}
export XDG_RUNTIME_DIR="$work"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 KORVANE_LANG=en
export KORVANE_ROOT="$work"
# Now and then under load the window cannot reach the X server that has just said it is ready
# (the window ends at once, saying so): that is the machine's, not the window's, and a new
# server is tried, twice at most. Any other failure ends the test.
tries=0
status=0
while :; do
    tries=$((tries + 1))
    status=0
    attempt || status=$?
    [ "$status" != 0 ] && [ $tries -lt 3 ] &&
        grep -q "could not connect to display" "$work/korvane.log" 2>/dev/null || break
    echo "the window could not reach X server :$display (try $tries); again with a new one"
done
if [ "$status" != 0 ]; then
    # What the window, the buses and the X server said, for the one who reads the failure.
    for log in korvane.log bus.log xvfb.log; do
        echo "--- $log"
        cat "$work/$log"
    done
    exit "$status"
fi
