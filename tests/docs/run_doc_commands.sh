#!/usr/bin/env bash
# Runs every command the README and docs/ show as runnable, so the pages
# cannot fall behind the programs: each ```sh block is run by bash with -e
# (a failing command fails the test), each ```python block by python3, page
# after page in one scratch folder, so a later page may use what an earlier
# one wrote (the README's quick start makes epi_t1.AFF and t1_mni.AFF).
# Blocks fenced as ```text (syntax, printed output, other tools' commands)
# or ```console (set-up, install, benchmarks: they have runs of their own)
# are shown, not run.
# The names the pages use (t1.nii.gz, epi.nii.gz, bold.nii.gz, ...) are
# links to real images of the shared data folder; without it the test is
# skipped (status 77).
# Python blocks run with Debian's interpreter (its python3-* packages), as
# the package's own tests do.
# Usage: run_doc_commands.sh SOURCE_DIR BUILD_DIR DATA_DIR
set -euo pipefail
SOURCE=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
DATA=$(cd "$3" 2>/dev/null && pwd || echo "$3")

if [ ! -f "$DATA/ab_T1_head_2mm.nii.gz" ]; then
  echo "skipped: the shared data folder $DATA is absent"
  exit 77
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The images the pages name.
for file in "$DATA"/*.nii.gz "$DATA"/*.nii; do ln -s "$file" .; done
declare -A NAMES=(
  [t1.nii.gz]=ab_T1_head_2mm.nii.gz [epi.nii.gz]=ab_fmri_epi.nii.gz [mni.nii.gz]=ab_MNI152_T1_2mm.nii.gz
  [target.nii.gz]=spm12_avg152T1.nii.gz [source.nii.gz]=spm12_avg152T2.nii.gz [t2.nii.gz]=spm12_avg152T2.nii.gz
  [ct.nii.gz]=ichseg_scct_cormack.nii.gz [odd.nii.gz]=spm12_avg152PD.nii.gz
  [bold.nii.gz]=nibabel_example4d.nii.gz [dwi.nii.gz]=nibabel_example4d.nii.gz
)
for name in "${!NAMES[@]}"; do ln -s "$DATA/${NAMES[$name]}" "$name"; done
ATLAS=/usr/share/mricron/templates/aal.nii.gz
if [ -f "$ATLAS" ]; then ln -s "$ATLAS" aal.nii.gz; else ln -s "$DATA/spm12_avg152PD.nii.gz" aal.nii.gz; fi

# A white-matter map and a brain mask on the T1's grid, as FAST and BET
# would give them: thresholds of the T1.
/usr/bin/python3 - <<'PYTHON'
import nibabel, numpy
t1 = nibabel.load("t1.nii.gz")
values = numpy.asarray(t1.dataobj, dtype=numpy.float32)
head = values[values > 0]
white = (values > numpy.percentile(head, 80)).astype(numpy.float32)
brain = (values > 0.3 * numpy.percentile(head, 98)).astype(numpy.uint8)
nibabel.save(nibabel.Nifti1Image(white, t1.affine, t1.header), "t1_pve_2.nii.gz")
mask = nibabel.Nifti1Image(brain, t1.affine, t1.header)
mask.set_data_dtype(numpy.uint8)
nibabel.save(mask, "t1_brain_mask.nii.gz")
# Sessions of one head: the T1 moved in its header (a turn about z, a shift).
turn = numpy.radians(6.0)
moves = {"ses1.nii.gz": numpy.eye(4), "ses2.nii.gz": numpy.eye(4), "ses3.nii.gz": numpy.eye(4)}
moves["ses2.nii.gz"][:2, :2] = [[numpy.cos(turn), -numpy.sin(turn)], [numpy.sin(turn), numpy.cos(turn)]]
moves["ses3.nii.gz"][:3, 3] = [4.0, -3.0, 2.0]
for name, move in moves.items():
    session = nibabel.Nifti1Image(numpy.asanyarray(t1.dataobj), move @ t1.affine, t1.header)
    session.set_qform(move @ t1.affine, 1)
    session.set_sform(move @ t1.affine, 1)
    nibabel.save(session, name)
PYTHON

export PATH="$BUILD/app:$PATH"
export PYTHONPATH="$SOURCE/python${PYTHONPATH:+:$PYTHONPATH}"
# Other tools' results that the import examples start from, made here by
# razozo's own exports of a short run.
razozo -target target.nii.gz -source source.nii.gz -o peers -preset rigid-fast -notsaveimage \
  -export-fsl flirt.mat -export-itk ants.txt -v 0 > /dev/null 2>&1

pages=("$SOURCE/README.md")
for page in razozo razozo-apply razozo-xfm razozo-moco razozo-template conventions python; do
  [ -f "$SOURCE/docs/$page.md" ] && pages+=("$SOURCE/docs/$page.md")
done
for page in "$SOURCE"/docs/*.md; do
  case " ${pages[*]} " in *" $page "*) ;; *) pages+=("$page") ;; esac
done

blocks=0
for page in "${pages[@]}"; do
  rm -rf blocks && mkdir blocks
  # One file a runnable block: blocks/NNN.sh or blocks/NNN.py.
  awk -v dir=blocks '
    /^```sh[[:space:]]*$/     { n++; file = sprintf("%s/%03d.sh", dir, n); inside = 1; next }
    /^```python[[:space:]]*$/ { n++; file = sprintf("%s/%03d.py", dir, n); inside = 1; next }
    /^```/                    { inside = 0; next }
    inside                    { print > file }
  ' "$page"
  for block in blocks/*; do
    [ -e "$block" ] || continue
    blocks=$((blocks + 1))
    if [[ $block == *.sh ]]; then
      runner=(bash -e -o pipefail "$block")
    else
      runner=(/usr/bin/python3 "$block")
    fi
    if ! "${runner[@]}" > output.txt 2>&1; then
      echo "error: ${page#"$SOURCE"/}: block ${block#blocks/} failed:"
      sed 's/^/    /' "$block"
      echo "its output (last lines):"
      tail -n 20 output.txt | sed 's/^/    /'
      exit 1
    fi
  done
done
echo "docs: $blocks runnable blocks of ${#pages[@]} pages ran"
