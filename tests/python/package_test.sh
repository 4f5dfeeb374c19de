#!/usr/bin/env bash
# The Debian package: built with CPack from the build tree, its contents and
# dependencies listed and checked (a manual page for every program, the
# copyright file, every picture the installed documents link), unpacked
# into a scratch root (dpkg -x) and its programs, manual pages and Python
# package used from there. Exits 77 (skipped) when dpkg-shlibdeps
# (dpkg-dev) is missing.
# Usage: package_test.sh build-folder data-folder
set -euo pipefail
BUILD=$(cd "$1" && pwd)
DATA=$2
command -v dpkg-shlibdeps > /dev/null || { echo "skipped: dpkg-shlibdeps (dpkg-dev) is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/razozo_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one razozo_<version>_<arch>.deb, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "razozo_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' > "$scratch/contents"
python_dir=$(grep -o '^\./usr/lib/python3[.0-9]*/dist-packages/razozo/$' "$scratch/contents" || true)
[ -n "$python_dir" ] || fail "no Python package under usr/lib/python3*/dist-packages"
programs=()
for program in "$BUILD"/app/razozo*; do
  [ -f "$program" ] && [ -x "$program" ] && programs+=("$(basename "$program")")
done
expected=(./usr/share/doc/razozo/README.md ./usr/share/doc/razozo/copyright
          "${python_dir}__init__.py" "${python_dir}interfaces.py")
for program in "${programs[@]}"; do expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1"); done
for path in "${expected[@]}"; do grep -qxF "$path" "$scratch/contents" || fail "$path is not in the package"; done
if grep -E '_tests$|_bench$|_fuzzer$|\.a$|/include/' "$scratch/contents"; then fail "build-only files in the package"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libniftiio libpng libstdc++ python3-numpy; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
head -n 1 "$root/usr/share/doc/razozo/copyright" \
  | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  || fail "the copyright file is not in Debian's machine-readable format"
# Every picture a document links (markdown or an <img>), beside the
# document as the link says.
pictures=0
while IFS= read -r document; do
  folder=$(dirname "$document")
  while IFS= read -r link; do
    [ -f "$folder/$link" ] || fail "${document#$root} links $link, which is not in the package"
    pictures=$((pictures + 1))
  done < <(grep -oE '\]\([^)#[:space:]]+\.png\)|<img [^>]*src="[^"]+\.png"' "$document" \
             | sed -E 's/^\]\(//; s/\)$//; s/^.*src="//; s/"$//' | grep -v '^[a-z]*://' || true)
done < <(find "$root/usr/share/doc/razozo" -name '*.md')
# "man PROGRAM" finds the page in the package's folder and renders it
# without a warning.
for program in "${programs[@]}"; do
  MANPATH="$root/usr/share/man" MANWIDTH=80 man --warnings "$program" > "$scratch/page" 2> "$scratch/man-warnings" \
    || fail "man $program"
  [ ! -s "$scratch/man-warnings" ] || { cat "$scratch/man-warnings"; fail "man warns about the page of $program"; }
  grep -q "^NAME" "$scratch/page" || fail "the page of $program has no NAME"
done
for program in "${programs[@]}"; do
  answer=$("$root/usr/bin/$program" --version)
  [ "$answer" = "$program $version" ] || fail "$program --version said \"$answer\", expected \"$program $version\""
done
PYTHONPATH="$root${python_dir#.}/.." /usr/bin/python3 - "$root" <<'PY' || fail "the Python package from the unpacked root"
import sys
root = sys.argv[1]
import razozo
assert razozo.__file__.startswith(root), razozo.__file__
PY

if [ -f "$DATA/spm12_avg152T1.nii.gz" ]; then
  "$root/usr/bin/razozo" -target "$DATA/spm12_avg152T1.nii.gz" -source "$DATA/spm12_avg152T2.nii.gz" \
    -o "$scratch/r" -preset rigid-fast -threads 1 -notsaveimage > /dev/null 2> "$scratch/err" \
    || { cat "$scratch/err"; fail "a registration with the unpacked program"; }
  grep -q '^#matrix#$' "$scratch/r.AFF" || fail "no matrix in the result of the unpacked program"
else
  echo "note: $DATA is absent; the unpacked program was not run on images"
fi
echo "package $(basename "$deb"): ${#programs[@]} programs with their manual pages, $pictures linked pictures, Depends: $depends"
