#include "app/razozoSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/razozoProgress.h"
#include "base/console.h"
#include "metric/mevFastNMI.h"
#include "metric/mevMetricBase.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevGlobalSearch.h"
#include "process/mevGaussianDecimate.h"
#include "transform/mevTransformAffine.h"

namespace {

// The coarse level of the search: sampled every `step` mm on the target,
// both images smoothed with a Gaussian of half that width and kept on a grid
// coarsened as below. 8 mm suits a head; a small field
// of view gets at least twelve samples along its shortest side (the step
// rounded down to half millimetres).
double SearchSpacing(const mevImageDataT<short>& target)
{
  double shortest = 1e30, widest = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double spacing = target.m_ImageInfo.m_fSpacing[a];
    shortest = std::min(shortest, target.m_ImageInfo.m_iSize[a] * spacing);
    widest = std::max(widest, spacing);
  }
  return std::max(widest, std::floor(2.0 * std::min(8.0, shortest / 12.0)) / 2.0);
}

// The brief steps of every candidate sample this many times more sparsely
// along each axis (about a third of the samples): they only rank the
// candidates, and the few refined ones are sampled fully.
constexpr float kScoutSpacing = 1.5f;

// The grid is coarsened by the smoothing width (in voxels) of the median
// axis: a stack of thick slices is still coarsened in-plane, where the
// thinnest axis would keep it whole (slow to read at random), while every
// axis keeps at least four voxels.
bool CoarseImage(const mevImageDataT<short>& image, double step, int threads, mevImageDataT<short>& coarse)
{
  float sigma[3];
  int widths[3], fewest = 1 << 20;
  for (int a = 0; a < 3; ++a) {
    sigma[a] = static_cast<float>(0.5 * step / image.m_ImageInfo.m_fSpacing[a]);
    widths[a] = static_cast<int>(std::floor(sigma[a]));
    fewest = std::min(fewest, image.m_ImageInfo.m_iSize[a] / 4);
  }
  std::sort(widths, widths + 3);
  const int factor = std::max(1, std::min(widths[1], fewest));
  mevBlockRunner runner;
  runner.SetNumberOfThreads(threads);
  return SmoothAndDecimate(image, sigma, factor, coarse, true, &runner);
}


// Why the search cannot run this configuration (null: it can).
const char* WhyNotSearched(const RunSettings& r)
{
  // A single slice stored as a volume is planar too.
  bool planar = r.m_TestImage.GetDimension() != 3 || r.m_RefImage.GetDimension() != 3 || r.m_bMultiSlice;
  for (int a = 0; a < 3; ++a)
    planar = planar || r.m_TestImage.m_ImageInfo.m_iSize[a] < 4 || r.m_RefImage.m_ImageInfo.m_iSize[a] < 4;
  if (planar)
    return "it searches 3-D images only";
  if (r.m_pMetric->GetPreTransform() || r.m_pMetric->IsTransformationFieldsSet())
    return "it does not take a pre-alignment field";
  if (!AsPlainAffine(r.m_pTransform))
    return "it needs an affine transformation";
  return nullptr;
}

}  // namespace

razozoSearchChoice ReadSearchChoice(int argc, char** argv)
{
  razozoSearchChoice choice;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-search") == 0)
      choice.search = true;
    if (std::strcmp(argv[i], "-search-flips") == 0)
      choice.search = choice.flips = true;
  }
  return choice;
}

void RunSearchStage(RunSettings& r, const razozoSearchChoice& choice, razozoProgress* progress)
{
  if (!choice.search)
    return;
  if (const char* why = WhyNotSearched(r)) {
    PrintWarning("-search is not used: %s\n", why);
    return;
  }
  const double step = SearchSpacing(r.m_TestImage);
  const float spacing[3] = {static_cast<float>(step), static_cast<float>(step), static_cast<float>(step)};
  PrintProgress("\nsuccess: *** Global search *** (", step, " mm, ", choice.flips ? "with" : "without",
                " flips)\n");
  if (progress)
    progress->BeginStage("search, " + razozoProgress::SpacingText(spacing, 1), "NMI");
  mevImageDataT<short> target, source;
  mevImageMoments targetMoments, sourceMoments;
  if (!CoarseImage(r.m_TestImage, step, r.m_iThreads, target) || !CoarseImage(r.m_RefImage, step, r.m_iThreads, source)
      || !ComputeImageMoments(target, targetMoments) || !ComputeImageMoments(source, sourceMoments)) {
    PrintWarning("-search is not used: an image has no contrast at %g mm\n", step);
    return;
  }
  mevFastNMISetup setup;
  const int* size = target.m_ImageInfo.m_iSize;
  for (int a = 0; a < 3; ++a) {
    setup.to[a] = static_cast<float>(size[a] - 1);
    setup.step[a] = static_cast<float>(step / target.m_ImageInfo.m_fSpacing[a]);
  }
  setup.test = &target;
  setup.ref = &source;
  setup.testMask = r.m_TestMask.IsEmpty() ? nullptr : &r.m_TestMask;
  setup.testMin = target.GetPixelMin();
  setup.testMax = target.GetPixelMax();
  setup.refMin = source.GetPixelMin();
  setup.refMax = source.GetPixelMax();
  // Fewer bins than the levels use: the coarse level has few samples.
  setup.bins = 32;
  mevFastNMI fast, scout;
  fast.SetNumberOfThreads(r.m_iThreads);
  scout.SetNumberOfThreads(r.m_iThreads);
  mevFastNMISetup sparse = setup;
  for (float& s : sparse.step)
    s *= kScoutSpacing;
  if (!fast.Prepare(setup) || !scout.Prepare(sparse)) {
    PrintWarning("-search is not used: the coarse images cannot be sampled\n");
    return;
  }

  auto* transform = static_cast<mevTransformAffine*>(r.m_pTransform);
  double start[22];
  for (int i = 0; i < 22; ++i)
    start[i] = transform->GetParameterValue(i);
  mevGlobalSearchSettings settings;
  settings.flips = choice.flips;
  settings.radius = TypicalRadius(r.m_TestImage.m_ImageInfo);
  settings.observer = progress;
  const mevGlobalSearchResult result = mevGlobalSearch::Run(fast, &scout, start, targetMoments, sourceMoments, settings);
  for (int i = 0; i < 22; ++i)
    if (i < 12 || i > 15)  // the rotation centre stays
      transform->SetParameterValueNoUpdate(i, static_cast<float>(result.parameters[i]));
  transform->UpdateMatrix();
  PrintProgress("success: search NMI ", result.startValue, " at the start, ", result.value, " at the best of ",
                result.candidates, " candidates (", result.evaluations, " value passes over ",
                fast.GetNumberOfSamples(), " samples)", result.startKept ? ": the start's own basin, start kept"
                : result.startWon ? ": the start's own basin, refined" : "", "\n");
  if (progress)
    progress->EndStage(FormatText("%d candidates", result.candidates), result.value);
  if (result.flipped)
    PrintWarning("the search found the source mirrored (scaling -1 along x): its header may have the wrong handedness\n");
}
