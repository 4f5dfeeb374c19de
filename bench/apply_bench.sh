#!/usr/bin/env bash
# Applying a 12-dof matrix, side by side in one run: razozo-apply, Debian's
# transformix (elastix) and plastimatch ("plastimatch convert --xf"), 1 and
# 2 threads, on the 1 mm Colin brain (mricron-data ch2.nii.gz, 181 x 217 x
# 181) onto its own grid with linear and cubic interpolation, and on the 1 mm
# AAL atlas (aal.nii.gz) with label interpolation (the peers have no label
# vote: their nearest-neighbour resampling stands in). Each cell is the
# median wall time of RUNS runs, reading and writing included, and the peak
# memory of the process. The peers get the same transformation: the ITK
# text razozo-xfm writes (plastimatch reads it as it is; transformix takes
# its parameters in an elastix file whose output grid elastix itself read
# from the reference).
# Usage: bench/apply_bench.sh [BUILD] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build}/app
RUNS=${2:-5}
TEMPLATES=/usr/share/mricron/templates
for tool in transformix elastix plastimatch; do
  command -v $tool > /dev/null || { echo "missing $tool: apt-get install elastix plastimatch"; exit 1; }
done
[ -f $TEMPLATES/ch2.nii.gz ] && [ -f $TEMPLATES/aal.nii.gz ] || { echo "missing mricron-data: apt-get install mricron-data"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Reference world to input world (RAS mm): 9 degrees about x, -6 about y,
# 4 about z, 3 % scaling in y, a small skew and a shift.
cat > "$WORK/m.txt" <<'MATRIX'
0.9918 -0.0694 -0.1045 3.5
0.0512 1.0187 -0.1568 -4.25
0.1153 0.1462 0.9823 2.75
0 0 0 1
MATRIX

# The output grid as ITK reads it, from elastix with no iterations.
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

# transformix parameter file: IMAGE INTERPOLATOR ORDER OUT
transformix_parameters() {
  local dir="$WORK/grid_$(basename "$1" .nii.gz)"
  if [ ! -f "$dir/TransformParameters.0.txt" ]; then
    mkdir -p "$dir"
    elastix -f "$1" -m "$1" -p "$WORK/grid.txt" -out "$dir" > /dev/null
    "$BIN/razozo-xfm" convert "$WORK/m.txt" "$dir/m_itk.txt" -to itk -target "$1" -source "$1"
  fi
  sed -e "s/^(TransformParameters .*/(TransformParameters $(sed -n 's/^Parameters: //p' "$dir/m_itk.txt"))/" \
      -e "s/^(CenterOfRotationPoint .*/(CenterOfRotationPoint 0 0 0)/" \
      -e "s/^(ResampleInterpolator .*/(ResampleInterpolator \"$2\")/" \
      -e "s/^(FinalBSplineInterpolationOrder .*/(FinalBSplineInterpolationOrder $3)/" \
      -e 's/^(ResultImageFormat .*/(ResultImageFormat "nii.gz")/' \
      -e 's/^(ResultImagePixelType .*/(ResultImagePixelType "unsigned char")/' \
      "$dir/TransformParameters.0.txt" > "$4"
  cp "$dir/m_itk.txt" "$WORK/m_itk.txt"
}

# timed LABEL COMMAND...: median wall and CPU (user + system) seconds and
# largest peak MB of RUNS runs. On a loaded machine the CPU time is the
# steadier figure.
timed() {
  local label=$1 times=() cpus=() peak=0 i t m
  shift
  for ((i = 0; i < RUNS; ++i)); do
    /usr/bin/time -v -o "$WORK/time.log" "$@" > "$WORK/run.log" 2>&1 || { echo "$label failed:"; cat "$WORK/run.log"; exit 1; }
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, x, ":"); s = 0; for (k = 1; k <= n; ++k) s = s * 60 + x[k]; print s }' "$WORK/time.log")
    m=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$WORK/time.log")
    cpus+=("$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$WORK/time.log")")
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  MEDIAN=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  CPU=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  PEAK=$peak
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
printf "%-12s %-16s %9s %8s %10s %12s %12s\n" "work" "tool/threads" "time (s)" "CPU (s)" "peak (MB)" "time / best" "CPU / best"
for work in "ch2 linear" "ch2 cubic" "aal label"; do
  set -- $work
  image=$TEMPLATES/$1.nii.gz interp=$2
  case $interp in
    linear) tx=(FinalBSplineInterpolator 1) plm=linear ;;
    cubic) tx=(FinalBSplineInterpolator 3) plm= ;;
    label) tx=(FinalBSplineInterpolator 0) plm=nn ;;
  esac
  for threads in 1 2; do
    transformix_parameters "$image" "${tx[0]}" "${tx[1]}" "$WORK/tp.txt"
    timed transformix env ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=$threads \
      transformix -in "$image" -out "$WORK" -tp "$WORK/tp.txt" -threads $threads
    best=$MEDIAN bestCpu=$CPU
    printf "%-12s %-16s %9s %8s %10s\n" "$1 $interp" "transformix/$threads" "$MEDIAN" "$CPU" "$PEAK"
    if [ -n "$plm" ]; then
      timed plastimatch env ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=$threads \
        plastimatch convert --input "$image" --output-img "$WORK/plm.nii.gz" --xf "$WORK/m_itk.txt" \
        --fixed "$image" --interpolation $plm
      printf "%-12s %-16s %9s %8s %10s\n" "" "plastimatch/$threads" "$MEDIAN" "$CPU" "$PEAK"
      best=$(awk "BEGIN { print ($MEDIAN < $best) ? $MEDIAN : $best }")
      bestCpu=$(awk "BEGIN { print ($CPU < $bestCpu) ? $CPU : $bestCpu }")
    else
      printf "%-12s %-16s %9s %8s %10s\n" "" "plastimatch/$threads" "n/a" "n/a" "n/a"
    fi
    timed razozo-apply "$BIN/razozo-apply" -ref "$image" -in "$image" -t "$WORK/m.txt" -interp $interp \
      -threads $threads -o "$WORK/ours.nii.gz"
    printf "%-12s %-16s %9s %8s %10s %12s %12s\n" "" "razozo-apply/$threads" "$MEDIAN" "$CPU" "$PEAK" \
      "$(awk "BEGIN { printf \"%.2f\", $MEDIAN / $best }")" "$(awk "BEGIN { printf \"%.2f\", $CPU / $bestCpu }")"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
