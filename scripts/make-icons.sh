#!/usr/bin/env bash
# Draws the program's icons from share/korvane.svg, the one drawing of it:
#   share/korvane-48.png  the windows' icon on X (built into the program)
#   share/korvane.ico     the Windows icon resource: 16, 32, 48 and 256 pixels
#                         (the largest PNG-compressed, as Windows Vista and
#                         later read it)
# Needs rsvg-convert (Debian: librsvg2-bin) and ImageMagick's convert. Run it
# after changing the drawing, and commit what it writes.
set -euo pipefail
cd "$(dirname "$0")/../share"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 256; do
  rsvg-convert -w "$size" -h "$size" korvane.svg -o "$work/$size.png"
done
# 8 bits a channel, RGBA: the form both FLTK's reader and Windows' PNG icons take.
convert "$work/48.png" -strip -define png:color-type=6 -define png:bit-depth=8 korvane-48.png
convert -strip "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" korvane.ico
