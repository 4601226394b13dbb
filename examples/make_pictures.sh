#!/usr/bin/env bash
# Makes the demo's pictures from generated patterns (netpbm and ImageMagick).
# The results are kept in pictures/; run this only to make them again.
set -euo pipefail
cd "$(dirname "$0")/pictures"
ppmpat -randomseed=3 -madras 120 90 | ppmtoilbm -24force -compress > madras.iff
ppmpat -randomseed=5 -tartan 120 90 | ppmtobmp -bpp 24 > tartan.bmp
ppmpat -randomseed=7 -poles 120 90 | pnmquant 64 2>/dev/null | pamtogif > poles.gif
/usr/bin/convert -size 96x96 radial-gradient:'rgba(255,224,64,1)-rgba(255,32,64,0)' -depth 8 PNG32:orb.png
# The anim of the anims example: eight 64 x 48 frames of a white square
# going round over two coloured quarters, 100 ms each.
frames=()
for k in 0 1 2 3 4 5 6 7; do
  x=$((24 + (k < 4 ? k : 7 - k) * 8 - 8))
  y=$((k < 4 ? 8 : 28))
  /usr/bin/convert -size 64x48 xc:'#203060' -fill '#e04020' -draw 'rectangle 0,0 31,23' \
    -fill '#20c060' -draw 'rectangle 32,24 63,47' -fill white -draw "rectangle $x,$y $((x + 11)),$((y + 11))" \
    "frame$k.png"
  frames+=("frame$k.png")
done
/usr/bin/convert -delay 10 -loop 0 "${frames[@]}" wheel.gif
rm -f "${frames[@]}"
# The sprites example: a 320 x 240 meadow under a sky, and four 24 x 24
# balls of one colour each on the magenta key colour, side by side.
/usr/bin/convert -size 320x200 gradient:'#70b0f0-#d0e8ff' \( -size 320x40 gradient:'#40a040-#206020' \) -append +repage \
  -fill '#f0f0a0' -draw 'circle 280,40 280,24' -depth 8 PNG24:meadow.png
/usr/bin/convert -size 96x24 xc:'#ff00ff' +antialias -fill '#ff3030' -draw 'circle 11,11 11,1' \
  -fill '#30c030' -draw 'circle 35,11 35,1' -fill '#3060ff' -draw 'circle 59,11 59,1' \
  -fill '#ffd020' -draw 'circle 83,11 83,1' -depth 8 PNG24:balls.png
