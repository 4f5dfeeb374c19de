#!/usr/bin/env bash
# Whole-run benchmark on the real pairs of ../shared/data: razozo's presets
# (fast engine, 1 and 2 threads; the finite-difference engine with the same
# schedule, 2 threads, unless FD=0) and, side by side in the same run,
# Debian's elastix with a standard multi-resolution parameter file (Mattes
# mutual information, Euler or affine transform), rigid and affine. A known
# movement of up to 15 degrees and 15 mm is put into the source header, so
# the error of each run is its mean displacement (mm, over the target's
# foreground) from
#   - the known movement, for the T1 -> T2 templates (one grid, aligned
#     voxel to voxel, so the truth is exact);
#   - the movement composed with the tool's own result on the unmoved pair,
#     for the single-subject T1 -> PD pair, whose true alignment is unknown.
# Prints one table: wall time, peak memory, error, and the time as a
# fraction of elastix's with the same thread count.
# Usage: [FD=0] [MOTION="rx ry rz tx ty tz"] bench/registration_bench.sh [build folder] [shared data folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
RAZOZO_EXTRA_PACKAGES="elastix time python3" scripts/setup.sh > /dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
MOVE="$BUILD/bench/razozo_move_header"
ERROR="bench/registration_error.py"
MOTION=${MOTION:-"-10 8 -12 -12 10 8"}   # rotation (deg) x y z, translation (mm) x y z
FD=${FD:-1}

source bench/elastix_parameters.sh
elastix_parameters "$WORK/elastix_rigid.txt" EulerTransform
elastix_parameters "$WORK/elastix_affine.txt" AffineTransform

# run NAME COMMAND...: time a command; sets SECONDS_TAKEN and PEAK_MB.
run() {
  local log="$WORK/$1.time"
  shift
  /usr/bin/time -v "$@" > "$log.out" 2> "$log"
  SECONDS_TAKEN=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' "$log")
  PEAK_MB=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$log")
}

# tool_run NAME TOOL KIND TARGET SOURCE THREADS; TOOL is razozo, razozo-fd or
# elastix. Sets RESULT to the transformation file.
tool_run() {
  local name=$1 tool=$2 kind=$3 target=$4 source=$5 threads=$6
  case "$tool" in
    razozo | razozo-fd)
      local engine=fast
      [ "$tool" = razozo-fd ] && engine=fd
      run "$name" "$BUILD/app/razozo" -target "$target" -source "$source" -preset "$kind" -engine "$engine" \
        -threads "$threads" -notsaveimage -v 0 -o "$WORK/$name"
      RESULT="$WORK/$name.AFF" ;;
    elastix)
      mkdir -p "$WORK/$name"
      run "$name" elastix -f "$target" -m "$source" -p "$WORK/elastix_$kind.txt" -out "$WORK/$name" -threads "$threads"
      RESULT="$WORK/$name/TransformParameters.0.txt" ;;
  esac
}

printf "%-22s %-7s %-12s %8s %9s %10s %12s\n" "pair" "kind" "tool/threads" "time (s)" "peak (MB)" "error (mm)" \
  "/ elastix"
declare -A ELASTIX_SECONDS
row() {  # pair kind tool threads error
  local ratio="-"
  if [ "$3" = elastix ]; then
    ELASTIX_SECONDS["$1 $2 $4"]=$SECONDS_TAKEN
  elif [ -n "${ELASTIX_SECONDS["$1 $2 $4"]:-}" ]; then
    ratio=$(awk "BEGIN { printf \"%.2f\", $SECONDS_TAKEN / ${ELASTIX_SECONDS["$1 $2 $4"]} }")
  fi
  printf "%-22s %-7s %-12s %8s %9s %10s %12s\n" "$1" "$2" "$3/$4" "$SECONDS_TAKEN" "$PEAK_MB" "$5" "$ratio"
}

runs() {  # the tool:threads pairs of one table block
  echo elastix:1 razozo:1 elastix:2 razozo:2
  [ "$FD" = 1 ] && echo razozo-fd:2
  true
}

# T1 -> T2 templates, 2 mm: exact truth.
T1="$DATA/spm12_avg152T1.nii.gz"
T2="$DATA/spm12_avg152T2.nii.gz"
"$MOVE" "$T2" "$WORK/t2_moved.nii.gz" $MOTION
TRUTH="$WORK/t2_moved.nii.gz.truth.AFF"
for kind in rigid affine; do
  for entry in $(runs); do
    IFS=':' read -r tool threads <<< "$entry"
    tool_run "tpl_${kind}_${tool}_$threads" "$tool" "$kind" "$T1" "$WORK/t2_moved.nii.gz" "$threads"
    row "T1->T2 templates 2mm" "$kind" "$tool" "$threads" "$(python3 "$ERROR" "$T1" "$RESULT" "$TRUTH")"
  done
done

# Single-subject T1 -> PD, 0.88 mm: consistency with the unmoved result.
CT1="$DATA/niivue_chris_t1.nii.gz"
CPD="$DATA/niivue_chris_PD.nii.gz"
"$MOVE" "$CPD" "$WORK/pd_moved.nii.gz" $MOTION
K="$WORK/pd_moved.nii.gz.truth.AFF"
declare -A UNMOVED
for kind in rigid affine; do
  for entry in $(runs); do
    IFS=':' read -r tool threads <<< "$entry"
    if [ -z "${UNMOVED["$kind $tool"]:-}" ]; then
      tool_run "subj_${kind}_${tool}_unmoved" "$tool" "$kind" "$CT1" "$CPD" 2
      UNMOVED["$kind $tool"]=$RESULT
    fi
    tool_run "subj_${kind}_${tool}_$threads" "$tool" "$kind" "$CT1" "$WORK/pd_moved.nii.gz" "$threads"
    row "T1->PD subject 0.88mm" "$kind" "$tool" "$threads" "$(python3 "$ERROR" "$CT1" "$RESULT" "$K@${UNMOVED["$kind $tool"]}")"
  done
done
