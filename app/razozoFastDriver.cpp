/*
 * Runs the registration levels with the fast engine. It decides whether the engine can take the
 * run, then minimises NMI, or the correlation ratio with "-cr", over the affine transformation's
 * parameters level by level. RunFastLevels hands symmetric runs to RunSymmetricLevels. Otherwise
 * it shares one mevFastNMI and one pair of level-image buffers across all levels, and each level
 * starts from the transformation the previous one wrote back. "-rigidfirst N" limits the first N
 * levels to rigid parameters, and a boundary stage may follow the levels. At the end the metric is
 * pointed back at the run's own images for the outputs.
 */
#include "app/razozoFastDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "app/razozoBoundary.h"
#include "app/razozoLevelSteps.h"
#include "app/razozoFastLevels.h"
#include "app/razozoMeasureValues.h"
#include "app/razozoOutput.h"
#include "app/razozoProgress.h"
#include "app/razozoSymmetric.h"
#include "base/console.h"
#include "metric/mevFastNMI.h"
#include "metric/mevMetricMIConstraint.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevOptimizerLBFGS.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformKind.h"

namespace {

// The first N levels of "-rigidfirst N" (0 without it).
int RigidFirstLevels(int argc, char** argv)
{
  // The last "-rigidfirst" wins; a negative or non-numeric word gives 0.
  int levels = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-rigidfirst") == 0)
      levels = std::atoi(argv[i + 1]);
  return levels > 0 ? levels : 0;
}

// Only the first three axes are tested.
bool HasTwoVoxelsEachAxis(const mevImageDataT<short>& image)
{
  for (int a = 0; a < 3; ++a)
    if (image.m_ImageInfo.m_iSize[a] < 2)
      return false;
  return true;
}


// Passed to FastLevelImage as storage for each level's smoothed images, kept for the whole run.
struct LevelImages
{
  mevImageDataT<short> test, ref;
};

// False when an image, the grey range, the region or the preparation fails, or when no sample fell
// inside. Once the minimiser has run, `value` is set even on that last failure.
bool RunFastLevel(RunSettings& r, mevFastNMI& fast, LevelImages& images, int k, int levels, int kind,
                  razozoProgress* progress, double& value)
{
  const bool cr = fast.GetMeasure() == mevFastTableMeasure::kCorrelationRatio;
  const char* name = cr ? "CR" : "NMI";
  r.m_iCurrentLevel = k;
  PrintProgress("\nsuccess: *** Registration ", k + 1, " *** (fast engine, ", IsKind(kind, mevTransformKind::kRigid) ? "rigid" : "linear",
                " parameters)\n");
  ResolveFastSampling(r, k);
  const float* s = r.m_fSampling[k];
  mevMetricBase* metric = r.m_pMetric;
  metric->SetSamplingSpacing(s[0], s[1], s[2], s[3]);
  PrintProgress("success: physical sampling ", s[0], "x", s[1], "x", s[2], " mm\n");
  if (progress)
    progress->BeginLevel(k, levels, s, 3, cr ? std::string(name) : MeasureName(metric));
  mevImageDataT<short>* test = FastLevelImage(r, *r.m_pTestImageOriginal, r.m_fSmoothTest[k], images.test, fast.GetRunner());
  mevImageDataT<short>* ref = FastLevelImage(r, *r.m_pRefImageOriginal, r.m_fSmoothRef[k], images.ref, fast.GetRunner());
  if (!test || !ref || !metric->SetImages(test, ref))
    return false;
  // The static cast relies on FastEngineApplies having accepted only mevMetricMI or
  // mevMetricMIConstraint.
  auto* mi = static_cast<mevMetricMIBase*>(metric);
  // The grey range is computed once; later levels find the flag set and keep it.
  if (!mi->m_bGrayRangeSet && !mi->PrecomputeGrayLevelRange())
    return false;
  mevFastNMISetup setup;
  float from[4], to[4];
  if (!metric->GetTestRoi(from, to))
    return false;
  const float* step = metric->GetSamplingStep();
  // Only three axes are copied; the fast engine runs on 3-D images only.
  for (int a = 0; a < 3; ++a) {
    setup.from[a] = from[a];
    setup.to[a] = to[a];
    setup.step[a] = step[a];
  }
  setup.test = test;
  setup.ref = ref;
  // An empty target mask is passed as null, meaning no mask.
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
  // The minimiser lowers the negative of the measure, so reports negate it: a result.value of -1.2
  // prints as NMI 1.2.
  const mevLBFGSResult result = MinimiseFastLevel(
      r, k, progress, "fast engine",
      [&](const std::vector<double>& v, std::vector<double>* g) { return objective.Evaluate(v, g); }, x, name);
  objective.WriteTo(x, *transform);
  PrintProgress("success: ", name, " ", -result.value, " after ", result.iterations, " steps (", result.evaluations,
                " value passes over ", fast.GetNumberOfSamples(), " samples, ", result.gradientEvaluations,
                " gradients): ", result.reason, "\n");
  if (progress)
    progress->EndLevel(result.iterations, -result.value);
  value = -result.value;
  // A level with no sample inside the images' overlap prints an explanation and fails.
  if (objective.GetInsideCount() > 0)
    return true;
  ExplainFailedLevel(r, k);
  return false;
}

}  // namespace

// Defaults to the finite-difference engine; the last "-engine" wins, and any word other than fast
// or fd is an error.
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

// Tests the conditions in order and prints only the first reason found. For example, a 2-D target
// fails the dimension test before the transformation kind is looked at.
bool FastEngineApplies(const RunSettings& r)
{
  const char* why = nullptr;
  const mevMetricBase* metric = r.m_pMetric;
  const auto* mi = dynamic_cast<const mevMetricMI*>(metric);
  // The typeid test admits the two classes exactly, not subclasses, and the three MI settings must
  // hold the values the engine evaluates.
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
  // A level whose lambda differs from 1e20f asks for the mixture measure, as RunLevel treats it.
  for (int k = 0; !why && k < r.m_nRegistrations && k < kMaxLevels; ++k)
    if (r.m_fMixtureLambda[k] != 1e20f)
      why = "it does not run the mixture measure";
  if (why)
    PrintWarning("the fast engine is not used: %s\n", why);
  return !why;
}

bool RunFastLevels(RunSettings& r, int levels, int argc, char** argv, razozoProgress* progress,
                   const mevTransformBase* initial)
{
  const int rigidLevels = RigidFirstLevels(argc, argv);
  razozoSymmetricOptions symmetric;
  // If the symmetric options fail to parse here, the plain path runs; the driver has already
  // rejected such a command line.
  if (ReadSymmetricOptions(argc, argv, symmetric) && symmetric.symmetric)
    return RunSymmetricLevels(r, levels, rigidLevels, progress);
  razozoFastMeasureOptions measures;
  if (!ReadFastMeasureOptions(argc, argv, measures))
    return false;
  mevFastNMI fast;
  fast.SetNumberOfThreads(r.m_iThreads);
  if (measures.correlationRatio)
    fast.SetMeasure(mevFastTableMeasure::kCorrelationRatio);
  LevelImages images;
  bool ok = true;
  double last = 0.0;
  for (int k = 0; k < levels; ++k) {
    // With "-rigidfirst 2" and four levels, levels 0 and 1 are rigid and levels 2 and 3 use the
    // record's kind.
    const int kind = k < rigidLevels ? KindValue(mevTransformKind::kRigid) : r.iTransType;
    // The call comes before `&& ok`, so every level runs even after one fails.
    ok = RunFastLevel(r, fast, images, k, levels, kind, progress, last) && ok;
  }
  const bool boundary = !measures.whiteMatter.empty();
  // The boundary stage runs only when every level succeeded.
  if (ok && boundary)
    ok = RunBoundaryStage(r, measures, initial, progress);
  // The picture's caption gives the NMI as the last level computed it: its
  // final value, and one more pass at the initial transformation. Another
  // measure, or a boundary stage after the levels, leaves it to the
  // outputs.
  const auto* start = dynamic_cast<const mevTransformAffine*>(initial);
  if (ok && levels > 0 && start && !measures.correlationRatio && !boundary) {
    mevFastAffineObjective objective(fast, *start, r.iTransType, TypicalRadius(r.m_TestImage.m_ImageInfo));
    // The measure is still prepared on the last level's images and samples, so both caption values
    // are on the same footing.
    r.m_dPictureValues[0] = -objective.Evaluate(objective.StartVariables(), nullptr);
    r.m_dPictureValues[1] = last;
    r.m_bPictureValuesKnown = true;
  }
  // The level images go with this loop; the outputs evaluate the measure
  // on the run's own images.
  r.m_pMetric->SetImages(&r.m_TestImage, &r.m_RefImage);
  return ok;
}
