#!/bin/sh
# Renders the application icon (the interface's mark, ui/public/icon-app.svg) to the PNG sizes the
# install tree carries under share/icons/hicolor/. Needs rsvg-convert (Debian librsvg2-bin, from
# scripts/setup). Run after editing the mark and commit the PNGs.
set -eu
cd "$(dirname "$0")"
for size in 32 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png --output "app.morvane-$size.png" ../../ui/public/icon-app.svg
done
