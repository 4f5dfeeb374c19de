#!/usr/bin/env bash
# Installs what is missing, builds, and runs razozo's main job on an example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${RAZOZO_BUILD_DIR:-build}
# The registration driver is still being built: show the full usage.
"$BUILD_DIR/app/razozo" -H
