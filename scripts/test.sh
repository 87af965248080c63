#!/usr/bin/env bash
# Sets everything up, builds the ci and asan presets and runs every test under both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
status=0
for preset in ci asan; do
    "$root/scripts/setup.sh" "$preset"
    ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
