#!/usr/bin/env bash
# An ITK file written by razozo-xfm resamples an image in transformix
# (Debian's elastix, ITK's NIfTI reader) as razozo-apply resamples it with
# the same transformation: correlation inside the overlap at least 0.999,
# for a reference whose qform and sform agree and for one whose forms differ
# (ab_T1_head_2mm.nii.gz, where ITK takes the sform). elastix with no
# iterations first writes the reference grid as ITK read it, so the check
# does not rest on our reading of ITK's rule.
# Usage: transformix_check.sh BUILD/app DATA   (exit 77: skipped)
set -euo pipefail
BIN=$1 DATA=$2
PY=/usr/bin/python3
command -v transformix > /dev/null && command -v elastix > /dev/null || { echo "skipped: elastix is not installed"; exit 77; }
$PY -c "import nibabel, numpy" 2> /dev/null || { echo "skipped: python3-nibabel is not installed"; exit 77; }
[ -f "$DATA/ab_T1_head_2mm.nii.gz" ] || { echo "skipped: no shared data in $DATA"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Target (reference) world to source (input) world, RAS mm: 8 degrees about
# x, 5 about z, a shift of (4, -6, 3) mm.
cat > "$WORK/m_ras.txt" <<'MATRIX'
0.99619470 -0.08715574 0 4
0.08630730 0.98514290 -0.14904227 -6
0.01298990 0.14826917 0.98885158 3
0 0 0 1
MATRIX

cat > "$WORK/grid.txt" <<'PARAMS'
(Transform "AffineTransform")
(Registration "MultiResolutionRegistration")
(Metric "AdvancedMeanSquares")
(Optimizer "AdaptiveStochasticGradientDescent")
(MaximumNumberOfIterations 0)
(NumberOfResolutions 1)
(FixedImagePyramid "FixedSmoothingImagePyramid")
(MovingImagePyramid "MovingSmoothingImagePyramid")
(Interpolator "BSplineInterpolator")
(BSplineInterpolationOrder 1)
(FinalBSplineInterpolationOrder 1)
(ResampleInterpolator "FinalBSplineInterpolator")
(Resampler "DefaultResampler")
(ImageSampler "RandomCoordinate")
(NumberOfSpatialSamples 200)
(AutomaticTransformInitialization "false")
(AutomaticScalesEstimation "true")
(WriteResultImage "false")
(FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
PARAMS

check() {  # REF IN
  local ref=$1 in=$2 name
  name=$(basename "$ref" .nii.gz)
  mkdir -p "$WORK/$name"
  "$BIN/razozo-xfm" convert "$WORK/m_ras.txt" "$WORK/$name/m_itk.txt" -to itk -target "$ref" -source "$in"
  "$BIN/razozo-apply" -ref "$ref" -in "$in" -t "$WORK/m_ras.txt" -o "$WORK/$name/ours.nii.gz" -pad -10000 > /dev/null
  elastix -f "$ref" -m "$in" -p "$WORK/grid.txt" -out "$WORK/$name" > /dev/null
  local parameters translation
  parameters=$(sed -n 's/^Parameters: //p' "$WORK/$name/m_itk.txt")
  sed -e "s/^(TransformParameters .*/(TransformParameters $parameters)/" \
      -e "s/^(CenterOfRotationPoint .*/(CenterOfRotationPoint 0 0 0)/" \
      -e 's/^(DefaultPixelValue .*/(DefaultPixelValue -10000)/' \
      -e 's/^(ResultImageFormat .*/(ResultImageFormat "nii.gz")/' \
      -e 's/^(ResultImagePixelType .*/(ResultImagePixelType "float")/' \
      "$WORK/$name/TransformParameters.0.txt" > "$WORK/$name/tp.txt"
  transformix -in "$in" -out "$WORK/$name" -tp "$WORK/$name/tp.txt" > /dev/null
  $PY - "$WORK/$name/ours.nii.gz" "$WORK/$name/result.nii.gz" "$name" <<'CHECK'
import sys, nibabel, numpy
ours = numpy.asarray(nibabel.load(sys.argv[1]).dataobj, dtype=float)
theirs = numpy.asarray(nibabel.load(sys.argv[2]).dataobj, dtype=float)
inside = (ours != -10000) & (theirs != -10000)
r = numpy.corrcoef(ours[inside], theirs[inside])[0, 1]
print(f"{sys.argv[3]}: correlation {r:.5f} over {inside.sum()} voxels")
sys.exit(0 if r >= 0.999 and inside.sum() > 1000 else 1)
CHECK
}

check "$DATA/ab_MNI152_T1_2mm.nii.gz" "$DATA/ab_T1_head_2mm.nii.gz"
check "$DATA/ab_T1_head_2mm.nii.gz" "$DATA/ab_MNI152_T1_2mm.nii.gz"
