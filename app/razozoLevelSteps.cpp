/*
 * Holds the per-level steps that both levels loops run. Most of them read the level from
 * r.m_iCurrentLevel, and ExplainFailedLevel takes it as an argument. PrepareLevelImages smooths
 * both images with widths from SmoothingWidths and hands the results to the metric.
 * SetUpDifferentialStep and ConfigureOptimizer then wire the transformation, its step object and
 * the level's settings into an optimizer. The step object is cloned from the current
 * transformation and treated as affine.
 */
#include "app/razozoLevelSteps.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "metric/mevMetricMIBase.h"
#include "optimizer/mevOptimizerGradient.h"
#include "process/mevImageProcessGaussianT.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformKind.h"

namespace {

void Smooth(mevImageDataT<short>* input, mevImageDataT<short>* output, const float sigma[4])
{
  mevImageProcessGaussianT<short, short> filter;
  for (int d = 0; d < 4; ++d)
    filter.m_fSigma[d] = sigma[d];
  filter.m_fKernelRadiusFactor = 2.0f;
  filter.SetImages(input, output);
  filter.Run();
}

}  // namespace

void SmoothingWidths(const RunSettings& r, const mevImageDataT<short>& image, float smooth, float sigma[4])
{
  const int k = r.m_iCurrentLevel;
  sigma[0] = sigma[1] = sigma[2] = sigma[3] = 0.0f;
  // Axes beyond the image's dimension keep a width of 0.
  for (int d = 0; d < image.GetDimension() && d < 4; ++d) {
    const float spacing = image.m_ImageInfo.m_fSpacing[d];
    if (smooth >= 0.0f) {
      // A width given in mm becomes voxels; for example, 2 mm at 0.5 mm spacing gives 4 voxels.
      sigma[d] = smooth / spacing;
    } else {
      const float ratio = r.m_fSampling[k][d] / spacing;
      // Derived from the sampling: sqrt(ratio² - 1) / 3, clamped at 0. For example, 4 mm sampling
      // at 1 mm spacing gives sqrt(15)/3 ≈ 1.29 voxels; a sampling no coarser than the spacing
      // gives 0.
      sigma[d] = std::sqrt(std::max(0.0f, ratio * ratio - 1.0f)) * 0.33333334f;
    }
  }
}

void SetUpDifferentialStep(RunSettings& r)
{
  const int k = r.m_iCurrentLevel;
  // The step object is rebuilt as a copy of the transformation; the static casts below rely on
  // both being affine-family objects.
  r.m_pTransform->CloneTo(r.m_pDifferentialStep);
  auto* transform = static_cast<mevTransformAffine*>(r.m_pTransform);
  auto* steps = static_cast<mevTransformAffine*>(r.m_pDifferentialStep);
  transform->SetDifferentialSteps(&r.m_TestImage.m_ImageInfo, steps, r.m_fDiffStepTranslation, r.m_fDiffStepRotation,
                                  r.m_fDiffStepScaling, r.m_fDiffStepSkew, r.m_fStepLength[k]);
  // Kinds that do not move scaling or skew get zero steps there, so the finite differences leave
  // those parameters alone.
  if (!KindMovesScaling(r.iTransType))
    for (float& s : steps->m_fScaling)
      s = 0.0f;
  if (!KindMovesSkew(r.iTransType))
    for (float& s : steps->m_fSkew)
      s = 0.0f;
  if (IsLinearKind(r.iTransType))
    PrintSuccess("%s", FindTransformKind(r.iTransType)->message);
  PrintSuccess("set differential step object \n");
}

namespace {

bool HasNoVoxelSet(const mevImageDataT<short>& mask)
{
  // An absent mask does not count as an empty one, so the run is not blamed on a mask it does not
  // have.
  if (mask.IsEmpty())
    return false;
  const short* data = mask.GetImageData();
  return std::all_of(data, data + mask.GetNumberOfPixels(), [](short v) { return v == 0; });
}

}  // namespace

void ExplainFailedLevel(RunSettings& r, int level)
{
  const int shown = level + 1;
  const struct
  {
    const mevImageDataT<short>& mask;
    const char* which;
  } masks[] = {{r.m_TestMask, "target"}, {r.m_RefMask, "source"}};
  // The checks go from the most specific cause to the least, and only the first that applies
  // prints its line.
  for (const auto& m : masks)
    if (HasNoVoxelSet(m.mask)) {
      PrintError("level %d has no sample: the %s mask %s has no voxel set\n", shown, m.which,
                 m.mask.m_ImageInfo.m_strFileName.c_str());
      return;
    }
  if (r.m_pMetric->CountTestSamples() == 0) {
    const float* s = r.m_fSampling[level];
    if (!r.m_TestMask.IsEmpty())
      PrintError("no sample of level %d falls inside the target mask: the sampling (%g x %g x %g mm) misses it\n", shown,
                 s[0], s[1], s[2]);
    else
      PrintError("no sample of level %d falls inside the target image or its region (-roi/-ROI)\n", shown);
    return;
  }
  double value = 0.0;
  // A positive answer from the metric is taken to mean that samples were found, so there is
  // nothing to explain.
  if (r.m_pMetric->GetValue(value) > 0)
    return;
  const mevImageInfo& source = r.m_pRefImageOriginal->m_ImageInfo;
  const float* s = r.m_fSampling[level];
  // The source counts as one slice when any of its first three sizes is 1.
  if (source.m_iSize[0] == 1 || source.m_iSize[1] == 1 || source.m_iSize[2] == 1) {
    PrintError("no sample of level %d falls inside the one-slice source image: the sampling (%g x %g x %g mm) misses "
               "its slice, or the images do not overlap\n",
               shown, s[0], s[1], s[2]);
    return;
  }
  const int* from = r.m_iROIFrom;
  const int* to = r.m_iROITo;
  // A region counts as given when any ROI bound is non-zero.
  const bool region = from[0] || from[1] || from[2] || to[0] || to[1] || to[2];
  PrintError("no sample of level %d falls inside the source image: the images do not overlap%s under the %s\n", shown,
             region ? " in the target region (-roi/-ROI)" : "",
             level == 0 ? "starting transformation" : "transformation the previous level ended with");
}

void PrepareLevelImages(RunSettings& r)
{
  const int k = r.m_iCurrentLevel;
  // When the first three sampling values match the previous level's, the target image smoothed for
  // that level is kept as it is.
  const bool newSampling = k == 0 || r.m_fSampling[k][0] != r.m_fSampling[k - 1][0]
                        || r.m_fSampling[k][1] != r.m_fSampling[k - 1][1]
                        || r.m_fSampling[k][2] != r.m_fSampling[k - 1][2];
  float sigma[4];
  if (newSampling) {
    SmoothingWidths(r, *r.m_pTestImageOriginal, r.m_fSmoothTest[k], sigma);
    // Either multi-slice form leaves the slice axis unsmoothed.
    if (r.m_bMultiSlice || r.m_bFFDMultiSlice)
      sigma[2] = 0.0f;
    Smooth(r.m_pTestImageOriginal, &r.m_TestImage, sigma);
    if (g_iVerbose > 1)
      PrintProgress("debug: \t sigmas for test image ", sigma[0], " ", sigma[1], " ", sigma[2], "\n");
  }
  SmoothingWidths(r, *r.m_pRefImageOriginal, r.m_fSmoothRef[k], sigma);
  // The source is smoothed again at every level, whatever its sampling.
  Smooth(r.m_pRefImageOriginal, r.m_pRefImageSmoothed, sigma);
  if (g_iVerbose > 1)
    PrintProgress("debug: \t sigmas for ref image ", sigma[0], " ", sigma[1], " ", sigma[2], "\n");
  r.m_RefImage.CloneFrom(r.m_pRefImageSmoothed);
  PrintSuccess("\t \t set ref image after re-gaussian\n");
  // The metric gets both images again each level, after they have been replaced.
  r.m_pMetric->SetImages(&r.m_TestImage, &r.m_RefImage);
}

void ConfigureOptimizer(mevOptimizerBase* optimizer, RunSettings& r)
{
  const int k = r.m_iCurrentLevel;
  // Settings that only a gradient optimizer has are applied only when the cast succeeds; any other
  // optimizer gets just the common ones.
  auto* gradient = dynamic_cast<mevOptimizerGradient*>(optimizer);
  optimizer->SetName(r.m_strSaveName);
  optimizer->SetMetric(r.m_pMetric);
  if (gradient)
    gradient->SetRegriddingPortion(0.0f);
  optimizer->SetTransform(r.m_pTransform);
  optimizer->SetDifferentialStep(r.m_pDifferentialStep);
  if (gradient)
    gradient->SetRegularRate(r.m_fRegularRate[k]);
  optimizer->SetMaxSteps(r.m_iSteps[k]);
  // Only the value 1 turns group normalisation on.
  optimizer->SetGroupNormalisation(r.m_iQuickNormalisation[k] == 1);
  if (gradient) {
    gradient->SetStepLength(r.m_fStepLength[k]);
    // Any positive line-search value becomes 1.
    gradient->SetLineSearch(r.m_iLineSearch[k] > 0 ? 1 : 0);
  }
}

bool ApplyIntensityBinning(RunSettings& r)
{
  // Metrics whose type lacks "_MI_" have no binning and pass; those whose type has it are assumed
  // to derive from mevMetricMIBase.
  if (r.m_pMetric->GetMetricType().find("_MI_") == std::string::npos)
    return true;
  return static_cast<mevMetricMIBase*>(r.m_pMetric)
      ->SetGrayLevelRangeType(r.m_iMIIntensityBinning, r.m_sMIBinRangeA, r.m_sMIBinRangeB);
}

