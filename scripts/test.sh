#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Ends with
# CTest's summary line; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# The cohort workflow test runs Snakemake.
RAZOZO_EXTRA_PACKAGES="snakemake ${RAZOZO_EXTRA_PACKAGES:-}" scripts/setup.sh
ctest --test-dir "${RAZOZO_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" < /dev/null
