#!/usr/bin/env bash
# Fuzzes every reader of outside input with libFuzzer (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) for a bounded time each,
# starting from a seed corpus made by razozo's own writers. Inputs that
# crash a reader are copied into fuzz/regressions/<target>/, which the test
# suite replays. The "options" target is the whole program with its argument
# vector from the fuzzer (leaks are not checked there: the program ends
# some runs through exit(), which the fuzzer turns into an exception).
# Usage: scripts/fuzz.sh [seconds per target] [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
shift || true
TARGETS=${*:-nifti gipl analyze aff matrix cbplus4 dumps options import mats volumes chain}
RAZOZO_EXTRA_PACKAGES="clang libclang-rt-14-dev" scripts/setup.sh > /dev/null
BUILD=build-fuzz
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAZOZO_FUZZ=ON \
    -DRAZOZO_BUILD_TESTS=OFF -DRAZOZO_BUILD_BENCHMARKS=OFF > /dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" > /dev/null
"$BUILD/fuzz/razozo_fuzz_seeds" "$BUILD/seeds"
for target in $TARGETS; do
  corpus="$BUILD/corpus/$target"
  artifacts="$BUILD/artifacts/$target/"
  # Findings of earlier runs are already kept in fuzz/regressions/.
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  extra=()
  leaks=1
  if [ "$target" = options ]; then
    extra=(-detect_leaks=0 -close_fd_mask=3 -max_len=4096 -timeout=30)
    leaks=0
  fi
  # Inputs over 1 MB, and anything that needs over 2 GB, count as findings.
  ASAN_OPTIONS=detect_leaks=$leaks "$BUILD/fuzz/razozo_fuzz_$target" "$corpus" "$BUILD/seeds/$target" \
    -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 -artifact_prefix="$artifacts" \
    -print_final_stats=1 "${extra[@]}" < /dev/null > "$BUILD/$target.log" 2>&1 || true
  runs=$(awk '/stat::number_of_executed_units/ { n = $2 } END { print n }' "$BUILD/$target.log")
  # Slow inputs are noted by libFuzzer but are no findings.
  findings=$(find "$artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  echo "$target: ${runs:-0} executions, $findings findings"
  if [ "$findings" -gt 0 ]; then
    mkdir -p "fuzz/regressions/$target"
    find "$artifacts" -type f ! -name 'slow-unit-*' -exec cp {} "fuzz/regressions/$target/" \;
  fi
done
