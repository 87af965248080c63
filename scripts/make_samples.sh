#!/usr/bin/env bash
# Writes the small sample photos in samples/ that the quick-start command runs on:
# a JPEG whose EXIF orientation says "turn a quarter clockwise", a PNG with transparency and
# a WebP. Run from anywhere; needs ImageMagick's convert. The output is the same on each run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Debian's ImageMagick binary itself, so that no wrapper earlier in PATH changes the pictures.
im="$(command -v convert-im6.q16 || command -v convert)"
convert() { "$im" "$@"; }
out="$here/samples"
mkdir -p "$out"

# A photo-like scene: a seeded plasma texture under a soft vertical light gradient.
scene() {
    local w=$1 h=$2 seed=$3
    convert -seed "$seed" -size "${w}x${h}" plasma:tan-steelblue \
        \( -size "${w}x${h}" gradient:white-gray40 \) -compose multiply -composite \
        -blur 0x0.6 "$4"
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Stored sideways (480x640) with EXIF Orientation 6, so an upright result is 640x480.
scene 480 640 11 "$tmp/street.png"
convert "$tmp/street.png" -quality 82 -strip "$tmp/street.jpg"
# The EXIF block goes right after the start-of-image marker: an APP1 "Exif" segment holding a
# little-endian TIFF header and one IFD entry, Orientation (274) = 6.
{
    head -c 2 "$tmp/street.jpg"
    printf '\xff\xe1\x00\x22Exif\x00\x00II\x2a\x00\x08\x00\x00\x00'
    printf '\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00'
    tail -c +3 "$tmp/street.jpg"
} >"$out/street-rotated.jpg"

# A product cut-out: an ellipse of texture on a fully transparent background.
scene 360 360 23 "$tmp/product.png"
convert -size 360x360 xc:none -fill white -draw "ellipse 180 180 140 115 0 360" \
    -blur 0x2 "$tmp/mask.png"
convert "$tmp/product.png" "$tmp/mask.png" -alpha off -compose copy-opacity -composite \
    -depth 8 -colors 200 -define png:compression-level=9 -strip "$out/product-transparent.png"

scene 800 533 37 "$tmp/banner.png"
convert "$tmp/banner.png" -quality 80 -define webp:method=6 -strip "$out/banner.webp"

ls -l "$out"
