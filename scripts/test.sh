#!/usr/bin/env bash
# Sets everything up, builds the ci and asan presets and runs every test under both, then the
# tsan preset (ThreadSanitizer) over the commands and batch tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
status=0
for preset in ci asan tsan; do
    "$root/scripts/setup.sh" "$preset"
    ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
