#!/bin/sh
# Renders every sticker source (*.svg here) to the 256 x 256 RGBA PNG beside it, which the build
# embeds and the interface imports. Needs rsvg-convert (Debian librsvg2-bin, from scripts/setup).
# Run after editing an SVG and commit both files.
set -eu
cd "$(dirname "$0")"
for svg in *.svg; do
  rsvg-convert --width 256 --height 256 --format png --output "${svg%.svg}.png" "$svg"
done
