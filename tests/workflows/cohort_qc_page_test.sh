#!/usr/bin/env bash
# Renders the cohort QC page (summary.html) in headless Chromium on a small
# cohort of ../shared/data: three header-moved copies of one T1 subject (one
# of them turned by 12 degrees) and one broken subject, an unrelated image
# (an EPI volume of another head) given as that subject's T1. Checks that the
# screenshot is not blank, that exactly the broken subject is flagged for its
# similarity and the turned copy for its rotation (limit 8 degrees here), and
# that a click on the similarity column sorts the rows.
# Exits 77 (skipped) when the data, snakemake or chromium is absent.
# Usage: cohort_qc_page_test.sh razozo-binary move-header-binary source-folder shared-data-folder
set -euo pipefail
RAZOZO=$(realpath -m "$1")
MOVE=$(realpath -m "$2")
SOURCE=$(realpath -m "$3")
DATA=$(realpath -m "$4")
for file in spm12_avg152T1.nii.gz spm12_single_subj_T1.nii.gz ab_fmri_epi.nii.gz; do
  [ -f "$DATA/$file" ] || { echo "skipped: shared data file $DATA/$file is not available"; exit 77; }
done
command -v snakemake > /dev/null || { echo "skipped: snakemake is not installed"; exit 77; }
command -v chromium > /dev/null || { echo "skipped: chromium is not installed (Debian package chromium)"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
CHECK="$SOURCE/tests/workflows/qc_page_check.py"

fail() { echo "FAILED: $*"; exit 1; }

# browse ARGS...: one headless Chromium run with a profile of its own.
browse() {
  timeout -k 5 120 chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars \
    --user-data-dir="$WORK/chromium" "$@" 2> "$WORK/chromium.log"
}

mkdir -p "$WORK/images"
"$MOVE" "$DATA/spm12_single_subj_T1.nii.gz" "$WORK/images/sub01.nii.gz" 3 0 0 2 0 0
"$MOVE" "$DATA/spm12_single_subj_T1.nii.gz" "$WORK/images/sub02.nii.gz" 0 4 0 0 3 0
"$MOVE" "$DATA/spm12_single_subj_T1.nii.gz" "$WORK/images/sub03.nii.gz" 0 0 12 0 -4 0
rm "$WORK"/images/*.AFF
ln -s "$DATA/ab_fmri_epi.nii.gz" "$WORK/images/sub04.nii.gz"
cat > "$WORK/cohort.yaml" <<YAML
razozo: $RAZOZO
template: $DATA/spm12_avg152T1.nii.gz
images: $WORK/images
results: $WORK/results
options: -preset rigid-fast
max_rotation_degrees: 8
YAML
snakemake -s "$SOURCE/workflows/cohort/Snakefile" --configfile "$WORK/cohort.yaml" --cores 2 --quiet \
  > "$WORK/snakemake.log" 2>&1 || { cat "$WORK/snakemake.log"; fail "cohort run"; }
PAGE="file://$WORK/results/summary.html"

browse --window-size=1000,700 --screenshot="$WORK/page.png" "$PAGE" > /dev/null \
  || { cat "$WORK/chromium.log"; echo "skipped: chromium cannot run here"; exit 77; }
python3 "$CHECK" screenshot "$WORK/page.png" || fail "the screenshot of the page is blank"

browse --dump-dom "$PAGE" > "$WORK/page.dom" || fail "chromium --dump-dom"
python3 "$CHECK" rows "$WORK/page.dom" | cut -f 1-3 > "$WORK/rows.txt"
printf 'sub01\t-\t-\nsub02\t-\t-\nsub03\tflagged\trotation\nsub04\tflagged\tsimilarity, rotation\n' \
  | diff - "$WORK/rows.txt" || fail "flagged rows (subject, row class, flags) differ as shown"

# sorted_by CLICKS COLUMN FIELD: the page after CLICKS clicks on the head of
# COLUMN (counted from 0) once loaded; prints "subject<TAB>value of FIELD".
sorted_by() {
  sed "s|</body>|<script>for (let i = 0; i < $1; i++) document.querySelectorAll('th')[$2].click()</script></body>|" \
    "$WORK/results/summary.html" > "$WORK/results/sorted.html"
  browse --dump-dom "file://$WORK/results/sorted.html" > "$WORK/sorted.dom" || fail "chromium --dump-dom"
  python3 "$CHECK" rows "$WORK/sorted.dom" | cut -f "1,$3"
}
sorted_by 1 1 4 > "$WORK/up.txt"
sort -t $'\t' -k 2,2g "$WORK/up.txt" | diff - "$WORK/up.txt" || fail "rows not in rising similarity"
[ "$(head -1 "$WORK/up.txt" | cut -f 1)" = sub04 ] || fail "the broken subject is not first"
sorted_by 2 3 5 > "$WORK/down.txt"
sort -t $'\t' -k 2,2gr "$WORK/down.txt" | diff - "$WORK/down.txt" || fail "rows not in falling rotation"
echo "cohort QC page: rendered, broken subject and turned copy flagged, sorting works"
