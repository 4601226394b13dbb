#!/bin/sh
# The GIF anims of the anim tests, made with ImageMagick: three 24 x 16
# frames (red; a lime and a blue square on black made transparent) with
# delays of 10, 20 and 35 hundredths, once with each disposal.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
convert -size 24x16 xc:red "$tmp/f0.png"
convert -size 24x16 xc:black -fill lime -draw 'rectangle 4,4 15,11' "$tmp/f1.png"
convert -size 24x16 xc:black -fill blue -draw 'rectangle 8,2 21,13' "$tmp/f2.png"
for d in None Background Previous; do
  lower=$(echo "$d" | tr 'A-Z' 'a-z')
  convert -dispose "$d" -loop 0 -delay 10 "$tmp/f0.png" -delay 20 "$tmp/f1.png" -delay 35 "$tmp/f2.png" \
    -transparent black "anim_dispose_$lower.gif"
done
rm -rf "$tmp"
