/*
 * Refuses numeric settings of a RunSettings record and of the chosen metric that a run cannot use,
 * printing one error line that names the option and returning false at the first refusal. Small
 * predicates build on one another: each stricter check first calls Finite, and EachOf applies any
 * of them across a fixed-length array. CheckNumericSettings runs the whole-run checks, then the
 * per-level ones of CheckLevels, and ends with CheckMetric, which uses dynamic casts to reach the
 * MI, JE or phase parameters. Limits on smoothing and dilation widths compare against the image's
 * largest extent in mm. CheckImagesHaveContrast is a separate check that refuses constant images.
 */
#include "app/razozoNumberChecks.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricMIBase.h"
#include "metric/mevMetricPhase.h"

namespace {

// The largest extent of an image along its axes, in mm.
float ExtentMm(const mevImageDataT<short>& image)
{
  // Starting at zero makes an image with no axes give an extent of 0. Only the first three axes
  // count. For example, 256 voxels of 0.9 mm give 230.4 mm.
  float extent = 0.0f;
  for (int d = 0; d < image.GetDimension() && d < 3; ++d)
    extent = std::max(extent, image.m_ImageInfo.m_iSize[d] * image.m_ImageInfo.m_fSpacing[d]);
  return extent;
}

// The largest size of an image along its axes, in voxels.
int SizeVoxels(const mevImageDataT<short>& image)
{
  // Starting at 1 keeps the result at least 1, so log2(size / 2) in CheckMetric stays finite: a
  // size of 1 gives log2(0.5) + 1 = 0.
  int size = 1;
  for (int d = 0; d < image.GetDimension() && d < 3; ++d)
    size = std::max(size, image.m_ImageInfo.m_iSize[d]);
  return size;
}

bool Finite(float value, const char* option)
{
  if (std::isfinite(value))
    return true;
  // NaN and both infinities are refused here, and %g prints them as nan or inf.
  PrintError("%s %g: the value must be a finite number\n", option, value);
  return false;
}

// Beyond this magnitude no millimetre, degree or step of a registration
// means anything.
constexpr float kLargest = 1e6f;

// The limit is inclusive, so exactly 1e6 passes. Finite runs first, so a NaN is reported as not
// finite rather than as too large.
bool Bounded(float value, const char* option)
{
  if (!Finite(value, option))
    return false;
  if (std::fabs(value) <= kLargest)
    return true;
  PrintError("%s %g: the value is beyond %g\n", option, value, kLargest);
  return false;
}

bool FiniteNotNegative(float value, const char* option)
{
  if (!Finite(value, option))
    return false;
  // A negative zero passes, because -0.0f < 0.0f is false.
  if (value < 0.0f) {
    PrintError("%s %g: the value must not be negative\n", option, value);
    return false;
  }
  // After the sign check, the value still has to pass the 1e6 limit.
  return Bounded(value, option);
}

// A scaling factor of "-pre s" or "-scaleimagesize": as in transformation files.
bool UsableScaling(float value, const char* option)
{
  if (!Finite(value, option))
    return false;
  // Both ends are inclusive, so zero and every negative factor are refused.
  if (value >= 1e-4f && value <= 1e4f)
    return true;
  PrintError("%s %g: the scaling must lie between 0.0001 and 10000\n", option, value);
  return false;
}

bool FinitePositive(float value, const char* option)
{
  if (!Finite(value, option))
    return false;
  // Zero is refused, as are negatives.
  if (value > 0.0f)
    return true;
  PrintError("%s %g: the value must be above 0\n", option, value);
  return false;
}

template <class Check>
bool EachOf(const float* values, int count, const char* option, Check check)
{
  // The loop stops at the first failing element, so at most one error line is printed. A count of
  // 0 passes.
  for (int i = 0; i < count; ++i)
    if (!check(values[i], option))
      return false;
  return true;
}

// A smoothing width (mm; negative = matched to the sampling) within the image.
bool SmoothingWithinImage(float sigma, const mevImageDataT<short>* image, const char* option)
{
  if (!Finite(sigma, option))
    return false;
  // With no image, the extent is 0, so any positive width is refused. Zero and negative widths
  // (matched to the sampling) always pass. For example, a width of 300 on a 230.4 mm image is
  // refused.
  const float extent = image ? ExtentMm(*image) : 0.0f;
  if (sigma <= extent)
    return true;
  PrintError("%s %g: the smoothing width is beyond the image (%g mm)\n", option, sigma, extent);
  return false;
}

bool CheckLevels(const RunSettings& r)
{
  // The cap at kMaxLevels keeps the per-level arrays from being read past their length.
  // CheckNumericSettings has already refused counts below 1.
  const int levels = std::min(r.m_nRegistrations, kMaxLevels);
  for (int k = 0; k < levels; ++k) {
    if (r.m_iSteps[k] < 0) {
      PrintError("-steps %d: the number of steps must not be negative\n", r.m_iSteps[k]);
      return false;
    }
    // The short-circuit means only the first failing setting of a level is reported, in the order
    // written here.
    if (!FiniteNotNegative(r.m_fStepLength[k], "-length") || !Bounded(r.m_fRegularRate[k], "-regular")
        || !EachOf(r.m_fSampling[k], 4, "-sub", Bounded) || !Finite(r.m_fMixtureLambda[k], "-mmi")
        || !SmoothingWithinImage(r.m_fSmoothTest[k], r.m_pTestImageOriginal, "-smootht")
        || !SmoothingWithinImage(r.m_fSmoothRef[k], r.m_pRefImageOriginal, "-smoothr"))
      return false;
  }
  return true;
}

bool CheckMetric(const RunSettings& r, const mevMetricBase* metric)
{
  constexpr int kMaxBins = kMaxHistogramBins;
  // A null metric matches none of the casts, so only the multi-image weights at the end are
  // checked.
  if (const auto* mi = dynamic_cast<const mevMetricMIBase*>(metric)) {
    if (mi->m_iPDFType != 1 && mi->m_iPDFType != 2) {
      PrintError("-MI %d: the PDF type must be 1 (Parzen window) or 2 (histogram)\n", mi->m_iPDFType);
      return false;
    }
    if (mi->m_iMIType != 1 && mi->m_iMIType != 2) {
      PrintError("-MI %d %d: the measure must be 1 (MI) or 2 (NMI)\n", mi->m_iPDFType, mi->m_iMIType);
      return false;
    }
    if (mi->m_iNumberOfBins > kMaxBins) {
      PrintError("-MI: %d histogram bins are more than %d\n", mi->m_iNumberOfBins, kMaxBins);
      return false;
    }
  }
  if (const auto* je = dynamic_cast<const mevMetricJE*>(metric))
    if (je->m_iNumberOfBins < 1 || je->m_iNumberOfBins > kMaxBins) {
      PrintError("-JE %d: the number of histogram bins must be between 1 and %d\n", je->m_iNumberOfBins, kMaxBins);
      return false;
    }
  if (const auto* phase = dynamic_cast<const mevMetricPhase*>(metric)) {
    const float scale = phase->m_PhaseProcessTest.GetScale();
    // The filter's wavelength is 4 * 2^(scale - 1) voxels; beyond twice the
    // image there is no feature left to see.
    const int size = std::max(SizeVoxels(r.m_TestImage), SizeVoxels(r.m_RefImage));
    // For example, a largest size of 256 voxels gives log2(128) + 1 = 8, and 4 * 2^7 = 512 voxels
    // is twice the image.
    const float largest = static_cast<float>(std::log2(size / 2.0) + 1.0);
    // The scale's own finiteness and sign are reported before the limit against the image.
    if (!FinitePositive(scale, "-phase"))
      return false;
    if (scale > largest) {
      PrintError("-phase %g: the scale is beyond the image (at most %g here)\n", scale, largest);
      return false;
    }
    if (!EachOf(r.m_fPhaseWeights, 3, "-phase", Bounded))
      return false;
  }
  // Only as many weights as there are images, capped at kMaxMultiImages, are checked. With no
  // images the check passes.
  return EachOf(r.m_fMultiImageWeights, std::min(r.m_nMultiImages, kMaxMultiImages), "-mimg", Bounded);
}

}  // namespace

// For a distance, the limit is the mask's largest extent in mm, compared inclusively.
bool CheckMaskDilation(float distance, const mevImageDataT<short>& mask, const char* option)
{
  if (!Finite(distance, option))
    return false;
  const float extent = ExtentMm(mask);
  // An empty mask accepts any finite distance.
  if (mask.IsEmpty() || distance <= extent)
    return true;
  PrintError("%s %g: the dilation is beyond the mask image (%g mm)\n", option, distance, extent);
  return false;
}

bool CheckNumericSettings(const RunSettings& r, const mevMetricBase* metric)
{
  // The per-level checks that follow need at least one level.
  if (r.m_nRegistrations < 1) {
    PrintError("-Reg %d: at least one level is needed\n", r.m_nRegistrations);
    return false;
  }
  if (r.m_iThreads < 0) {
    PrintError("-threads %d: the number of threads must not be negative\n", r.m_iThreads);
    return false;
  }
  // The && chain stops at the first refusal. The metric is checked last, and the regridding values
  // only need to be finite, not bounded.
  return CheckLevels(r) && EachOf(r.m_fPreRotation, 3, "-pre r", Bounded)
         && EachOf(r.m_fPreTranslation, 3, "-pre t", Bounded)
         && EachOf(r.m_fPreScaling, 3, "-pre s/-scaleimagesize", UsableScaling)
         && EachOf(r.m_fDiffStepTranslation, 3, "-dt", FiniteNotNegative)
         && EachOf(r.m_fDiffStepScaling, 3, "-ds", FiniteNotNegative)
         && EachOf(r.m_fDiffStepRotation, 3, "-dr", FiniteNotNegative)
         && FiniteNotNegative(r.m_fDiffStepSkew, "-dk")
         && CheckMaskDilation(r.m_fTestMaskDilation, r.m_TestMask, "-masktdi")
         && CheckMaskDilation(r.m_fRefMaskDilation, r.m_RefMask, "-maskrdi")
         && Bounded(r.m_fVolumePreserveWeightRef, "-vpref") && Bounded(r.m_fVolumePreserveWeightTest, "-vptest")
         && EachOf(r.m_fRegridding, 3, "-regridding", Finite) && CheckMetric(r, metric);
}

bool CheckImagesHaveContrast(const RunSettings& r)
{
  // The target comes first, so when both images are constant, the target is the one reported.
  const struct
  {
    const mevImageDataT<short>* image;
    const char* which;
  } images[] = {{r.m_pTestImageOriginal, "target"}, {r.m_pRefImageOriginal, "source"}};
  for (const auto& entry : images) {
    // A missing or empty image is skipped here rather than refused.
    if (!entry.image || entry.image->IsEmpty())
      continue;
    const short* data = entry.image->GetImageData();
    const int count = entry.image->GetNumberOfPixels();
    // Every pixel is compared with the first one, so an image of a single pixel counts as holding
    // one value.
    if (std::all_of(data, data + count, [&](short v) { return v == data[0]; })) {
      PrintError("the %s image %s holds one value only: there is nothing to register\n", entry.which,
                 entry.image->m_ImageInfo.m_strFileName.c_str());
      return false;
    }
  }
  return true;
}
