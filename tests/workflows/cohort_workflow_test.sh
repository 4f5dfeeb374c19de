#!/usr/bin/env bash
# Runs the cohort workflow locally on real images of ../shared/data: a folder
# of two subjects against a template, then a CSV of pairs, and checks the
# per-subject files and the summary table. Exits 77 (skipped) when the data
# or snakemake is absent.
# Usage: cohort_workflow_test.sh razozo-binary source-folder shared-data-folder
set -euo pipefail
RAZOZO=$(realpath -m "$1")
SOURCE=$(realpath -m "$2")
DATA=$(realpath -m "$3")
for file in spm12_avg152T1.nii.gz spm12_avg152T2.nii.gz spm12_avg152PD.nii.gz; do
  [ -f "$DATA/$file" ] || { echo "skipped: shared data file $DATA/$file is not available"; exit 77; }
done
command -v snakemake > /dev/null || { echo "skipped: snakemake is not installed"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

fail() { echo "FAILED: $*"; exit 1; }

# check_summary TABLE SUBJECT...: a header, then one row per subject with an
# NMI above 1, a positive time, a rotation below 20 degrees and unit scaling
# (rigid), and no flag.
check_summary() {
  local table=$1
  shift
  [ "$(head -1 "$table")" = "$(printf 'subject\tsimilarity\tseconds\trotation_deg\ttranslation_mm\tscaling\tflags')" ] \
    || fail "header of $table"
  [ "$(tail -n +2 "$table" | wc -l)" -eq $# ] || fail "rows of $table: $(cat "$table")"
  for subject in "$@"; do
    awk -F'\t' -v s="$subject" '$1 == s && $2 > 1.0 && $3 > 0 && $4 < 20 && $6 == 1 && $7 == "" { found = 1 } END { exit !found }' "$table" \
      || fail "row of $subject in $table: $(cat "$table")"
  done
}

mkdir -p "$WORK/images"
ln -s "$DATA/spm12_avg152T2.nii.gz" "$WORK/images/t2.nii.gz"
ln -s "$DATA/spm12_avg152PD.nii.gz" "$WORK/images/pd.nii.gz"
cat > "$WORK/folder.yaml" <<YAML
razozo: $RAZOZO
template: $DATA/spm12_avg152T1.nii.gz
images: $WORK/images
results: $WORK/folder-results
options: -preset rigid-fast
YAML
snakemake -s "$SOURCE/workflows/cohort/Snakefile" --configfile "$WORK/folder.yaml" --cores 2 --quiet \
  > "$WORK/folder.log" 2>&1 || { cat "$WORK/folder.log"; fail "folder run"; }
check_summary "$WORK/folder-results/summary.tsv" t2 pd
for subject in t2 pd; do
  for file in "$subject.AFF" "$subject.nii.gz" "${subject}_qc.png" "${subject}_itk.txt"; do
    [ -s "$WORK/folder-results/$subject/$file" ] || fail "missing $subject/$file"
  done
done
grep -q 'href="t2/t2_qc.png"' "$WORK/folder-results/summary.html" || fail "summary.html links no QC picture"

cat > "$WORK/pairs.csv" <<CSV
subject,source,target
pd_to_t2,$DATA/spm12_avg152PD.nii.gz,$DATA/spm12_avg152T2.nii.gz
CSV
cat > "$WORK/pairs.yaml" <<YAML
razozo: $RAZOZO
template: $DATA/spm12_avg152T1.nii.gz
pairs: $WORK/pairs.csv
results: $WORK/pairs-results
options: -preset rigid-fast
YAML
snakemake -s "$SOURCE/workflows/cohort/Snakefile" --configfile "$WORK/pairs.yaml" --cores 1 --quiet \
  > "$WORK/pairs.log" 2>&1 || { cat "$WORK/pairs.log"; fail "pairs run"; }
check_summary "$WORK/pairs-results/summary.tsv" pd_to_t2
echo "cohort workflow: both runs passed"
