#!/usr/bin/env bash
# Builds and runs every Google Benchmark program; extra arguments go to each
# (for example --benchmark_filter=Interpolat).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${RAZOZO_BUILD_DIR:-build}
for program in "$BUILD_DIR"/bench/*_bench; do
  echo "== $(basename "$program")"
  "$program" "$@"
done
