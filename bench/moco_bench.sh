#!/usr/bin/env bash
# Motion correction benchmark on the series of ../shared/data/4d:
#  1. known motion: series built from the first volume of xa30_bold and of
#     forrest_bold_half with known smooth drift and spikes (up to 3 mm and
#     3 degrees, seeded; bench/razozo_make_moco_series: one cubic B-spline
#     resampling a volume plus Rician noise), corrected by razozo-moco;
#     parameter and FD errors against the truth (bench/moco_error.py);
#  2. real series: razozo-moco on xa30_bold and forrest_bold_half, whole
#     runs with reading and writing on 1 and 2 threads, beside Debian's
#     elastix run volume by volume (Euler transform, Mattes MI, 3 levels)
#     to the same middle volume in the same run; the agreement of the two
#     is the mean distance over the head between their mappings;
#  3. xa30_dwi (one b=0 then 20 volumes at b=2500) against its b=0 volume.
# "/ elastix" is the whole run's time over the elastix loop's with the same
# thread count (ELASTIX_THREADS="1 2" by default; with one count given, over
# that loop's time).
# Usage: [ELASTIX_THREADS="1 2"] bench/moco_bench.sh [build folder] [shared data folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
RAZOZO_EXTRA_PACKAGES="elastix time python3 bc" scripts/setup.sh > /dev/null
MOCO="$BUILD/app/razozo-moco"
MAKE="$BUILD/bench/razozo_make_moco_series"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SERIES=(xa30_bold forrest_bold_half)
ELASTIX_THREADS=${ELASTIX_THREADS:-1 2}
declare -A elastix_time

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo
echo "| series | volumes | translation error median, worst (mm) | rotation error median, worst (deg) | FD error median, worst (mm) |"
echo "|---|---|---|---|---|"
seed=1
for name in "${SERIES[@]}"; do
  count=$(python3 bench/moco_elastix.py split "$DATA/4d/$name.nii.gz" "$WORK" | tail -1)
  rm -f "$WORK"/vol_*.nii.gz
  "$MAKE" "$DATA/4d/$name.nii.gz" "$WORK/moved.nii.gz" "$WORK/truth.tsv" "$count" "$seed"
  "$MOCO" -in "$WORK/moved.nii.gz" -o "$WORK/known" -threads 2 -v 0
  read -r tm tw rm_ rw fm fw < <(python3 bench/moco_error.py "$WORK/truth.tsv" "$WORK/known_motion.tsv")
  echo "| $name (known motion) | $count | $tm, $tw | $rm_, $rw | $fm, $fw |"
  seed=$((seed + 1))
done

source bench/elastix_parameters.sh
elastix_parameters "$WORK/elastix.txt" EulerTransform 4096

seconds() { /usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -1; }

echo
echo "| series | tool/threads | whole run (s) | registration per volume (ms) | / elastix | mean distance to elastix (mm, mean and worst volume) |"
echo "|---|---|---|---|---|---|"
for name in "${SERIES[@]}"; do
  series="$DATA/4d/$name.nii.gz"
  mkdir -p "$WORK/$name"
  count=$(python3 bench/moco_elastix.py split "$series" "$WORK/$name")
  middle=$(printf "%04d" $((count / 2)))
  for threads in $ELASTIX_THREADS; do
    start=$(date +%s.%N)
    for ((v = 0; v < count; ++v)); do
      out="$WORK/$name/vol_$(printf %04d $v)"
      mkdir -p "$out"
      elastix -f "$WORK/$name/vol_$middle.nii.gz" -m "$out.nii.gz" -p "$WORK/elastix.txt" -out "$out" \
        -threads "$threads" > /dev/null
    done
    elastix_time[$threads]=$(echo "$(date +%s.%N) - $start" | bc)
    last=${elastix_time[$threads]}
    printf "| %s | elastix/%s | %.2f | %.0f | | |\n" "$name" "$threads" "$last" "$(echo "1000 * $last / $count" | bc -l)"
  done
  for threads in 1 2; do
    log="$WORK/$name.log"
    start=$(date +%s.%N)
    "$MOCO" -in "$series" -o "$WORK/$name/moco" -threads "$threads" > "$log"
    whole=$(echo "$(date +%s.%N) - $start" | bc)
    registration=$(sed -n 's/.* registered in \([0-9.e-]*\) s.*/\1/p' "$log")
    agreement=$(python3 bench/moco_elastix.py compare "$WORK/$name/vol_$middle.nii.gz" "$WORK/$name/moco_mats.txt" "$WORK/$name")
    printf "| %s | razozo-moco/%s | %.2f | %.1f | %.3f | %s |\n" "$name" "$threads" "$whole" \
      "$(echo "1000 * $registration / $count" | bc -l)" "$(echo "$whole / ${elastix_time[$threads]:-$last}" | bc -l)" \
      "$(echo "$agreement" | sed 's/ /, /')"
  done
done

echo
"$MOCO" -in "$DATA/4d/xa30_dwi.nii.gz" -o "$WORK/dwi" -refvol 0 -threads 2 -v 0
python3 - "$WORK/dwi_motion.tsv" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
fd = [float(r["framewise_displacement"]) for r in rows]
absolute = [float(r["rms_absolute"]) for r in rows]
print("xa30_dwi to its b=0 volume: largest FD %.2f mm, absolute RMS %.2f..%.2f mm, b=2500 volumes median %.2f mm"
      % (max(fd), min(absolute[1:]), max(absolute[1:]), sorted(absolute[1:])[len(absolute[1:]) // 2]))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
