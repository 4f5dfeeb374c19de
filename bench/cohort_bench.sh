#!/usr/bin/env bash
# Throughput of the cohort workflow on this machine: registers a cohort of
# header-moved copies of the real T1 volumes of ../shared/data (each moved by
# up to 10 degrees and 10 mm about its centre, cycling through four subjects
# and three resolutions) to the 2 mm MNI template with snakemake --cores 2,
# one thread per registration. Every razozo call runs under a small wrapper
# that records its CPU time and peak resident memory (getrusage of the
# child). Prints registrations per minute (whole workflow, wall clock), CPU
# seconds per registration (the registration and its final-similarity
# evaluation) and peak memory per job, with the machine's load average.
# Usage: bench/cohort_bench.sh [build folder] [shared data folder] [subjects (40)] [preset (rigid)]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
DATA=$(realpath -m "${2:-../shared/data}")
SUBJECTS=${3:-40}
PRESET=${4:-rigid}
SOURCES=(spm12_single_subj_T1.nii.gz mricron_ch2.nii.gz niivue_chris_t1.nii.gz spm12_avg152T1.nii.gz)
TEMPLATE=ab_MNI152_T1_2mm.nii.gz
for file in "${SOURCES[@]}" "$TEMPLATE"; do
  [ -f "$DATA/$file" ] || { echo "shared data file $DATA/$file is not available"; exit 1; }
done
command -v snakemake > /dev/null || { echo "snakemake is not installed (scripts/test.sh installs it)"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/images" "$WORK/truth"

# Motions from a fixed seed, so that every run registers the same cohort.
awk -v n="$SUBJECTS" 'BEGIN { srand(16); for (i = 0; i < n; i++) {
  printf "%.1f %.1f %.1f %.1f %.1f %.1f\n", 20*rand()-10, 20*rand()-10, 20*rand()-10, 20*rand()-10, 20*rand()-10, 20*rand()-10 } }' \
  > "$WORK/motions.txt"
index=0
while read -r motion; do
  name=$(printf "sub%03d" $((index + 1)))
  # shellcheck disable=SC2086 # six numbers
  "$BUILD/bench/razozo_move_header" "$DATA/${SOURCES[index % ${#SOURCES[@]}]}" "$WORK/images/$name.nii.gz" $motion
  mv "$WORK/images/$name.nii.gz.truth.AFF" "$WORK/truth/"
  index=$((index + 1))
done < "$WORK/motions.txt"

# razozo under a wrapper that appends "seconds<TAB>cpu seconds<TAB>peak KB<TAB>command" per call.
cat > "$WORK/measured" <<PYTHON
#!/usr/bin/env python3
import os, sys, time
start = time.time()
pid = os.fork()
if pid == 0:
    os.execv("$BUILD/app/razozo", ["razozo"] + sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
with open("$WORK/calls.tsv", "a") as calls:
    calls.write("%.3f\t%.3f\t%d\t%s\n" % (time.time() - start, usage.ru_utime + usage.ru_stime, usage.ru_maxrss,
                                         " ".join(sys.argv[1:])))
sys.exit(os.waitstatus_to_exitcode(status))
PYTHON
chmod +x "$WORK/measured"
cat > "$WORK/cohort.yaml" <<YAML
razozo: $WORK/measured
template: $DATA/$TEMPLATE
images: $WORK/images
results: $WORK/results
options: -preset $PRESET
threads: 1
YAML

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
start=$(date +%s.%N)
(cd "$WORK" && snakemake -s "$OLDPWD/workflows/cohort/Snakefile" --configfile cohort.yaml --cores 2 --quiet > snakemake.log 2>&1) \
  || { tail -n 30 "$WORK/snakemake.log"; echo "the cohort run failed"; exit 1; }
seconds=$(awk "BEGIN { print $(date +%s.%N) - $start }")
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)
flagged=$(awk -F'\t' 'NR > 1 && $7 != ""' "$WORK/results/summary.tsv" | wc -l)

# Per job: CPU of both calls, the larger peak of the two.
awk -F'\t' '{ split($4, words, " "); for (i = 1; i < length(words); i++) if (words[i] == "-source") job = words[i + 1];
              cpu[job] += $2; if ($3 > peak[job]) peak[job] = $3 }
            END { for (job in cpu) printf "%.3f\t%d\n", cpu[job], peak[job] }' "$WORK/calls.tsv" > "$WORK/jobs.tsv"
jobs=$(wc -l < "$WORK/jobs.tsv")
[ "$jobs" -eq "$SUBJECTS" ] || { echo "$jobs measured jobs for $SUBJECTS subjects"; exit 1; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
cpu_mean=$(awk -F'\t' '{ s += $1 } END { printf "%.2f", s / NR }' "$WORK/jobs.tsv")
cpu_median=$(cut -f 1 "$WORK/jobs.tsv" | median)
peak_median=$(cut -f 2 "$WORK/jobs.tsv" | median | awk '{ printf "%.0f", $1 / 1024 }')
peak_max=$(cut -f 2 "$WORK/jobs.tsv" | sort -g | tail -n 1 | awk '{ printf "%.0f", $1 / 1024 }')
echo "load average before: $load_before, after: $load_after ($(nproc) cores)"
echo "cohort of $SUBJECTS header-moved copies (-preset $PRESET, --cores 2, 1 thread a job): $flagged flagged"
printf "wall %.1f s: %.1f registrations per minute\n" "$seconds" "$(awk "BEGIN { print $SUBJECTS * 60 / $seconds }")"
echo "CPU per registration: mean $cpu_mean s, median $(printf %.2f "$cpu_median") s (registration and final-similarity evaluation)"
echo "peak memory per job: median $peak_median MB, largest $peak_max MB"
