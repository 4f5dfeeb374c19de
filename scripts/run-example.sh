#!/usr/bin/env bash
# Installs what is missing (with Debian's mricron-data, which ships the
# example's 1 mm brain volumes), builds the program alone (the tests,
# benchmarks and fuzz targets are left for scripts/test.sh), and runs
# razozo's main job: a real registration that recovers a known rigid movement
# (see scripts/example-registration.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
RAZOZO_EXTRA_PACKAGES=mricron-data RAZOZO_BUILD_TARGET=razozo scripts/setup.sh
scripts/example-registration.sh "${RAZOZO_BUILD_DIR:-build}/app/razozo" example-output
