#!/usr/bin/env bash
# Capture range of razozo -preset rigid, with and without -search, on three
# pairs of ../shared/data: the source is moved by a header edit (its own
# grid centre as the rotation centre) with seeded poses in bins of initial
# rotation angle (0-30, ..., 150-180 degrees about a random axis) and offsets
# up to 60 mm (bench/capture_poses.py). A run succeeds when its mean
# distance over the target's foreground (bench/registration_error.py) is
# below 1 mm from the exact truth (T1->T2 templates: one grid), or, where
# the measure's optimum is not the truth, below a limit from the same
# mode's result on the unmoved pose: 1 mm for the CT->MR templates (one
# grid, but their NMI optimum lies 1.3 mm from the identity), 2 mm for the
# inter-subject pair (truth unknown).
# Prints one line a run, then the table of successes by bin and the median
# run time and search time; writes the table to OUT.tsv and, with
# python3-matplotlib, the plot of success rate against angle to OUT.png.
# Usage: bench/capture_range.sh [build folder] [shared data folder] [cases a bin] [OUT] [threads]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
CASES=${3:-20}
OUT=${4:-capture_range}
THREADS=${5:-2}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
MOVE="$BUILD/bench/razozo_move_header"
ERROR="bench/registration_error.py"
RAZOZO="$BUILD/app/razozo"

# name|target|source|success limit (mm)|exact truth (1) or agreement with the unmoved run (0)
PAIRS=(
  "T1->T2|$DATA/spm12_avg152T1.nii.gz|$DATA/spm12_avg152T2.nii.gz|1|1"
  "CT->MR|$DATA/ichseg_scct_cormack.nii.gz|$DATA/spm12_avg152T1.nii.gz|1|0"
  "inter-subject|$DATA/ab_T1_head_2mm.nii.gz|$DATA/ab_MNI152_T1_2mm.nii.gz|2|0"
)
MODES=("plain|" "search|-search")

python3 bench/capture_poses.py "$CASES" > "$WORK/poses"
echo -e "pair\tmode\tbin\tangle\terror\tlimit\tseconds\tsearch_seconds" > "$OUT.runs.tsv"
for entry in "${PAIRS[@]}"; do
  IFS='|' read -r name target source limit exact <<< "$entry"
  [ -f "$target" ] && [ -f "$source" ] || { echo "skip $name: data absent"; continue; }
  for mode in "${MODES[@]}"; do
    IFS='|' read -r label words <<< "$mode"
    if [ "$exact" = 0 ]; then
      # shellcheck disable=SC2086
      "$RAZOZO" -target "$target" -source "$source" -preset rigid $words -threads "$THREADS" \
        -notsaveimage -v 0 -o "$WORK/unmoved" > /dev/null 2>&1
    fi
    while read -r low angle rx ry rz tx ty tz; do
      "$MOVE" "$source" "$WORK/moved.nii.gz" "$rx" "$ry" "$rz" "$tx" "$ty" "$tz"
      start=$(date +%s.%N)
      # shellcheck disable=SC2086
      "$RAZOZO" -target "$target" -source "$WORK/moved.nii.gz" -preset rigid $words -threads "$THREADS" \
        -notsaveimage -v 0 -o "$WORK/result" > /dev/null 2> "$WORK/log" || true
      seconds=$(awk "BEGIN { print $(date +%s.%N) - $start }")
      search=$(sed -n 's/^search, .*, \([0-9.]*\) s$/\1/p' "$WORK/log")
      truth="$WORK/moved.nii.gz.truth.AFF"
      [ "$exact" = 0 ] && truth="$truth@$WORK/unmoved.AFF"
      error=999
      [ -f "$WORK/result.AFF" ] && error=$(python3 "$ERROR" "$target" "$WORK/result.AFF" "$truth")
      rm -f "$WORK/result.AFF"
      printf "%-13s %-6s %3d-%-3d %7.2f deg %9s mm %6.2f s\n" "$name" "$label" "$low" $((low + 30)) "$angle" "$error" "$seconds"
      echo -e "$name\t$label\t$low\t$angle\t$error\t$limit\t$seconds\t${search:-0}" >> "$OUT.runs.tsv"
    done < "$WORK/poses"
  done
done

python3 - "$OUT" << 'PY'
import csv, statistics, sys
out = sys.argv[1]
rows = list(csv.DictReader(open(out + ".runs.tsv"), delimiter="\t"))
table = {}
for r in rows:
    ok = float(r["error"]) < float(r["limit"])
    key = (r["pair"], r["mode"], int(r["bin"]))
    table.setdefault(key, []).append(ok)
pairs = list(dict.fromkeys(r["pair"] for r in rows))
bins = sorted({int(r["bin"]) for r in rows})
with open(out + ".tsv", "w") as f:
    f.write("pair\tmode\t" + "\t".join("%d-%d" % (b, b + 30) for b in bins) + "\n")
    for p in pairs:
        for m in ("plain", "search"):
            cells = ["%d/%d" % (sum(table.get((p, m, b), [])), len(table.get((p, m, b), []))) for b in bins]
            f.write(p + "\t" + m + "\t" + "\t".join(cells) + "\n")
print(open(out + ".tsv").read())
for m in ("plain", "search"):
    times = [float(r["seconds"]) for r in rows if r["mode"] == m]
    searches = [float(r["search_seconds"]) for r in rows if r["mode"] == m and float(r["search_seconds"]) > 0]
    if times:
        print("%s: median run %.2f s" % (m, statistics.median(times))
              + (", median search %.2f s" % statistics.median(searches) if searches else ""))
try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("no python3-matplotlib: no plot")
    sys.exit(0)
fig, ax = plt.subplots(figsize=(7, 4))
centres = [b + 15 for b in bins]
for p, colour in zip(pairs, ("tab:blue", "tab:orange", "tab:green")):
    for m, style in (("plain", "--"), ("search", "-")):
        rates = [100.0 * sum(table.get((p, m, b), [])) / max(1, len(table.get((p, m, b), []))) for b in bins]
        ax.plot(centres, rates, style, marker="o", color=colour, label="%s, %s" % (p, "-search" if m == "search" else "no search"))
ax.set_xlabel("initial rotation (degrees, bins of 30, random axis; offsets up to 60 mm)")
ax.set_ylabel("recovered (%)")
ax.set_xticks([b for b in bins] + [bins[-1] + 30])
ax.set_ylim(-5, 105)
ax.grid(alpha=0.3)
ax.legend(fontsize=8, loc="lower left")
ax.set_title("razozo -preset rigid: capture range")
fig.tight_layout()
fig.savefig(out + ".png", dpi=100)
print("wrote " + out + ".png")
PY
