#!/usr/bin/env bash
# What a user feels in the real window under Xvfb, over several fresh starts: the grid's scroll
# frames over 2,000 images (median and 95th percentile), the time from the quality slider to the
# new preview image of a cached 4000 x 3000 photo, and the brightness of the first frames against
# the settled page in the dark and the light theme. Targets: frames median <= 17 ms and 95th
# percentile <= 33 ms, slider to image <= 400 ms.
# Usage: bench/window_feel.sh [path/to/mirvo-image]   (default: build/ci/mirvo-image)
#        RUNS=5 STEP_PX=120 SAMPLE_S=6 as environment variables.
# The root window is black (-br), so the first sample that is not black is the window's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MIRVO_IMAGE_BIN=$(realpath "${1:-$root/build/ci/mirvo-image}")
exec xvfb-run -a -s "-screen 0 1920x1080x24 -br" dbus-run-session -- \
    /usr/bin/python3 "$root/bench/window_feel.py"
