/*
 * Supplies the per-level steps that both fast-engine objectives share. ResolveFastSampling turns a
 * level's negative (voxel) sampling into mm. FastLevelImage uses that sampling to pick the
 * smoothing widths and the grid coarsening, so the level's sampling should be resolved first.
 * MinimiseFastLevel runs L-BFGS on minus the measure. It wraps the objective to log each pass and
 * wraps the progress report so that it sees the measure itself.
 */
#include "app/razozoFastLevels.h"

#include <algorithm>
#include <cmath>

#include "app/razozoLevelSteps.h"
#include "app/razozoProgress.h"
#include "base/console.h"
#include "process/mevGaussianDecimate.h"

namespace {

// The progress report sees the measure, not the minimised minus measure.
class NegatedSteps : public mevStepObserver
{
public:
  explicit NegatedSteps(mevStepObserver* to) : m_pTo(to) {}
  // Installed only when a progress object exists, so m_pTo is never null when this runs.
  void OnStep(int step, double value) override { m_pTo->OnStep(step, -value); }

private:
  mevStepObserver* m_pTo;
};

}  // namespace

void ResolveFastSampling(RunSettings& r, int k)
{
  // Uses the target's spacing and touches only negative entries of the first four axes; for
  // example, -2 with 1.5 mm spacing becomes 3 mm.
  for (int d = 0; d < r.m_pTestImageOriginal->GetDimension() && d < 4; ++d)
    if (r.m_fSampling[k][d] < 0.0f)
      r.m_fSampling[k][d] = std::fabs(r.m_fSampling[k][d]) * r.m_pTestImageOriginal->m_ImageInfo.m_fSpacing[d];
}

// The coarsening factor is at most the smoothing width and half the
// sampling step (both in voxels) on every axis, so the coarse grid still
// holds what the smoothing left and each sampling step spans at least two
// of its voxels.
mevImageDataT<short>* FastLevelImage(const RunSettings& r, mevImageDataT<short>& original, float smooth,
                                     mevImageDataT<short>& kept, mevBlockRunner& runner)
{
  float sigma[4];
  SmoothingWidths(r, original, smooth, sigma);
  // Multi-slice runs neither smooth nor coarsen across slices.
  if (r.m_bMultiSlice)
    sigma[2] = 0.0f;
  // Starts far above any real factor so that the first axis sets it and each later axis can only
  // lower it.
  int factor = 1 << 20;
  bool smoothing = false;
  for (int a = 0; a < 3; ++a) {
    const float step = r.m_fSampling[r.m_iCurrentLevel][a] / original.m_ImageInfo.m_fSpacing[a];
    // For example, sigma 3.2 and a step of 8 voxels give floor(min(3.2, 4)) = 3; sigma 1.7 and a
    // step of 4 give 1. A width of zero forces 0 here.
    factor = std::min(factor, static_cast<int>(std::floor(std::min(sigma[a], 0.5f * step))));
    // Smoothing counts only when some axis has a width of at least half a voxel.
    smoothing = smoothing || std::floor(2.0f * sigma[a]) >= 1.0f;
  }
  factor = std::max(factor, 1);
  // Hands back the original itself, with nothing copied into `kept`.
  if (!smoothing && factor == 1)
    return &original;
  if (g_iVerbose > 1)
    PrintProgress("debug: \t sigmas ", sigma[0], " ", sigma[1], " ", sigma[2], ", grid coarsened ", factor, " times\n");
  return SmoothAndDecimate(original, sigma, factor, kept, true, &runner) ? &kept : nullptr;
}

mevImageDataT<short>* FastLevelImage(const RunSettings& r, mevImageDataT<short>& original, float smooth,
                                     mevImageDataT<short>& kept)
{
  mevBlockRunner runner;
  runner.SetNumberOfThreads(r.m_iThreads);
  return FastLevelImage(r, original, smooth, kept, runner);
}

mevLBFGSResult MinimiseFastLevel(const RunSettings& r, int k, razozoProgress* progress, const char* engine,
                                 const mevOptimizerLBFGS::Function& objective, std::vector<double>& x,
                                 const char* measure)
{
  mevLBFGSSettings settings;
  settings.maxIterations = r.m_iSteps[k];
  settings.maxStep = r.m_fStepLength[k];
  // The minimum step and the relative-gain stop are the same at every level; only the iteration
  // count and the maximum step follow the level.
  settings.minStep = 0.01;
  settings.relativeGain = 1e-5;
  NegatedSteps steps(progress);
  if (progress)
    settings.observer = &steps;
  return mevOptimizerLBFGS::Minimise(
      x,
      [&](const std::vector<double>& v, std::vector<double>* g) {
        const double value = objective(v, g);
        if (g_iVerbose > 1)
          PrintProgress("debug: ", engine, " ", g ? "gradient" : "value", " pass: ", measure, " ", -value, "\n");
        return value;
      },
      settings);
}
