#!/usr/bin/env bash
# Opens the reports of razozo, razozo-apply and razozo-moco in headless
# Chromium: a 1 mm head registered onto a copy of itself moved by a known
# rotation (-preset rigid), the same result applied with razozo-apply, and
# the motion correction of a real BOLD series. Each page must fetch nothing
# (every address a data: one), its flickers must toggle on their own, its
# plots must carry both axis labels and one point a volume, its screenshot
# must not be blank, and it must stay small: the 1 mm registration's page at
# most 1.5 MB, the series' page at most 3 MB. The screenshots are kept in
# $REPORT_SCREENSHOTS when that is set (for the README).
# Exits 77 (skipped) when the data or chromium is absent.
# Usage: report_pages_test.sh razozo razozo-apply razozo-moco source-folder shared-data-folder
set -euo pipefail
RAZOZO=$(realpath -m "$1")
APPLY=$(realpath -m "$2")
MOCO=$(realpath -m "$3")
SOURCE=$(realpath -m "$4")
DATA=$(realpath -m "$5")
for file in mricron_ch2.nii.gz 4d/forrest_bold_half.nii.gz; do
  [ -f "$DATA/$file" ] || { echo "skipped: shared data file $DATA/$file is not available"; exit 77; }
done
command -v chromium > /dev/null || { echo "skipped: chromium is not installed (Debian package chromium)"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
CHECK="$SOURCE/tests/report/report_check.py"
SCREENSHOT_CHECK="$SOURCE/tests/workflows/qc_page_check.py"

fail() { echo "FAILED: $*"; exit 1; }

browse() {
  timeout -k 5 120 chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars \
    --user-data-dir="$WORK/chromium" "$@" 2> "$WORK/chromium.log"
}

# check PAGE LIMIT VOLUMES HEIGHT: size, requests, flickers, plots, screenshot.
check() {
  local page=$1 limit=$2 volumes=$3 height=$4 name
  name=$(basename "$page" .html)
  local bytes
  bytes=$(stat -c %s "$page")
  echo "$name: $bytes bytes (limit $limit)"
  [ "$bytes" -le "$limit" ] || fail "$page is larger than $limit bytes"
  # Three and a half seconds of page time: the flickers toggle every second.
  browse --virtual-time-budget=3500 --dump-dom "file://$page" > "$WORK/$name.dom" || fail "chromium --dump-dom $page"
  python3 "$CHECK" dom "$WORK/$name.dom" "$volumes" || fail "$page: addresses, flickers or plots as shown"
  browse --window-size=1200,"$height" --screenshot="$WORK/$name.png" "file://$page" > /dev/null \
    || { cat "$WORK/chromium.log"; echo "skipped: chromium cannot run here"; exit 77; }
  python3 "$SCREENSHOT_CHECK" screenshot "$WORK/$name.png" || fail "the screenshot of $page is blank"
  if [ -n "${REPORT_SCREENSHOTS:-}" ]; then cp "$WORK/$name.png" "$REPORT_SCREENSHOTS/"; fi
}

"$RAZOZO" -v 0 -target "$DATA/mricron_ch2.nii.gz" -source "$DATA/mricron_ch2.nii.gz" -pre r 4 -3 6 -pre t 5 -4 3 \
  -steps 0 -o moved > /dev/null 2>&1 || fail "moving the head"
"$RAZOZO" -v 0 -target moved.nii.gz -source "$DATA/mricron_ch2.nii.gz" -preset rigid -o registered \
  -report "$WORK/registration_report.html" > /dev/null 2>&1 || fail "razozo -report"
"$APPLY" -ref moved.nii.gz -in "$DATA/mricron_ch2.nii.gz" -t registered.AFF -o applied.nii.gz \
  -report "$WORK/apply_report.html" > /dev/null || fail "razozo-apply -report"
"$MOCO" -v 0 -in "$DATA/4d/forrest_bold_half.nii.gz" -o corrected -report "$WORK/moco_report.html" \
  || fail "razozo-moco -report"

check "$WORK/registration_report.html" 1500000 0 1500
check "$WORK/apply_report.html" 1500000 0 1200
check "$WORK/moco_report.html" 3000000 78 3000
echo "passed"
