#!/bin/bash
# Renders the hand-drawn SVG assets to the PNG files committed beside them.
# Needs rsvg-convert (librsvg2-bin); run after editing an SVG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
icons=$here/../../packaging/icons/hicolor
rsvg-convert -w 256 -h 256 "$here/logo.svg" -o "$here/logo.png"
for tray in tray_on tray_off; do
  rsvg-convert -w 64 -h 64 "$here/$tray.svg" -o "$here/$tray.png"
done
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "$icons/${size}x${size}/apps"
  rsvg-convert -w $size -h $size "$icons/scalable/apps/tembrinvpn.svg" -o "$icons/${size}x${size}/apps/tembrinvpn.png"
done
