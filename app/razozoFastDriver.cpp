#include "app/razozoFastDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "app/razozoDriver.h"
#include "app/razozoOutput.h"
#include "app/razozoProgress.h"
#include "app/razozoSymmetric.h"
#include "base/console.h"
#include "metric/mevFastNMI.h"
#include "metric/mevMetricMIConstraint.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevOptimizerLBFGS.h"
#include "process/mevGaussianDecimate.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformKind.h"

namespace {

// The first N levels of "-rigidfirst N" (0 without it).
int RigidFirstLevels(int argc, char** argv)
{
  int levels = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-rigidfirst") == 0)
      levels = std::atoi(argv[i + 1]);
  return levels > 0 ? levels : 0;
}

bool HasTwoVoxelsEachAxis(const mevImageDataT<short>& image)
{
  for (int a = 0; a < 3; ++a)
    if (image.m_ImageInfo.m_iSize[a] < 2)
      return false;
  return true;
}


void ResolveSampling(RunSettings& r, int k)
{
  for (int d = 0; d < r.m_pTestImageOriginal->GetDimension() && d < 4; ++d)
    if (r.m_fSampling[k][d] < 0.0f)
      r.m_fSampling[k][d] = std::fabs(r.m_fSampling[k][d]) * r.m_pTestImageOriginal->m_ImageInfo.m_fSpacing[d];
}

// The smoothed images of a level, kept on a grid coarsened by an integer
// factor: at most the smoothing width and half the sampling step (both in
// voxels) on every axis, so the coarse grid still holds what the smoothing
// left and each sampling step spans at least two of its voxels.
struct LevelImages
{
  mevImageDataT<short> test, ref;
};

mevImageDataT<short>* LevelImage(const RunSettings& r, mevImageDataT<short>& original, float smooth,
                                 mevImageDataT<short>& kept, mevBlockRunner& runner)
{
  float sigma[4];
  SmoothingWidths(r, original, smooth, sigma);
  if (r.m_bMultiSlice)
    sigma[2] = 0.0f;
  int factor = 1 << 20;
  bool smoothing = false;
  for (int a = 0; a < 3; ++a) {
    const float step = r.m_fSampling[r.m_iCurrentLevel][a] / original.m_ImageInfo.m_fSpacing[a];
    factor = std::min(factor, static_cast<int>(std::floor(std::min(sigma[a], 0.5f * step))));
    smoothing = smoothing || std::floor(2.0f * sigma[a]) >= 1.0f;
  }
  factor = std::max(factor, 1);
  if (!smoothing && factor == 1)
    return &original;
  if (g_iVerbose > 1)
    PrintProgress("debug: \t sigmas ", sigma[0], " ", sigma[1], " ", sigma[2], ", grid coarsened ", factor, " times\n");
  return SmoothAndDecimate(original, sigma, factor, kept, true, &runner) ? &kept : nullptr;
}


bool RunFastLevel(RunSettings& r, mevFastNMI& fast, LevelImages& images, int k, int levels, int kind,
                  razozoProgress* progress, double& value)
{
  r.m_iCurrentLevel = k;
  PrintProgress("\nsuccess: *** Registration ", k + 1, " *** (fast engine, ", IsKind(kind, mevTransformKind::kRigid) ? "rigid" : "linear",
                " parameters)\n");
  ResolveSampling(r, k);
  const float* s = r.m_fSampling[k];
  mevMetricBase* metric = r.m_pMetric;
  metric->SetSamplingSpacing(s[0], s[1], s[2], s[3]);
  PrintProgress("success: physical sampling ", s[0], "x", s[1], "x", s[2], " mm\n");
  if (progress)
    progress->BeginLevel(k, levels, s, 3, MeasureName(metric));
  mevImageDataT<short>* test = LevelImage(r, *r.m_pTestImageOriginal, r.m_fSmoothTest[k], images.test, fast.GetRunner());
  mevImageDataT<short>* ref = LevelImage(r, *r.m_pRefImageOriginal, r.m_fSmoothRef[k], images.ref, fast.GetRunner());
  if (!test || !ref || !metric->SetImages(test, ref))
    return false;
  auto* mi = static_cast<mevMetricMIBase*>(metric);
  if (!mi->m_bGrayRangeSet && !mi->PrecomputeGrayLevelRange())
    return false;
  mevFastNMISetup setup;
  float from[4], to[4];
  if (!metric->GetTestRoi(from, to))
    return false;
  const float* step = metric->GetSamplingStep();
  for (int a = 0; a < 3; ++a) {
    setup.from[a] = from[a];
    setup.to[a] = to[a];
    setup.step[a] = step[a];
  }
  setup.test = test;
  setup.ref = ref;
  setup.testMask = r.m_TestMask.IsEmpty() ? nullptr : &r.m_TestMask;
  setup.testMin = mi->m_sTestMin;
  setup.testMax = mi->m_sTestMax;
  setup.refMin = mi->m_sRefMin;
  setup.refMax = mi->m_sRefMax;
  setup.bins = mi->m_iNumberOfBins;
  if (!fast.Prepare(setup))
    return false;

  auto* transform = static_cast<mevTransformAffine*>(r.m_pTransform);
  mevFastAffineObjective objective(fast, *transform, kind, TypicalRadius(r.m_TestImage.m_ImageInfo));
  std::vector<double> x = objective.StartVariables();
  const mevLBFGSResult result = MinimiseFastLevel(
      r, k, progress, "fast engine",
      [&](const std::vector<double>& v, std::vector<double>* g) { return objective.Evaluate(v, g); }, x);
  objective.WriteTo(x, *transform);
  PrintProgress("success: NMI ", -result.value, " after ", result.iterations, " steps (", result.evaluations,
                " value passes over ", fast.GetNumberOfSamples(), " samples, ", result.gradientEvaluations,
                " gradients): ", result.reason, "\n");
  if (progress)
    progress->EndLevel(result.iterations, -result.value);
  value = -result.value;
  if (objective.GetInsideCount() > 0)
    return true;
  ExplainFailedLevel(r, k);
  return false;
}

// The progress report sees the measure, not the minimised minus measure.
class NegatedSteps : public mevStepObserver
{
public:
  explicit NegatedSteps(mevStepObserver* to) : m_pTo(to) {}
  void OnStep(int step, double value) override { m_pTo->OnStep(step, -value); }

private:
  mevStepObserver* m_pTo;
};

}  // namespace

mevLBFGSResult MinimiseFastLevel(const RunSettings& r, int k, razozoProgress* progress, const char* engine,
                                 const mevOptimizerLBFGS::Function& objective, std::vector<double>& x)
{
  mevLBFGSSettings settings;
  settings.maxIterations = r.m_iSteps[k];
  settings.maxStep = r.m_fStepLength[k];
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
          PrintProgress("debug: ", engine, " ", g ? "gradient" : "value", " pass: NMI ", -value, "\n");
        return value;
      },
      settings);
}

bool ReadEngineChoice(int argc, char** argv, bool& fast)
{
  fast = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-engine") != 0)
      continue;
    const char* word = i + 1 < argc ? argv[i + 1] : "";
    if (std::strcmp(word, "fast") == 0) {
      fast = true;
    } else if (std::strcmp(word, "fd") == 0) {
      fast = false;
    } else {
      PrintError("-engine needs fast or fd\n");
      return false;
    }
    ++i;
  }
  return true;
}

bool FastEngineApplies(const RunSettings& r)
{
  const char* why = nullptr;
  const mevMetricBase* metric = r.m_pMetric;
  const auto* mi = dynamic_cast<const mevMetricMI*>(metric);
  if (!mi || (typeid(*metric) != typeid(mevMetricMIConstraint) && typeid(*metric) != typeid(mevMetricMI))
      || mi->m_iMIMode != 2 || mi->m_iPDFType != 1 || mi->m_iMIType != 2)
    why = "it evaluates only the default normalised mutual information";
  else if (r.m_TestImage.GetDimension() != 3 || r.m_RefImage.GetDimension() != 3)
    why = "it registers 3-D images only";
  else if (!HasTwoVoxelsEachAxis(r.m_TestImage) || !HasTwoVoxelsEachAxis(r.m_RefImage))
    why = "it needs at least 2 voxels along every axis of both images (a one-slice image has 1)";
  else if (!IsLinearKind(r.iTransType))
    why = "it optimises the rigid, scaling, skew and affine kinds only";
  else if (!r.m_RefMask.IsEmpty())
    why = "it does not take a source mask";
  else if (metric->GetPreTransform() || metric->IsTransformationFieldsSet())
    why = "it does not take a pre-alignment field";
  else if (!AsPlainAffine(r.m_pTransform))
    why = "it needs an affine transformation";
  for (int k = 0; !why && k < r.m_nRegistrations && k < kMaxLevels; ++k)
    if (r.m_fMixtureLambda[k] != 1e20f)
      why = "it does not run the mixture measure";
  if (why)
    PrintWarning("the fast engine is not used: %s\n", why);
  return !why;
}

void ResolveFastSampling(RunSettings& r, int level)
{
  ResolveSampling(r, level);
}

mevImageDataT<short>* FastLevelImage(const RunSettings& r, mevImageDataT<short>& original, float smooth,
                                     mevImageDataT<short>& kept)
{
  // The symmetric engine's own threads are not at hand here: a runner for
  // this image.
  mevBlockRunner runner;
  runner.SetNumberOfThreads(r.m_iThreads);
  return LevelImage(r, original, smooth, kept, runner);
}

bool RunFastLevels(RunSettings& r, int levels, int argc, char** argv, razozoProgress* progress,
                   const mevTransformBase* initial)
{
  const int rigidLevels = RigidFirstLevels(argc, argv);
  razozoSymmetricOptions symmetric;
  if (ReadSymmetricOptions(argc, argv, symmetric) && symmetric.symmetric)
    return RunSymmetricLevels(r, levels, rigidLevels, progress);
  mevFastNMI fast;
  fast.SetNumberOfThreads(r.m_iThreads);
  LevelImages images;
  bool ok = true;
  double last = 0.0;
  for (int k = 0; k < levels; ++k) {
    const int kind = k < rigidLevels ? KindValue(mevTransformKind::kRigid) : r.iTransType;
    ok = RunFastLevel(r, fast, images, k, levels, kind, progress, last) && ok;
  }
  // The picture's caption gives the measure as the last level computed it:
  // its final value, and one more pass at the initial transformation.
  const auto* start = dynamic_cast<const mevTransformAffine*>(initial);
  if (ok && levels > 0 && start) {
    mevFastAffineObjective objective(fast, *start, r.iTransType, TypicalRadius(r.m_TestImage.m_ImageInfo));
    r.m_dPictureValues[0] = -objective.Evaluate(objective.StartVariables(), nullptr);
    r.m_dPictureValues[1] = last;
    r.m_bPictureValuesKnown = true;
  }
  // The level images go with this loop; the outputs evaluate the measure
  // on the run's own images.
  r.m_pMetric->SetImages(&r.m_TestImage, &r.m_RefImage);
  return ok;
}
