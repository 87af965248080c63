#!/usr/bin/env bash
# The window's first frames at start against the settled page, dark and light themes: the
# brightness of the first frame, of the brightest frame of the first 150 ms and of the settled
# page, and how far the first frames are off the page background.
# Usage: bench/first_frame.sh [path/to/mirvo-image]   (default: build/ci/mirvo-image); RUNS=5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MIRVO_IMAGE_BIN=$(realpath "${1:-$root/build/ci/mirvo-image}")
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    /usr/bin/python3 "$root/bench/first_frame.py"
