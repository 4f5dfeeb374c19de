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

# Inside a folder, files may use each other only one way: a circle of
# includes (a.cpp includes b.h, b.cpp includes a.h) means the two are one
# piece of work cut in the wrong place. A file's unit is its name without
# the extension (a.h, a.cpp and a.txx are one unit).
check_circles() {
  local place=$1 edges
  edges=$(find "$ROOT/$place" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.txx' \) -print0 \
    | xargs -0 -r grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"'"$place"'/[^"/]+\.(h|txx)"' \
    | sed -E 's#^.*/([^/:]+)\.[a-z]+:.*"'"$place"'/([^"]+)\.[a-z]+"$#\1 \2#' | awk '$1 != $2' | sort -u || true)
  [ -n "$edges" ] || return 0
  local circle
  circle=$(printf '%s\n' "$edges" | python3 -c '
import sys
graph = {}
for line in sys.stdin:
    a, b = line.split()
    graph.setdefault(a, set()).add(b)
state, stack = {}, []
def visit(node):
    state[node] = 1
    stack.append(node)
    for nxt in sorted(graph.get(node, ())):
        if state.get(nxt) == 1:
            return stack[stack.index(nxt):] + [nxt]
        if nxt not in state:
            found = visit(nxt)
            if found:
                return found
    stack.pop()
    state[node] = 2
    return None
for start in sorted(graph):
    if start not in state:
        found = visit(start)
        if found:
            print(" -> ".join(found))
            break
')
  if [ -n "$circle" ]; then
    echo "error: $place: files include each other in a circle: $circle (move what they share into one file both use)"
    failures=$((failures + 1))
  fi
}

# cli/ serves every program: it knows shapes of arguments, never a
# program's own options. An option name of a program's table written as a
# string in cli/ code (comments aside) is named.
check_cli_names() {
  local names name file
  names=$(grep -ohE '^[[:space:]]*\{"-[A-Za-z][A-Za-z0-9-]*",' "$ROOT"/app/*.cpp "$ROOT"/apply/*.cpp "$ROOT"/xfm/*.cpp \
    "$ROOT"/moco/*.cpp "$ROOT"/template/*.cpp 2>/dev/null | grep -oE '"-[^"]+"' | sort -u)
  for file in "$ROOT"/cli/*.h "$ROOT"/cli/*.cpp; do
    for name in $names; do
      if sed -E 's#//.*$##' "$file" | grep -qF -- "$name"; then
        echo "error: ${file#"$ROOT"/} names the program option $name (a program's table holds its own options and forms)"
        failures=$((failures + 1))
      fi
    done
  done
}

# Files stay small enough to read whole.
check_lengths() {
  local lines file
  while IFS= read -r file; do
    lines=$(wc -l < "$ROOT/$file")
    if [ "$lines" -gt 650 ]; then
      echo "error: $file has $lines lines (keep files under 650: split it along its seams)"
      failures=$((failures + 1))
    fi
  done < <(cd "$ROOT" && git ls-files -- '*.h' '*.cpp' '*.txx' '*.py' '*.sh' 2>/dev/null)
}

for folder in "${!LAYER[@]}"; do
  [ -d "$ROOT/$folder" ] && check_circles "$folder"
done
check_cli_names
check_lengths

if [ "$failures" -gt 0 ]; then
  echo "$failures fault(s) of the house's layout"
  exit 1
fi
echo "layers: every include and link stays in its layer or reaches down; no circle within a folder; cli/ names no program option; no file over 650 lines"
