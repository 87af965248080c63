#!/usr/bin/env bash
# Builds the fuzz targets with clang as libFuzzer + ASan binaries and fuzzes each for a while.
# A crash fails the run; its input is left in build/fuzz/crashes/<target>/ to become a corpus file.
# Usage: scripts/fuzz.sh [seconds-scale]   (1 = the CI durations)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scale=${1:-1}
declare -A seconds=([opts_json]=60 [preset_file]=60 [decode]=120 [dispatch]=60)

targets=()
for src in tests/fuzz/*_fuzz.cpp; do
    [[ -e "$src" ]] || continue
    targets+=("$(basename "$src" .cpp)")
done
((${#targets[@]})) || exit 0

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,fuzzer-no-link"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMIRVO_LIBFUZZER=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
    short=${t%_fuzz}
    secs=$(( ${seconds[$short]:-60} * scale ))
    work=build/fuzz/corpus/$short
    crashes=build/fuzz/crashes/$short
    mkdir -p "$work" "$crashes"
    echo "fuzzing $t for ${secs}s"
    if ! ASAN_OPTIONS=detect_leaks=1 build/fuzz/tests/fuzz/$t -max_total_time="$secs" \
        -rss_limit_mb=2048 -timeout=20 -artifact_prefix="$crashes/" -print_final_stats=1 \
        "$work" "tests/fuzz/corpus/$short" >"build/fuzz/$t.log" 2>&1; then
        echo "$t found a crash:"; tail -n 40 "build/fuzz/$t.log"
        status=1
    else
        grep -E '^stat::number_of_executed_units' "build/fuzz/$t.log" || true
    fi
done
exit $status
