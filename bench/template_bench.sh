#!/usr/bin/env bash
# razozo-template on the shared images:
#   - time: a template of four copies of the 0.88 mm T1 niivue_chris_t1,
#     each with independent Gaussian noise (2 % of the maximum) and moved
#     in its header by up to 10 degrees and 10 mm, against one rigid preset
#     run of two of them (elapsed and CPU seconds, the median of REPEAT runs);
#   - sharpness: three different heads (niivue_chris_t1, mricron_ch2,
#     ab_T1_head_2mm): the -affine template (median, then mean) against the
#     mean of the three registered pairwise to one of them (razozo -preset
#     affine, resampled by razozo-apply), each head in turn the reference;
#     all resampled with cubic B-splines, each image scaled so that its 98th
#     percentile is the same, scored by bench/razozo_sharpness.cpp (mean
#     gradient magnitude per mm over the mean value, over the head).
# Usage: [THREADS=n] [REPEAT=n] bench/template_bench.sh [build folder] [shared data folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
THREADS=${THREADS:-2}
REPEAT=${REPEAT:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TEMPLATE="$BUILD/app/razozo-template"
SHARPNESS="$BUILD/bench/razozo_sharpness"

# seconds COMMAND...: "elapsed cpu" of one run.
seconds() {
  /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" > /dev/null 2>&1
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$WORK/time"
}
# median of REPEAT runs, per column.
median_of() {
  local runs=()
  for _ in $(seq "$REPEAT"); do runs+=("$(seconds "$@")"); done
  local m=$(((REPEAT + 1) / 2))
  echo "$(printf '%s\n' "${runs[@]}" | awk '{print $1}' | sort -n | sed -n "${m}p")" \
    "$(printf '%s\n' "${runs[@]}" | awk '{print $2}' | sort -n | sed -n "${m}p")"
}

T1="$DATA/niivue_chris_t1.nii.gz"
MOTIONS=("8 -6 4 -7 9 -5" "-10 5 -7 10 -4 8" "4 10 -9 -9 -10 3" "-6 -8 10 5 7 -10")
for i in 0 1 2 3; do
  "$BUILD/bench/razozo_noisy_copy" "$T1" "$WORK/n$i.nii.gz" "$((i + 1))" 0.02
  # shellcheck disable=SC2086
  "$BUILD/bench/razozo_move_header" "$WORK/n$i.nii.gz" "$WORK/c$i.nii.gz" ${MOTIONS[$i]}
done
read -r pair_e pair_c < <(median_of "$BUILD/app/razozo" -target "$WORK/c0.nii.gz" -source "$WORK/c1.nii.gz" \
  -o "$WORK/pair" -preset rigid -threads "$THREADS")
read -r tmpl_e tmpl_c < <(median_of "$TEMPLATE" -in "$WORK"/c[0-3].nii.gz -o "$WORK/four" -threads "$THREADS")
echo "time (s, elapsed / cpu, median of $REPEAT, $THREADS threads): rigid preset pair $pair_e / $pair_c;" \
  "4-image template $tmpl_e / $tmpl_c; ratio $(awk -v a="$tmpl_e" -v b="$pair_e" 'BEGIN {printf "%.1f", a / b}')" \
  "/ $(awk -v a="$tmpl_c" -v b="$pair_c" 'BEGIN {printf "%.1f", a / b}')"

HEADS=("$DATA/niivue_chris_t1.nii.gz" "$DATA/mricron_ch2.nii.gz" "$DATA/ab_T1_head_2mm.nii.gz")
NAMES=(chris_t1 ch2 T1_head_2mm)
echo "sharpness of three heads, affine, cubic resampling (higher is sharper):"
for average in median mean; do
  "$TEMPLATE" -in "${HEADS[@]}" -o "$WORK/three" -affine -average "$average" -interp cubic -threads "$THREADS" -v 0
  echo "  razozo-template -average $average: $("$SHARPNESS" "$WORK/three_template.nii.gz")"
done
for r in 0 1 2; do
  images=("${HEADS[$r]}")
  for s in 0 1 2; do
    [ "$s" = "$r" ] && continue
    "$BUILD/app/razozo" -target "${HEADS[$r]}" -source "${HEADS[$s]}" -o "$WORK/p$r$s" -preset affine -notsaveimage \
      -v 0 > /dev/null 2>&1
    "$BUILD/app/razozo-apply" -ref "${HEADS[$r]}" -in "${HEADS[$s]}" -t "$WORK/p$r$s.AFF" -o "$WORK/p$r$s.nii.gz" \
      -interp cubic > /dev/null 2>&1
    images+=("$WORK/p$r$s.nii.gz")
  done
  echo "  mean of the three registered pairwise to ${NAMES[$r]}: $("$SHARPNESS" "${images[@]}")"
done
