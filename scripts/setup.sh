#!/usr/bin/env bash
# Installs what is missing (Debian packages), then configures and builds
# razozo in ./build (Release). Idempotent: with everything in place it only
# runs an incremental build. RAZOZO_BUILD_TARGET=name builds that one target
# (and what it needs) instead of the whole tree with its tests, benchmarks
# and fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(g++ make cmake pkg-config zlib1g-dev libnifti2-dev libniftiio-dev libznz-dev
          libfftw3-dev libpng-dev libdeflate-dev libgtest-dev libbenchmark-dev ${RAZOZO_EXTRA_PACKAGES:-})

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" < /dev/null
fi

BUILD_DIR=${RAZOZO_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@" > /dev/null
fi
if [ -n "${RAZOZO_BUILD_TARGET:-}" ]; then
  cmake --build "$BUILD_DIR" --target "$RAZOZO_BUILD_TARGET" -j "$(nproc)"
else
  cmake --build "$BUILD_DIR" -j "$(nproc)"
fi
