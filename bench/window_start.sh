#!/usr/bin/env bash
# Start-up cost of the window under Xvfb: start -> first command answered, start -> window shown,
# idle PSS of the program's processes. Targets: shown within 1.0 s, idle PSS at most 300 MiB.
# Usage: bench/window_start.sh [path/to/mirvo-image]   (default: build/ci/mirvo-image)
#        RUNS=5 IDLE_S=3 as environment variables.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MIRVO_IMAGE_BIN=$(realpath "${1:-$root/build/ci/mirvo-image}")
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    /usr/bin/python3 "$root/bench/window_start.py"
