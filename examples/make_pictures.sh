#!/usr/bin/env bash
# Makes the demo's pictures from generated patterns (netpbm and ImageMagick).
# The results are kept in pictures/; run this only to make them again.
set -euo pipefail
cd "$(dirname "$0")/pictures"
ppmpat -randomseed=3 -madras 120 90 | ppmtoilbm -24force -compress > madras.iff
ppmpat -randomseed=5 -tartan 120 90 | ppmtobmp -bpp 24 > tartan.bmp
ppmpat -randomseed=7 -poles 120 90 | pnmquant 64 2>/dev/null | pamtogif > poles.gif
/usr/bin/convert -size 96x96 radial-gradient:'rgba(255,224,64,1)-rgba(255,32,64,0)' -depth 8 PNG32:orb.png
