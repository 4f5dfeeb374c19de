#!/usr/bin/env bash
# Installs what is missing (with Debian's mricron-data, which ships the
# example's 1 mm brain volumes), builds, and runs razozo's main job: a real
# registration that recovers a known rigid movement (see
# scripts/example-registration.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
RAZOZO_EXTRA_PACKAGES=mricron-data scripts/setup.sh
scripts/example-registration.sh "${RAZOZO_BUILD_DIR:-build}/app/razozo" example-output
