#!/usr/bin/env bash
# Capture range of razozo -preset rigid, with and without -search, on three
# pairs of ../shared/data: the source is moved by a header edit (its own
# grid centre as the rotation centre) with seeded poses in bins of initial
# rotation angle (0-30, ..., 150-180 degrees about a random axis) and offsets
# up to 60 mm (bench/capture_poses.py). A run succeeds when its mean
# distance over the target's foreground (bench/registration_error.py) is
# below 1 mm from the exact truth (T1->T2 templates: one grid), or, where
# the measure's optimum is not the truth, below 2 mm from the same mode's
# result on the unmoved pose: the CT->MR templates (one grid, but their
# NMI optimum lies 1.3 mm from the identity and the levels end up to 1.5 mm
# apart from near starts) and the inter-subject pair (truth unknown).
# Prints one line a run, then the table of successes by bin and the median
# run time and search time; writes the table to OUT.tsv and, with
# python3-matplotlib, the plot of success rate against angle to OUT.png.
# Usage: bench/capture_range.sh [build folder] [shared data folder] [cases a bin] [OUT] [threads]
# (PYTHON names the interpreter, python3 without it.)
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
PYTHON=${PYTHON:-python3}

# name|target|source|success limit (mm)|exact truth (1) or agreement with the unmoved run (0)
PAIRS=(
  "T1->T2|$DATA/spm12_avg152T1.nii.gz|$DATA/spm12_avg152T2.nii.gz|1|1"
  "CT->MR|$DATA/ichseg_scct_cormack.nii.gz|$DATA/spm12_avg152T1.nii.gz|2|0"
  "inter-subject|$DATA/ab_T1_head_2mm.nii.gz|$DATA/ab_MNI152_T1_2mm.nii.gz|2|0"
)
MODES=("plain|" "search|-search")

"$PYTHON" bench/capture_poses.py "$CASES" > "$WORK/poses"
# One line a run: pair, mode, bin, angle, limit, target, result, truth, seconds, search seconds;
# the errors are computed together at the end (one read of each target).
: > "$WORK/runs"
n=0
for entry in "${PAIRS[@]}"; do
  IFS='|' read -r name target source limit exact <<< "$entry"
  [ -f "$target" ] && [ -f "$source" ] || { echo "skip $name: data absent"; continue; }
  for mode in "${MODES[@]}"; do
    IFS='|' read -r label words <<< "$mode"
    unmoved="$WORK/unmoved-$n.AFF"
    if [ "$exact" = 0 ]; then
      # shellcheck disable=SC2086
      "$RAZOZO" -target "$target" -source "$source" -preset rigid $words -threads "$THREADS" \
        -notsaveimage -v 0 -o "${unmoved%.AFF}" > /dev/null 2>&1
    fi
    while read -r low angle rx ry rz tx ty tz; do
      n=$((n + 1))
      "$MOVE" "$source" "$WORK/moved.nii" "$rx" "$ry" "$rz" "$tx" "$ty" "$tz"
      mv "$WORK/moved.nii.truth.AFF" "$WORK/truth-$n.AFF"
      start=$(date +%s.%N)
      # shellcheck disable=SC2086
      "$RAZOZO" -target "$target" -source "$WORK/moved.nii" -preset rigid $words -threads "$THREADS" \
        -notsaveimage -v 0 -o "$WORK/result-$n" > /dev/null 2> "$WORK/log" || true
      seconds=$(awk "BEGIN { print $(date +%s.%N) - $start }")
      search=$(sed -n 's/^search, .*, \([0-9.]*\) s$/\1/p' "$WORK/log")
      truth="$WORK/truth-$n.AFF"
      [ "$exact" = 0 ] && truth="$truth@$unmoved"
      echo -e "$name\t$label\t$low\t$angle\t$limit\t$target\t$WORK/result-$n.AFF\t$truth\t$seconds\t${search:-0}" >> "$WORK/runs"
    done < "$WORK/poses"
  done
done

# The movements of bench/preset_bench.sh (up to 15 degrees and 15 mm):
# the search must leave their results as they were (rows of mode "small";
# their error is the distance between the results with and without it).
SMALL=("15 0 0 0 0 0" "0 -15 0 0 0 15" "0 0 15 15 0 0" "-10 8 -12 -12 10 8" "12 -12 10 10 -12 -10")
for entry in "${PAIRS[@]}"; do
  IFS='|' read -r name target source limit exact <<< "$entry"
  [ -f "$target" ] && [ -f "$source" ] || continue
  for motion in "${SMALL[@]}"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    "$MOVE" "$source" "$WORK/moved.nii" $motion
    for words in "" "-search"; do
      # shellcheck disable=SC2086
      "$RAZOZO" -target "$target" -source "$WORK/moved.nii" -preset rigid $words -threads "$THREADS" \
        -notsaveimage -v 0 -o "$WORK/small-$n$words" > /dev/null 2>&1 || true
    done
    echo -e "$name\tsmall\t0\t15\t0.05\t$target\t$WORK/small-$n-search.AFF\t$WORK/small-$n.AFF\t0\t0" >> "$WORK/runs"
  done
done

"$PYTHON" - "$WORK/runs" "$OUT.runs.tsv" << 'PY'
import os, sys
sys.path.insert(0, "bench")
from registration_error import load_mapping, read_nifti
targets = {}
with open(sys.argv[2], "w") as out:
    out.write("pair\tmode\tbin\tangle\terror\tlimit\tseconds\tsearch_seconds\n")
    for line in open(sys.argv[1]):
        name, mode, low, angle, limit, target, result, truth, seconds, search = line.rstrip("\n").split("\t")
        if target not in targets:
            (nx, ny, nz), values, G = read_nifti(target)
            threshold = max(values) / 10.0
            targets[target] = [[G[r][0] * x + G[r][1] * y + G[r][2] * z + G[r][3] for r in range(3)]
                               for z in range(0, nz, 2) for y in range(0, ny, 2) for x in range(0, nx, 2)
                               if values[x + nx * (y + ny * z)] > threshold]
        error = 999.0
        if os.path.exists(result) and os.path.exists(truth.split("@")[-1]):
            E, T = load_mapping(result), load_mapping(truth)
            # The mean distance of an affine difference D over the foreground points.
            D = [[E[r][k] - T[r][k] for k in range(4)] for r in range(3)]
            points = targets[target]
            error = sum(((D[0][0] * p[0] + D[0][1] * p[1] + D[0][2] * p[2] + D[0][3]) ** 2
                         + (D[1][0] * p[0] + D[1][1] * p[1] + D[1][2] * p[2] + D[1][3]) ** 2
                         + (D[2][0] * p[0] + D[2][1] * p[1] + D[2][2] * p[2] + D[2][3]) ** 2) ** 0.5
                        for p in points) / len(points)
        print("%-13s %-6s %3s-%-3d %7s deg %9.3f mm %6.2f s" % (name, mode, low, int(low) + 30, angle, error, float(seconds)))
        out.write("\t".join([name, mode, low, angle, "%.3f" % error, limit, seconds, search]) + "\n")
PY

"$PYTHON" - "$OUT" << 'PY'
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
small = [float(r["error"]) for r in rows if r["mode"] == "small"]
if small:
    print("movements up to 15 degrees: results with and without -search at most %.3f mm apart, %d of %d identical"
          % (max(small), sum(e == 0.0 for e in small), len(small)))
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
