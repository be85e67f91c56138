#!/bin/sh
# Renders the hicolor theme's PNG sizes of the application icon.
#
# Developer tool, not run by the build: re-run it after editing app/icon/mainicon.svg (as
# app/icon/make_icon.py is for the .ico) and commit the PNGs. Needs rsvg-convert from the
# Debian package librsvg2-bin.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
svg=$here/../../app/icon/mainicon.svg
for size in 16 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png --output "$here/$size.png" "$svg"
done
