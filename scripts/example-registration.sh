#!/usr/bin/env bash
# A real registration with razozo, to read and adapt.
#
# Debian's mricron-data ships a 1 mm T1 brain volume (ch2.nii.gz, Colin27)
# and its brain-extracted version (ch2bet.nii.gz). The example
#   1. moves the brain-extracted image by a known rotation and translation,
#      with razozo itself ("-pre r/t" and "-steps 0": no optimisation, only
#      the resampling through the given transformation);
#   2. registers the full-head image onto the moved brain with the measured
#      rigid schedule ("-preset rigid": three levels, 8, 4 and 2 mm sampling,
#      on the fast engine) and draws the quality-control picture ("-qc");
#   3. prints the recovered parameters beside the known ones, and the time.
# Usage: scripts/example-registration.sh [razozo binary] [output folder]
set -euo pipefail
RAZOZO=${1:-build/app/razozo}
OUT=${2:-example-output}
TEMPLATES=/usr/share/mricron/templates
HEAD=$TEMPLATES/ch2.nii.gz
BRAIN=$TEMPLATES/ch2bet.nii.gz
ROTATION="4 -3 6"        # degrees about x, y, z
TRANSLATION="5 -4 3"     # mm
mkdir -p "$OUT"

# 1. The known movement: rotation about the image centre, then translation.
"$RAZOZO" -v 0 -target "$BRAIN" -source "$BRAIN" -pre r $ROTATION -pre t $TRANSLATION \
  -steps 0 -o "$OUT/moved" > /dev/null

# 2. Register the full head (source) onto the moved brain (target). The
#    result maps target points to source points, so it is the movement itself.
start=$(date +%s%N)
"$RAZOZO" -v 0 -target "$OUT/moved.nii.gz" -source "$HEAD" -preset rigid -threads 0 \
  -o "$OUT/registered" -qc "$OUT/registered_qc.png" > /dev/null
end=$(date +%s%N)

# 3. Known and recovered parameters (the value lines under the keys).
value_line() { awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' "$2"; }
echo
echo "                      known                      recovered"
printf "rotation (deg)     %-26s %s\n" "$ROTATION" "$(value_line '#rotation angle#' "$OUT/registered.AFF")"
printf "translation (mm)   %-26s %s\n" "$TRANSLATION" "$(value_line '#translation#' "$OUT/registered.AFF")"
awk -v ns=$((end - start)) 'BEGIN { printf "registration time  %.2f s\n", ns / 1e9 }'
echo "results: $OUT/registered.AFF, $OUT/registered.nii.gz (the head resampled onto the moved brain)"
echo "         and $OUT/registered_qc.png (quality-control picture)"
