#!/bin/sh
# The sprite fixtures: three 16 x 12 frames of one flat colour each (red,
# green, blue), so that one pixel names the frame, put side by side as a
# sheet and one after another as a GIF anim; and a frame with a magenta key
# colour around a white block. Run it in this directory.
set -e
tmp=$(mktemp -d)
convert -size 16x12 xc:'#ff0000' "$tmp/f0.png"
convert -size 16x12 xc:'#00ff00' "$tmp/f1.png"
convert -size 16x12 xc:'#0000ff' "$tmp/f2.png"
convert "$tmp/f0.png" "$tmp/f1.png" "$tmp/f2.png" +append +repage -define png:color-type=2 sheet.png
convert -delay 10 "$tmp/f0.png" "$tmp/f1.png" "$tmp/f2.png" anim.gif
convert -size 16x12 xc:'#ff00ff' -fill white -draw 'rectangle 4,3 11,8' -define png:color-type=2 keyed.png
rm -r "$tmp"
