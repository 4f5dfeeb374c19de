#!/usr/bin/env bash
# Cross-builds razozo for aarch64 (64-bit ARM Linux) with Debian's
# g++-aarch64-linux-gnu and runs it under qemu-aarch64:
#  1. the values that depend on the processor's arithmetic (bench/
#     razozo_arch_digest: the fast NMI value and gradient, the finite-
#     difference engine's measure, the smoothing) and whole runs (presets
#     and a finite-difference run on ../shared/data) are compared with the
#     x86-64 build's, exactly: the same IEEE operations must give the same
#     bits on both processors;
#  2. the unit tests run under qemu, ending with CTest's summary line.
# The arm64 libraries come from Debian's arm64 packages (multiarch lists),
# unpacked into a sysroot inside the build folder rather than installed, so
# the machine's own packages are left as they are (libnifti2-dev, whose
# headers the build needs, cannot be installed for two architectures).
# Exits non-zero on any difference or failure. Took 22 min on two busy
# cores (load 13-17), 15 of them the first cross build; build and test jobs:
# RAZOZO_JOBS (default 2).
# Usage: scripts/cross-aarch64.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${RAZOZO_CROSS_BUILD_DIR:-build-aarch64}
HOST_BUILD=${RAZOZO_BUILD_DIR:-build}
JOBS=${RAZOZO_JOBS:-2}
DATA=${RAZOZO_SHARED_DATA:-$ROOT/../shared/data}
SYSROOT=$ROOT/$BUILD/sysroot
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The host side: the x86-64 build to compare with, the cross compiler, qemu.
RAZOZO_EXTRA_PACKAGES="g++-aarch64-linux-gnu qemu-user ${RAZOZO_EXTRA_PACKAGES:-}" \
  RAZOZO_BUILD_DIR=$HOST_BUILD RAZOZO_BUILD_TARGET=razozo scripts/setup.sh > /dev/null
cmake --build "$HOST_BUILD" --target razozo_arch_digest -j "$JOBS" > /dev/null

# The arm64 libraries (and the few runtime ones they need besides libc).
ARM_PACKAGES=(libniftiio-dev libniftiio2 libnifti2-dev libznz-dev libznz3 zlib1g-dev zlib1g
              libfftw3-dev libfftw3-double3 libpng-dev libpng16-16 libdeflate-dev libdeflate0
              libgtest-dev libbenchmark-dev libbenchmark1debian)
# The sysroot is made again whenever the list changes: its marker holds the
# list it was made from.
if [ "$(cat "$SYSROOT/.complete" 2>/dev/null)" != "${ARM_PACKAGES[*]}" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -qq
  fi
  rm -rf "$SYSROOT" "$BUILD/debs"
  mkdir -p "$SYSROOT" "$BUILD/debs"
  (cd "$BUILD/debs" && apt-get download -qq "${ARM_PACKAGES[@]/%/:arm64}")
  for deb in "$BUILD"/debs/*.deb; do dpkg-deb -x "$deb" "$SYSROOT"; done
  # Links that name an absolute path point into the sysroot instead.
  while IFS= read -r -d '' link; do
    ln -sfn "$SYSROOT$(readlink "$link")" "$link"
  done < <(find "$SYSROOT" -type l -lname '/*' -print0)
  echo "${ARM_PACKAGES[*]}" > "$SYSROOT/.complete"
fi

LIBS=$SYSROOT/usr/lib/aarch64-linux-gnu:$SYSROOT/lib/aarch64-linux-gnu
EMULATOR="qemu-aarch64;-L;/usr/aarch64-linux-gnu;-E;LD_LIBRARY_PATH=$LIBS"
# A configure that failed leaves a cache a rerun would trust: only one that
# ended well leaves its marker, and without the marker the cache goes.
if [ ! -f "$BUILD/.configured" ]; then
  rm -rf "$BUILD/CMakeCache.txt" "$BUILD/CMakeFiles"
  LAUNCHER=()
  command -v ccache > /dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  PKG_CONFIG_SYSROOT_DIR=$SYSROOT \
  PKG_CONFIG_LIBDIR=$SYSROOT/usr/lib/aarch64-linux-gnu/pkgconfig:$SYSROOT/usr/share/pkgconfig \
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
    -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
    -DCMAKE_FIND_ROOT_PATH="$SYSROOT" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$LIBS" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$EMULATOR" \
    -DRAZOZO_SHARED_DATA="$DATA" > /dev/null
  touch "$BUILD/.configured"
fi
PKG_CONFIG_SYSROOT_DIR=$SYSROOT cmake --build "$BUILD" -j "$JOBS" > "$BUILD/build.log" 2>&1 \
  || { tail -30 "$BUILD/build.log"; exit 1; }
IFS=';' read -r -a RUN <<< "$EMULATOR"
file "$BUILD/app/razozo" | grep -q "ARM aarch64" || { echo "error: $BUILD/app/razozo is not an aarch64 program"; exit 1; }

# 1. The same bits on both processors.
OUT=$BUILD/compare
rm -rf "$OUT"
mkdir -p "$OUT/x86" "$OUT/arm"
"$HOST_BUILD/bench/razozo_arch_digest" "$DATA" > "$OUT/x86/digest.txt"
"${RUN[@]}" "$BUILD/bench/razozo_arch_digest" "$DATA" > "$OUT/arm/digest.txt"
differences=0
if ! diff "$OUT/x86/digest.txt" "$OUT/arm/digest.txt"; then differences=$((differences + 1)); fi
echo "digest: $(wc -l < "$OUT/x86/digest.txt") values compared"
RUNS=(
  "rigid|-target $DATA/spm12_avg152T1.nii.gz -source $DATA/spm12_avg152T2.nii.gz -preset rigid -pre r 5 -4 3 -pre t 6 -5 4 -threads 2"
  "affine|-target $DATA/niivue_chris_t1.nii.gz -source $DATA/niivue_chris_PD.nii.gz -preset affine -threads 2"
  "fd|-target $DATA/spm12_avg152T1.nii.gz -source $DATA/spm12_avg152T2.nii.gz -Reg 1 -sub 8 8 8 -smootht 2 -smoothr 2 -length 2 -steps 3 -threads 2"
)
if [ -d "$DATA" ]; then
  for spec in "${RUNS[@]}"; do
    name=${spec%%|*}
    read -r -a args <<< "${spec#*|}"
    "$HOST_BUILD/app/razozo" "${args[@]}" -v 0 -o "$OUT/x86/$name" > /dev/null 2>&1
    "${RUN[@]}" "$BUILD/app/razozo" "${args[@]}" -v 0 -o "$OUT/arm/$name" > /dev/null 2>&1
    for file in "$name.AFF" "$name.nii.gz"; do
      if cmp -s "$OUT/x86/$file" "$OUT/arm/$file"; then
        echo "same bytes: $file"
      else
        echo "error: $file differs between x86-64 and aarch64"
        differences=$((differences + 1))
      fi
    done
  done
else
  echo "whole runs skipped: $DATA is not available"
fi

# 2. The unit tests under emulation; tests that start a program through the
# shell start it under qemu too. Left to the x86-64 suite: the suites of
# razozo_endtoend_tests, whose whole registrations outlast their timeouts
# under qemu (the whole runs above stand for them), and the workflow,
# Python, documentation and apply script tests, which run host tools
# (Snakemake, python3, dpkg, transformix) on the programs.
suites=$("${RUN[@]}" "$BUILD/tests/app/razozo_endtoend_tests" --gtest_list_tests | grep -E '^[A-Za-z0-9_/]+\.$' | sed 's/\.$//' | paste -sd'|')
exclude="^(workflows|python|docs|apply)\.|^($suites)\."
[ "$differences" -eq 0 ] || echo "error: $differences result(s) differ between x86-64 and aarch64"
set +e
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 1500 -E "$exclude" "$@" < /dev/null
status=$?
set -e
[ "$differences" -eq 0 ] || exit 1
exit $status
