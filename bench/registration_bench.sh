#!/usr/bin/env bash
# Whole-run benchmark on the real pairs of ../shared/data: razozo (1 and 2
# threads) and, side by side in the same run, Debian's elastix with a
# standard multi-resolution rigid parameter file (Mattes mutual
# information). A known rigid movement is put into the source header, so
# the error of each tool is its mean displacement (mm, over the target's
# foreground) from
#   - the known movement, for the T1 -> T2 templates (one grid, aligned
#     voxel to voxel, so the truth is exact);
#   - the movement composed with the tool's own result on the unmoved pair,
#     for the single-subject T1 -> PD pair, whose true alignment is unknown.
# Prints one table: wall time, peak memory and error for every run.
# Usage: bench/registration_bench.sh [build folder] [shared data folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DATA=${2:-../shared/data}
RAZOZO_EXTRA_PACKAGES="elastix time python3" scripts/setup.sh > /dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
MOVE="$BUILD/bench/razozo_move_header"
ERROR="bench/registration_error.py"
MOTION="5 -6 8 6 -4 7"   # rotation (deg) x y z, translation (mm) x y z

cat > "$WORK/elastix_rigid.txt" <<'PARAMS'
(FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
(Registration "MultiResolutionRegistration")
(Interpolator "BSplineInterpolator")
(ResampleInterpolator "FinalBSplineInterpolator")
(Resampler "DefaultResampler")
(FixedImagePyramid "FixedSmoothingImagePyramid")
(MovingImagePyramid "MovingSmoothingImagePyramid")
(Optimizer "AdaptiveStochasticGradientDescent")
(Transform "EulerTransform")
(Metric "AdvancedMattesMutualInformation")
(AutomaticScalesEstimation "true")
(AutomaticTransformInitialization "false")
(HowToCombineTransforms "Compose")
(NumberOfHistogramBins 32)
(NumberOfResolutions 3)
(MaximumNumberOfIterations 250)
(NumberOfSpatialSamples 2048)
(NewSamplesEveryIteration "true")
(ImageSampler "RandomCoordinate")
(BSplineInterpolationOrder 1)
(FinalBSplineInterpolationOrder 1)
(DefaultPixelValue 0)
(WriteResultImage "false")
(ResultImageFormat "nii.gz")
PARAMS

RAZOZO_OPTIONS="-Reg 2 -sub 6 6 6 -sub 3 3 3 -smootht 4 0 -smoothr 4 0 -length 4 1 -regular 2 -steps 60"

# run NAME COMMAND...: time a command; sets SECONDS_TAKEN and PEAK_MB.
run() {
  local log="$WORK/$1.time"
  shift
  /usr/bin/time -v "$@" > "$log.out" 2> "$log"
  SECONDS_TAKEN=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' "$log")
  PEAK_MB=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$log")
}

razozo_run() {  # name target source threads -> $WORK/name.AFF
  run "$1" "$BUILD/app/razozo" -target "$2" -source "$3" $RAZOZO_OPTIONS -threads "$4" -notsaveimage -v 0 -o "$WORK/$1"
}

elastix_run() {  # name target source threads -> $WORK/name/TransformParameters.0.txt
  mkdir -p "$WORK/$1"
  run "$1" elastix -f "$2" -m "$3" -p "$WORK/elastix_rigid.txt" -out "$WORK/$1" -threads "$4"
}

printf "%-22s %-10s %8s %9s %10s\n" "pair" "tool" "time (s)" "peak (MB)" "error (mm)"
row() { printf "%-22s %-10s %8s %9s %10s\n" "$1" "$2" "$SECONDS_TAKEN" "$PEAK_MB" "$3"; }

# T1 -> T2 templates, 2 mm: exact truth.
T1="$DATA/spm12_avg152T1.nii.gz"
T2="$DATA/spm12_avg152T2.nii.gz"
"$MOVE" "$T2" "$WORK/t2_moved.nii.gz" $MOTION
TRUTH="$WORK/t2_moved.nii.gz.truth.AFF"
for threads in 1 2; do
  razozo_run "tpl_razozo_$threads" "$T1" "$WORK/t2_moved.nii.gz" "$threads"
  row "T1->T2 templates 2mm" "razozo/$threads" "$(python3 "$ERROR" "$T1" "$WORK/tpl_razozo_$threads.AFF" "$TRUTH")"
  elastix_run "tpl_elastix_$threads" "$T1" "$WORK/t2_moved.nii.gz" "$threads"
  row "T1->T2 templates 2mm" "elastix/$threads" \
    "$(python3 "$ERROR" "$T1" "$WORK/tpl_elastix_$threads/TransformParameters.0.txt" "$TRUTH")"
done

# Single-subject T1 -> PD, 0.88 mm: consistency with the unmoved result.
CT1="$DATA/niivue_chris_t1.nii.gz"
CPD="$DATA/niivue_chris_PD.nii.gz"
"$MOVE" "$CPD" "$WORK/pd_moved.nii.gz" $MOTION
K="$WORK/pd_moved.nii.gz.truth.AFF"
razozo_run subj_razozo_unmoved "$CT1" "$CPD" 2
elastix_run subj_elastix_unmoved "$CT1" "$CPD" 2
for threads in 1 2; do
  razozo_run "subj_razozo_$threads" "$CT1" "$WORK/pd_moved.nii.gz" "$threads"
  row "T1->PD subject 0.88mm" "razozo/$threads" \
    "$(python3 "$ERROR" "$CT1" "$WORK/subj_razozo_$threads.AFF" "$K@$WORK/subj_razozo_unmoved.AFF")"
  elastix_run "subj_elastix_$threads" "$CT1" "$WORK/pd_moved.nii.gz" "$threads"
  row "T1->PD subject 0.88mm" "elastix/$threads" \
    "$(python3 "$ERROR" "$CT1" "$WORK/subj_elastix_$threads/TransformParameters.0.txt" \
        "$K@$WORK/subj_elastix_unmoved/TransformParameters.0.txt")"
done
