#!/usr/bin/env bash
# Motion correction benchmark on the series of ../shared/data/4d:
#  1. known motion: series built from the first volume of xa30_bold and of
#     forrest_bold_half with known smooth drift and spikes (up to 3 mm and
#     3 degrees at 1 % and 3 % noise, and up to 8 mm and 8 degrees; seeded;
#     bench/razozo_make_moco_series: one cubic B-spline resampling a volume
#     plus Rician noise; volume 0 still and the reference), corrected by
#     razozo-moco; parameter and FD errors against the truth, and the mean
#     signed translation error per axis (bench/moco_error.py);
#  2. real series: razozo-moco on xa30_bold and forrest_bold_half, whole
#     runs with reading and writing on 1 and 2 threads, with the processor
#     time a volume of the registration, of the whole run, and of the floor
#     (reading, registration and writing, measured in the same run: the
#     program's -v 2 line), beside Debian's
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
echo "| series | volumes | noise, largest motion | translation error median, worst (mm) | rotation error median, worst (deg) | FD error median, worst (mm) | mean signed translation error x, y, z (mm) |"
echo "|---|---|---|---|---|---|---|"
seed=1
for name in "${SERIES[@]}"; do
  count=$(python3 bench/moco_elastix.py split "$DATA/4d/$name.nii.gz" "$WORK" | tail -1)
  rm -f "$WORK"/vol_*.nii.gz
  for case in "100 3" "33 3" "100 8"; do
    read -r tsnr largest <<< "$case"
    "$MAKE" "$DATA/4d/$name.nii.gz" "$WORK/moved.nii.gz" "$WORK/truth.tsv" "$count" "$seed" "$tsnr" 0 "$largest"
    "$MOCO" -in "$WORK/moved.nii.gz" -o "$WORK/known" -refvol 0 -threads 2 -v 0
    read -r tm tw rm_ rw fm fw signed < <(python3 bench/moco_error.py "$WORK/truth.tsv" "$WORK/known_motion.tsv")
    noise=$(echo "100 / $tsnr" | bc -l)
    printf "| %s (known motion) | %s | %.0f %%, %s mm / %s deg | %s, %s | %s, %s | %s, %s | %s |\n" "$name" "$count" \
      "$noise" "$largest" "$largest" "$tm" "$tw" "$rm_" "$rw" "$fm" "$fw" "${signed//,/, }"
    seed=$((seed + 1))
  done
done

source bench/elastix_parameters.sh
elastix_parameters "$WORK/elastix.txt" EulerTransform 4096

seconds() { /usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -1; }

echo
echo "| series | tool/threads | whole run (s) | registration per volume (ms) | / elastix | mean distance to elastix (mm, mean and worst volume) | processor ms a volume: registration, whole run, floor (whole / floor) |"
echo "|---|---|---|---|---|---|---|"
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
    printf "| %s | elastix/%s | %.2f | %.0f | | | |\n" "$name" "$threads" "$last" "$(echo "1000 * $last / $count" | bc -l)"
  done
  for threads in 1 2; do
    log="$WORK/$name.log"
    start=$(date +%s.%N)
    /usr/bin/time -f "%U %S" -o "$WORK/cpu.txt" "$MOCO" -in "$series" -o "$WORK/$name/moco" -threads "$threads" -v 2 > "$log"
    whole=$(echo "$(date +%s.%N) - $start" | bc)
    registration=$(sed -n 's/.* registered in \([0-9.e-]*\) s.*/\1/p' "$log")
    read -r cpu_read cpu_registration cpu_resampling cpu_writing < <(sed -n \
      's/.*processor time: reading \([0-9.]*\) s, registration \([0-9.]*\) s, resampling and measures \([0-9.]*\) s, writing \([0-9.]*\) s.*/\1 \2 \3 \4/p' "$log")
    cpu_whole=$(awk '{print $1 + $2}' "$WORK/cpu.txt")
    floor=$(echo "$cpu_read + $cpu_registration + $cpu_writing" | bc -l)
    agreement=$(python3 bench/moco_elastix.py compare "$WORK/$name/vol_$middle.nii.gz" "$WORK/$name/moco_mats.txt" "$WORK/$name")
    printf "| %s | razozo-moco/%s | %.2f | %.1f | %.3f | %s | %.1f, %.1f, %.1f (%.2f) |\n" "$name" "$threads" "$whole" \
      "$(echo "1000 * $registration / $count" | bc -l)" "$(echo "$whole / ${elastix_time[$threads]:-$last}" | bc -l)" \
      "$(echo "$agreement" | sed 's/ /, /')" "$(echo "1000 * $cpu_registration / $count" | bc -l)" \
      "$(echo "1000 * $cpu_whole / $count" | bc -l)" "$(echo "1000 * $floor / $count" | bc -l)" \
      "$(echo "$cpu_whole / $floor" | bc -l)"
  done
done

echo
"$MOCO" -in "$DATA/4d/xa30_dwi.nii.gz" -o "$WORK/dwi" -refvol 0 -threads 2 -v 0
python3 - "$WORK/dwi_motion.tsv" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
fd = [float(r["framewise_displacement"]) for r in rows[1:]]
absolute = [float(r["rms_absolute"]) for r in rows]
print("xa30_dwi to its b=0 volume: largest FD %.2f mm, absolute RMS %.2f..%.2f mm, b=2500 volumes median %.2f mm"
      % (max(fd), min(absolute[1:]), max(absolute[1:]), sorted(absolute[1:])[len(absolute[1:]) // 2]))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
