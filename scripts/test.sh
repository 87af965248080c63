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
# What failed, with the end of each failed test's output, goes to build/failures.txt as well, so
# that it can be shown again after the long output of the later presets and the fuzzers.
failures=build/failures.txt
mkdir -p build && : >"$failures"
note_failures() {
    local dir=build/$1/Testing/Temporary
    echo "== failed under $1:" >>"$failures"
    while read -r line; do
        local name=${line#*:}
        echo "-- $name" >>"$failures"
        awk -v name="$name" '
            $0 ~ "Testing: " name "$" { inside = 1; n = 0; next }
            inside && /^<end of output>/ { inside = 0 }
            inside { lines[n++ % 60] = $0 }
            END { for (i = (n > 60 ? n - 60 : 0); i < n; i++) print lines[i % 60] }
        ' "$dir/LastTest.log" >>"$failures"
    done <"$dir/LastTestsFailed.log"
}
for preset in ci asan tsan; do
    "$root/scripts/setup.sh" "$preset"
    if ! ctest --preset "$preset" -j "$jobs"; then
        status=1
        note_failures "$preset"
    fi
done
[[ -s "$failures" ]] && cat "$failures"
exit $status
