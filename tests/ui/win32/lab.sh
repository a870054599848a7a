#!/bin/sh
# SPDX-License-Identifier: MIT
# korvane.exe against a lab of real Linux devices (root only): a lab of two devices, the driver
# under Wine on the lab's manager host with a prefix of its own, which starts korvane.exe and
# drives its window, then the lab goes.
#   lab.sh LAB_SCRIPT KORVANECTL WINE_GUI DRIVER.exe KORVANE.exe
# Exit 77: skipped (not root, or no Linux korvanectl built).
set -eu
lab=$1 korvanectl=$2 wine_gui=$3 driver=$4 korvane=$5
[ "$(id -u)" = "0" ] || { echo "the lab needs root"; exit 77; }
[ -x "$korvanectl" ] || { echo "no Linux korvanectl at $korvanectl"; exit 77; }
export KORVANE_LAB_ID="w$$" KORVANECTL="$korvanectl"
prefix=$(mktemp -d)
cleanup() {
    "$lab" down >/dev/null 2>&1 || true
    rm -rf "$prefix"
}
trap cleanup EXIT
"$lab" up 2
# The prefix is this run's alone: its wineserver, which holds the sockets, lives on the manager
# host with the driver.
# Wine's drive Z: is the root of the file system.
winepath_of() { echo "Z:$1" | tr / '\\'; }
status=0
"$lab" run manager env KORVANE_WINE_PREFIX="$prefix/wine" "$wine_gui" "$driver" "$(winepath_of "$korvane")" || status=$?
"$lab" run manager env WINEPREFIX="$prefix/wine" wineserver -w || true
"$lab" down
left=$(ip netns list | grep -c "kvl-$KORVANE_LAB_ID-" || true)
[ "$left" = "0" ] || { echo "lab namespaces left: $left"; status=1; }
exit $status
