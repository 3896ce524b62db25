#!/usr/bin/env bash
# Draws the shell's icons with ImageMagick: an olive rounded square with a pale shield. Every size
# is drawn from the same vector artwork (a 256-unit square) rather than scaled from one bitmap, so
# small sizes stay sharp and the corners stay fully transparent. Writes the five bundle icons here
# and the 16 x 16 default window icon as raw RGBA pixels into config/. Run it again after changing
# the artwork and commit what it writes; the build uses the committed files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
config_dir="$here/../config"

olive='#6b7a2c'
pale='#eef1d8'
artwork="fill '$olive' roundrectangle 8,8 248,248 56,56
fill '$pale' path 'M 128,44 L 200,72 L 200,126 C 200,170 170,198 128,216 C 86,198 56,170 56,126 L 56,72 Z'
fill '$olive' path 'M 128,72 L 176,90 L 176,128 C 176,158 156,178 128,190 Z'"

# Time stamps and other metadata would make every run differ.
png_opts=(-strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt)

draw() {  # draw <pixels> <output...>
  local n=$1
  shift
  local s
  s=$(awk -v n="$n" 'BEGIN { printf "%.6f", n / 256 }')
  convert -size "${n}x${n}" xc:none -draw "translate -0.5,-0.5 scale $s,$s $artwork" "$@"
}

draw 32 "${png_opts[@]}" "PNG32:$here/32x32.png"
draw 128 "${png_opts[@]}" "PNG32:$here/128x128.png"
draw 256 "${png_opts[@]}" "PNG32:$here/128x128@2x.png"
draw 512 "${png_opts[@]}" "PNG32:$here/icon.png"

# The icon file holds the seven sizes a desktop asks for, each drawn at its own size.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
frames=()
for n in 16 24 32 48 64 128 256; do
  draw "$n" "${png_opts[@]}" "PNG32:$tmp/$n.png"
  frames+=("$tmp/$n.png")
done
convert "${frames[@]}" -strip "$here/icon.ico"

# The default window icon: 16 x 16 pixels, 4 bytes each (red, green, blue, alpha), rows from top.
draw 16 -depth 8 "RGBA:$config_dir/default_window_icon.rgba"
