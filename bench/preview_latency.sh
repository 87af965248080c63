#!/usr/bin/env bash
# Slider to picture in the real window under Xvfb: from the quality slider's last input event to
# the new preview on screen, for a 4000 x 3000 JPEG whose source is cached. Target <= 400 ms.
# Usage: bench/preview_latency.sh [path/to/mirvo-image]   (default: build/ci/mirvo-image)
#        RUNS=8 BURST=4 as environment variables.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MIRVO_IMAGE_BIN=$(realpath "${1:-$root/build/ci/mirvo-image}")
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    /usr/bin/python3 "$root/bench/preview_latency.py"
