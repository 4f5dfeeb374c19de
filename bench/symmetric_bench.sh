#!/usr/bin/env bash
# Inverse consistency of whole runs: every tool registers each pair both
# ways (A to B and B to A) in the same run, and the error is the mean over
# the head of |reg(B,A) reg(A,B) x - x| (mm, voxels of A above a tenth of
# its maximum, every second voxel on each axis). Beside it, the accuracy of
# the A to B result against the exact truth and the mean time of a run.
# Tools: razozo's preset with and without -symmetric, and Debian's elastix
# (the parameter file of bench/registration_bench.sh). Debian has no greedy
# package, so greedy is not run.
# Pairs, each with a known movement put into B's header:
#   - subject: the 0.88 mm T1 niivue_chris_t1 against itself, A and B each
#     with independent Gaussian noise (2 % of the maximum) and B with a
#     slight intensity change (gain 1.05, offset 3);
#   - templates: the 2 mm T1 template against the T2 template.
# With REPEAT=n every pair of runs is repeated n times and the time is the
# median over the repeats (the errors do not change between repeats).
# Usage: [THREADS=n] [REPEAT=n] [MOTION="rx ry rz tx ty tz"] bench/symmetric_bench.sh [build folder] [shared data folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
RAZOZO_EXTRA_PACKAGES="elastix time python3" scripts/setup.sh > /dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
MOVE="$BUILD/bench/razozo_move_header"
NOISE="$BUILD/bench/razozo_noisy_copy"
ERROR="bench/registration_error.py"
MOTION=${MOTION:-"-10 8 -12 -12 10 8"}   # rotation (deg) x y z, translation (mm) x y z
THREADS=${THREADS:-1}
REPEAT=${REPEAT:-1}
printf '#matrix#\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n' > "$WORK/identity.AFF"

source bench/elastix_parameters.sh
elastix_parameters "$WORK/elastix_rigid.txt" EulerTransform
elastix_parameters "$WORK/elastix_affine.txt" AffineTransform

# one_run NAME TOOL KIND TARGET SOURCE: sets RESULT (the transformation file)
# and adds the wall time to TOTAL_SECONDS.
TOTAL_SECONDS=0
one_run() {
  local name=$1 tool=$2 kind=$3 target=$4 source=$5 log="$WORK/$1.time"
  case "$tool" in
    razozo | razozo-symmetric)
      local extra=""
      [ "$tool" = razozo-symmetric ] && extra="-symmetric"
      /usr/bin/time -v "$BUILD/app/razozo" -target "$target" -source "$source" -preset "$kind" $extra \
        -threads "$THREADS" -notsaveimage -v 0 -o "$WORK/$name" > "$log.out" 2> "$log"
      RESULT="$WORK/$name.AFF" ;;
    elastix)
      mkdir -p "$WORK/$name"
      /usr/bin/time -v elastix -f "$target" -m "$source" -p "$WORK/elastix_$kind.txt" -out "$WORK/$name" \
        -threads "$THREADS" > "$log.out" 2> "$log"
      RESULT="$WORK/$name/TransformParameters.0.txt" ;;
  esac
  local seconds
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' "$log")
  TOTAL_SECONDS=$(awk "BEGIN { print $TOTAL_SECONDS + $seconds }")
}

printf "%-20s %-7s %-17s %18s %14s %9s\n" "pair" "kind" "tool" "inverse cons. (mm)" "accuracy (mm)" "time (s)"
pair() {  # label A B truth(A world -> B world)
  local label=$1 a=$2 b=$3 truth=$4
  for kind in rigid affine; do
    for tool in razozo razozo-symmetric elastix; do
      local tag="${label// /_}_${kind}_$tool" times="" ab ba
      for ((repeat = 0; repeat < REPEAT; ++repeat)); do
        TOTAL_SECONDS=0
        one_run "${tag}_ab" "$tool" "$kind" "$a" "$b"
        ab=$RESULT
        one_run "${tag}_ba" "$tool" "$kind" "$b" "$a"
        ba=$RESULT
        times="$times $(awk "BEGIN { print $TOTAL_SECONDS / 2 }")"
      done
      local consistency accuracy median
      consistency=$(python3 "$ERROR" "$a" "$ba@$ab" "$WORK/identity.AFF" 4)
      accuracy=$(python3 "$ERROR" "$a" "$ab" "$truth")
      median=$(echo $times | tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
      printf "%-20s %-7s %-17s %18s %14s %9s\n" "$label" "$kind" "$tool" "$consistency" "$accuracy" "$median"
    done
  done
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores), $THREADS thread(s) a run"
"$NOISE" "$DATA/niivue_chris_t1.nii.gz" "$WORK/chris_a.nii.gz" 1 0.02
"$NOISE" "$DATA/niivue_chris_t1.nii.gz" "$WORK/chris_b.nii.gz" 2 0.02 1.05 3
"$MOVE" "$WORK/chris_b.nii.gz" "$WORK/chris_b_moved.nii.gz" $MOTION
pair "subject T1 0.88mm" "$WORK/chris_a.nii.gz" "$WORK/chris_b_moved.nii.gz" "$WORK/chris_b_moved.nii.gz.truth.AFF"
"$MOVE" "$DATA/spm12_avg152T2.nii.gz" "$WORK/t2_moved.nii.gz" $MOTION
pair "templates T1->T2 2mm" "$DATA/spm12_avg152T1.nii.gz" "$WORK/t2_moved.nii.gz" "$WORK/t2_moved.nii.gz.truth.AFF"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
