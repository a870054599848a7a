#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows window's picture: the scene inside Wine's virtual desktop, then the bitmap as a
# PNG next to it, checked for its size.
#   screenshot.sh WINE_GUI SCENE.exe OUTPUT.png [SCENE_OPTION...]
set -eu
wine_gui=$1 scene=$2 png=$3
shift 3
bmp="${png%.png}.bmp"
rm -f "$bmp" "$bmp.status" "$png"
"$wine_gui" explorer /desktop=korvane,760x560 "$scene" "$bmp" "$@"
# The desktop program's status is not the scene's: the scene leaves its own in a file.
scene_status=$(cat "$bmp.status" 2>/dev/null || echo "none")
convert "$bmp" "$png"
size=$(identify -format '%wx%h' "$png")
echo "picture: $png ($size)"
width=${size%x*}
[ "$width" -ge 500 ]
[ "$scene_status" = "0" ] || { echo "the scene failed (status $scene_status)"; exit 1; }
