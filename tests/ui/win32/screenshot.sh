#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows window's picture: the scene inside Wine's virtual desktop, then the bitmap as a
# PNG next to it, checked for its size.
#   screenshot.sh WINE_GUI SCENE.exe OUTPUT.png
set -eu
wine_gui=$1 scene=$2 png=$3
bmp="${png%.png}.bmp"
rm -f "$bmp" "$png"
"$wine_gui" explorer /desktop=korvane,760x560 "$scene" "$bmp"
convert "$bmp" "$png"
size=$(identify -format '%wx%h' "$png")
echo "picture: $png ($size)"
width=${size%x*}
[ "$width" -ge 500 ]
