#!/usr/bin/env bash
# Sets everything up, builds the ci and asan presets and runs every test under both, then the
# tsan preset (ThreadSanitizer) over the base, draw, commands and batch tests. The window tests (label
# "window") start the program under Xvfb themselves; `scripts/test.sh window` builds ci and runs
# just them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
status=0
if [[ "${1:-}" == window ]]; then
    "$root/scripts/setup.sh" ci
    ctest --preset ci -L window --output-on-failure || status=1
    exit $status
fi
for preset in ci asan tsan; do
    "$root/scripts/setup.sh" "$preset"
    ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
