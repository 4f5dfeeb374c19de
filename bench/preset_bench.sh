#!/usr/bin/env bash
# Measures the recommended schedules (-preset) on the real pairs of
# ../shared/data: for each preset, pair and known movement (up to 15 degrees
# and 15 mm, put into the source header), the run time and the mean
# displacement (mm, over the target's foreground) from the truth; a run
# recovers the movement when that error is below 1 mm. Prints one table and
# each preset's recovery rate and median time.
# The truth is exact for pairs on one grid (a volume and its moved copy, the
# T1/T2/PD templates); for the single-subject T1 -> PD pair it is the
# movement composed with the preset's own result on the unmoved pair.
# A preset written NAME:fd runs on the finite-difference engine (the presets
# themselves use the fast engine), for side-by-side comparisons.
# Usage: bench/preset_bench.sh [build folder] [shared data folder] [presets...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
shift $(( $# > 2 ? 2 : $# ))
PRESETS=${*:-rigid rigid-fast affine}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
MOVE="$BUILD/bench/razozo_move_header"
ERROR="bench/registration_error.py"
MOTIONS=("15 0 0 0 0 0" "0 -15 0 0 0 15" "0 0 15 15 0 0" "-10 8 -12 -12 10 8" "12 -12 10 10 -12 -10")

# name|target|source|exact truth (1) or consistency (0)
PAIRS=(
  "T1 2mm self|$DATA/ab_MNI152_T1_2mm.nii.gz|$DATA/ab_MNI152_T1_2mm.nii.gz|1"
  "T1->T2 templates|$DATA/spm12_avg152T1.nii.gz|$DATA/spm12_avg152T2.nii.gz|1"
  "T1->PD subject|$DATA/niivue_chris_t1.nii.gz|$DATA/niivue_chris_PD.nii.gz|0"
)

printf "%-11s %-17s %-22s %8s %10s\n" "preset" "pair" "motion" "time (s)" "error (mm)"
for entry_preset in $PRESETS; do
  preset=${entry_preset%%:*}
  engine=()
  [ "$entry_preset" != "$preset" ] && engine=(-engine "${entry_preset#*:}")
  ok=0; total=0; times=()
  for entry in "${PAIRS[@]}"; do
    IFS='|' read -r name target source exact <<< "$entry"
    [ -f "$target" ] && [ -f "$source" ] || { echo "skip $name: data absent"; continue; }
    if [ "$exact" = 0 ]; then
      "$BUILD/app/razozo" -target "$target" -source "$source" -preset "$preset" "${engine[@]}" \
        -threads 1 -notsaveimage -v 0 -o "$WORK/unmoved" > /dev/null
    fi
    for motion in "${MOTIONS[@]}"; do
      "$MOVE" "$source" "$WORK/moved.nii.gz" $motion
      start=$(date +%s.%N)
      "$BUILD/app/razozo" -target "$target" -source "$WORK/moved.nii.gz" -preset "$preset" "${engine[@]}" \
        -threads 1 -notsaveimage -v 0 -o "$WORK/result" > /dev/null
      seconds=$(awk "BEGIN { print $(date +%s.%N) - $start }")
      truth="$WORK/moved.nii.gz.truth.AFF"
      [ "$exact" = 0 ] && truth="$truth@$WORK/unmoved.AFF"
      error=$(python3 "$ERROR" "$target" "$WORK/result.AFF" "$truth")
      printf "%-11s %-17s %-22s %8.2f %10s\n" "$entry_preset" "$name" "$motion" "$seconds" "$error"
      total=$((total + 1)); times+=("$seconds")
      if python3 -c "import sys; sys.exit(0 if float('$error') < 1.0 else 1)"; then ok=$((ok + 1)); fi
    done
  done
  median=$(printf "%s\n" "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (NR ? a[int((NR + 1) / 2)] : 0) }')
  echo "== $entry_preset: recovered $ok of $total, median time ${median} s"
done
