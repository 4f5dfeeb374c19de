#!/usr/bin/env bash
# Keeps the libraries layered: a folder may include headers of, and link, its
# own folder and the folders of lower layers only; folders of one layer are
# peers and use none of each other. tests/<folder> and bench/<folder> are
# held to the layer of <folder>. Every include ("folder/file") or link
# (razozo_<folder>) that reaches up or sideways is named on one line, and
# the script then exits 1.
# Usage: check-layers.sh [source-folder]
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}

declare -A LAYER=(
  [base]=0
  [image]=1
  [imageio]=2 [transform]=2 [process]=2
  [modeling]=3
  [metric]=4
  [optimizer]=5 [interop]=5
  [cli]=6 [registration]=6
  [app]=7 [apply]=7 [xfm]=7 [moco]=7 [template]=7
  [fuzz]=8
)
# Library names that are not razozo_<folder>.
declare -A LIBRARY_FOLDER=([razozo_console]=base [razozo_fuzz_targets]=fuzz)

failures=0

# allowed FROM TO: true when folder FROM may use folder TO.
allowed() {
  [ "$1" = "$2" ] || [ "${LAYER[$2]}" -lt "${LAYER[$1]}" ]
}

report() {
  echo "error: $1 (the $2 layer may use only lower layers: $(lower_than "$2"))"
  failures=$((failures + 1))
}

lower_than() {
  local names=() folder
  for folder in "${!LAYER[@]}"; do
    if [ "${LAYER[$folder]}" -lt "${LAYER[$1]}" ]; then names+=("$folder"); fi
  done
  if [ ${#names[@]} -eq 0 ]; then echo "none"; else printf '%s\n' "${names[@]}" | sort | paste -sd' '; fi
}

# check_includes FILE LAYER-FOLDER
check_includes() {
  local file=$1 folder=$2 line header target
  while IFS=: read -r line header; do
    header=${header#*\"}
    header=${header%\"*}
    target=${header%%/*}
    # Only headers of a layer folder count (test fixtures live in tests/).
    [ -n "${LAYER[$target]+set}" ] && [ -f "$ROOT/$header" ] || continue
    allowed "$folder" "$target" || report "${file#"$ROOT"/}:$line includes \"$header\"" "$folder"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"' "$file" || true)
}

# check_links CMAKELISTS LAYER-FOLDER
check_links() {
  local file=$1 folder=$2 library target
  for library in $(grep -oE '\brazozo_[a-z0-9_]+\b' "$file" | sort -u); do
    target=${LIBRARY_FOLDER[$library]:-${library#razozo_}}
    [ -n "${LAYER[$target]+set}" ] || continue
    allowed "$folder" "$target" || report "${file#"$ROOT"/} links $library" "$folder"
  done
}

for folder in "${!LAYER[@]}"; do
  for place in "$folder" "tests/$folder" "bench/$folder"; do
    [ -d "$ROOT/$place" ] || continue
    while IFS= read -r -d '' file; do
      check_includes "$file" "$folder"
    done < <(find "$ROOT/$place" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.txx' \) -print0)
    if [ -f "$ROOT/$place/CMakeLists.txt" ]; then check_links "$ROOT/$place/CMakeLists.txt" "$folder"; fi
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures use(s) across layers"
  exit 1
fi
echo "layers: every include and link stays in its layer or reaches down"
