#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Ends with
# CTest's summary line; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# The cohort workflow tests run Snakemake, locally and on a Slurm started for
# the test (slurm-wlm, munge), and render the QC page in headless Chromium.
# The Python tests use Debian's numpy, nibabel and nipype; the package test
# builds a .deb (dpkg-dev for its library dependencies); the transformix check
# of razozo-apply runs Debian's elastix; the whole-run benchmark compares
# with pigz; the documentation's atlas example reads mricron-data's AAL atlas.
RAZOZO_EXTRA_PACKAGES="mricron-data snakemake slurm-wlm munge chromium python3-numpy python3-nibabel python3-nipype dpkg-dev elastix pigz ${RAZOZO_EXTRA_PACKAGES:-}" scripts/setup.sh
ctest --test-dir "${RAZOZO_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" < /dev/null
# RAZOZO_CROSS_AARCH64=1 adds the aarch64 cross build under qemu (about 20
# minutes more: not part of CI's run).
if [ -n "${RAZOZO_CROSS_AARCH64:-}" ]; then
  scripts/cross-aarch64.sh
fi
