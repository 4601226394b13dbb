#!/usr/bin/env bash
# Makes the sound fixtures: sox writes the WAVE and 8SVX files; the 16SV
# files come from make_16sv.py (sox writes no 16SV). Run it in this folder.
set -euo pipefail
sox -n -r 44100 -b 16 sine1k.wav synth 1 sine 1000
sox -n -r 22050 -b 16 -c 2 stereo16.wav synth 0.05 sine 440 sine 660
sox -n -r 8000 -b 8 -e unsigned u8.wav synth 0.1 sine 440
sox -n -r 8000 -b 8 -e signed mono.8svx synth 0.1 sine 300
sox -n -r 11025 -b 8 -e signed -c 2 stereo.8svx synth 0.1 sine 300 sine 500
python3 make_16sv.py
# Streams: exactly two seconds and half a second at 44100 Hz, a quarter
# second of big-endian 16-bit AIFF (read by the platform service), and the
# sound example's sample.
sox -n -r 44100 -b 16 two_seconds.wav synth 2 sine 440
sox -n -r 44100 -b 16 half_second.wav synth 0.5 sine 440
sox -n -r 22050 -b 16 tone.aiff synth 0.25 sine 500
sox -n -r 22050 -b 16 ../../../examples/sounds/sample.wav synth 0.6 sine 660 vol 0.6
