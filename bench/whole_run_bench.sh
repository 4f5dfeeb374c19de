#!/usr/bin/env bash
# The whole run, not only its levels: `-preset rigid` on two pairs (Debian
# mricron-data's 1 mm head onto its moved brain, as scripts/run-example.sh
# does; the 2 mm T1 -> T2 templates of ../shared/data), on 1 and 2 threads,
# writing (a) the .AFF only, (b) the .AFF and the resampled image, (c) both and
# the -qc picture. Each row gives the median of RUNS runs of the whole run and
# of its levels (from the -progress summary), beside the floor measured in
# the same run with the command-line tools: reading both inputs (zcat) and
# compressing the written image at the same level (gzip -1 and pigz -1 on
# the run's threads). Last, the written image's bytes and compression time
# against zlib's level 1 (gzip -1), the compressor the output used before.
# BASE=other/razozo adds the rows of another build, side by side.
# Usage: bench/whole_run_bench.sh [build folder] [shared data folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
RUNS=${RUNS:-5}
RAZOZO="$BUILD/app/razozo"
TEMPLATES=/usr/share/mricron/templates
for tool in zcat gzip pigz; do
  command -v $tool > /dev/null || { echo "whole_run_bench: $tool is missing (Debian gzip, pigz)" >&2; exit 1; }
done
[ -f "$TEMPLATES/ch2.nii.gz" ] || { echo "whole_run_bench: install Debian's mricron-data" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$RAZOZO" -v 0 -target "$TEMPLATES/ch2bet.nii.gz" -source "$TEMPLATES/ch2bet.nii.gz" -pre r 4 -3 6 -pre t 5 -4 3 \
  -steps 0 -o "$WORK/moved" > /dev/null
# name|target|source
PAIRS=("1 mm head->moved brain|$WORK/moved.nii.gz|$TEMPLATES/ch2.nii.gz"
       "2 mm T1->T2 templates|$DATA/spm12_avg152T1.nii.gz|$DATA/spm12_avg152T2.nii.gz")
ROWS=(".AFF only|-notsaveimage" ".AFF + image|" ".AFF + image + QC|-qc $WORK/out_qc.png")
BINARIES=("$RAZOZO")
[ -n "${BASE:-}" ] && BINARIES+=("$BASE")

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'; }

printf "%-24s %-4s %-19s %-8s %9s %9s %11s %11s %8s\n" "pair" "thr" "what is written" "build" "whole (s)" \
  "levels (s)" "floor gzip" "floor pigz" "target"
for entry in "${PAIRS[@]}"; do
  IFS='|' read -r name target source <<< "$entry"
  for threads in 1 2; do
    # The floor: both inputs read, the written image compressed at level 1.
    "$RAZOZO" -v 0 -target "$target" -source "$source" -preset rigid -threads "$threads" -o "$WORK/floor" > /dev/null 2>&1
    zcat "$WORK/floor.nii.gz" > "$WORK/raw.nii"
    readings=(); gzips=(); pigzs=()
    for _ in $(seq "$RUNS"); do
      a=$(now); zcat "$target" > /dev/null; zcat "$source" > /dev/null; b=$(now)
      gzip -1 -c "$WORK/raw.nii" > /dev/null; c=$(now)
      pigz -1 -p "$threads" -c "$WORK/raw.nii" > /dev/null; d=$(now)
      readings+=("$(seconds "$a" "$b")"); gzips+=("$(seconds "$b" "$c")"); pigzs+=("$(seconds "$c" "$d")")
    done
    read_s=$(printf '%s\n' "${readings[@]}" | median)
    floor_gzip=$(awk -v r="$read_s" -v w="$(printf '%s\n' "${gzips[@]}" | median)" 'BEGIN { printf "%.3f", r + w }')
    floor_pigz=$(awk -v r="$read_s" -v w="$(printf '%s\n' "${pigzs[@]}" | median)" 'BEGIN { printf "%.3f", r + w }')
    for row in "${ROWS[@]}"; do
      IFS='|' read -r what options <<< "$row"
      for binary in "${BINARIES[@]}"; do
        label=new; [ "$binary" != "$RAZOZO" ] && label=base
        wholes=(); levels=()
        for _ in $(seq "$RUNS"); do
          rm -f "$WORK"/out*
          a=$(now)
          # shellcheck disable=SC2086
          "$binary" -target "$target" -source "$source" -preset rigid -threads "$threads" -o "$WORK/out" $options \
            > /dev/null 2> "$WORK/err"
          b=$(now)
          wholes+=("$(seconds "$a" "$b")")
          levels+=("$(awk '/^level/ { s += $(NF - 1) } END { printf "%.4f", s }' "$WORK/err")")
        done
        whole=$(printf '%s\n' "${wholes[@]}" | median)
        level=$(printf '%s\n' "${levels[@]}" | median)
        # Target: the whole run within 1.5 times the floor plus the levels.
        bound=$(awk -v f="$floor_gzip" -v l="$level" 'BEGIN { printf "%.3f", 1.5 * f + l }')
        printf "%-24s %-4s %-19s %-8s %9s %9s %11s %11s %8s\n" "$name" "$threads" "$what" "$label" "$whole" \
          "$level" "$floor_gzip" "$floor_pigz" "<= $bound"
      done
    done
  done
done

# The 1 mm output's bytes against zlib's level 1 on the same pixels (the
# times of the two compressors alone: build/bench/razozo_imageio_bench).
IFS='|' read -r _ target source <<< "${PAIRS[0]}"
"$RAZOZO" -v 0 -target "$target" -source "$source" -preset rigid -threads 1 -o "$WORK/c" > /dev/null 2>&1
zcat "$WORK/c.nii.gz" > "$WORK/c.nii"
times=()
for _ in $(seq "$RUNS"); do a=$(now); gzip -1 -c "$WORK/c.nii" > "$WORK/c_zlib.gz"; b=$(now); times+=("$(seconds "$a" "$b")"); done
echo
echo "1 mm output, $(stat -c %s "$WORK/c.nii") bytes raw: written $(stat -c %s "$WORK/c.nii.gz") bytes;" \
  "gzip -1 (zlib) $(stat -c %s "$WORK/c_zlib.gz") bytes in $(printf '%s\n' "${times[@]}" | median) s"
echo "(the write stage of the -progress summary holds our resampling, conversion and compression)"
