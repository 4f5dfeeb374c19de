#include "app/razozoFastDriver.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "app/razozoDriver.h"
#include "base/console.h"
#include "metric/mevFastNMI.h"
#include "metric/mevMetricMIConstraint.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevOptimizerLBFGS.h"
#include "transform/mevTransformAffine.h"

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

// Root mean square distance of the test image's points from its centre:
// the radius at which one scaled unit of an angle moves a point by 1 mm.
double TypicalRadius(const mevImageDataT<short>& image)
{
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double extent = image.m_ImageInfo.m_iSize[a] * static_cast<double>(image.m_ImageInfo.m_fSpacing[a]);
    sum += extent * extent;
  }
  return std::fmax(10.0, std::sqrt(sum / 12.0));
}

void ResolveSampling(razOzoistrationStruct& r, int k)
{
  for (int d = 0; d < r.m_pTestImageOriginal->GetDimension() && d < 4; ++d)
    if (r.m_fSampling[k][d] < 0.0f)
      r.m_fSampling[k][d] = std::fabs(r.m_fSampling[k][d]) * r.m_pTestImageOriginal->m_ImageInfo.m_fSpacing[d];
}

bool RunFastLevel(razOzoistrationStruct& r, mevFastNMI& fast, int k, int kind)
{
  r.m_iCurrentLevel = k;
  PrintProgress("\nsuccess: *** Registration ", k + 1, " *** (fast engine, ", kind == 0 ? "rigid" : "linear",
                " parameters)\n");
  ResolveSampling(r, k);
  const float* s = r.m_fSampling[k];
  mevMetricBase* metric = r.m_pMetric;
  metric->SetSamplingSpacing(s[0], s[1], s[2], s[3]);
  PrintProgress("success: physical sampling ", s[0], "x", s[1], "x", s[2], " mm\n");
  PrepareLevelImages(r);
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
  setup.test = &r.m_TestImage;
  setup.ref = &r.m_RefImage;
  setup.testMask = r.m_TestMask.IsEmpty() ? nullptr : &r.m_TestMask;
  setup.testMin = mi->m_sTestMin;
  setup.testMax = mi->m_sTestMax;
  setup.refMin = mi->m_sRefMin;
  setup.refMax = mi->m_sRefMax;
  setup.bins = mi->m_iNumberOfBins;
  if (!fast.Prepare(setup))
    return false;

  auto* transform = static_cast<mevTransformAffine*>(r.m_pTransform);
  mevFastAffineObjective objective(fast, *transform, kind, TypicalRadius(r.m_TestImage));
  mevLBFGSSettings settings;
  settings.maxIterations = r.m_iSteps[k];
  settings.maxStep = r.m_fStepLength[k];
  settings.minStep = 0.01;
  settings.relativeGain = std::getenv("RG") ? std::atof(std::getenv("RG")) : 1e-5;
  std::vector<double> x = objective.StartVariables();
  const mevLBFGSResult result = mevOptimizerLBFGS::Minimise(
      x,
      [&](const std::vector<double>& v, std::vector<double>* g) {
        const double value = objective.Evaluate(v, g);
        if (g_iVerbose > 1)
          PrintProgress("debug: fast engine ", g ? "gradient" : "value", " pass: NMI ", -value, "\n");
        return value;
      },
      settings);
  objective.WriteTo(x, *transform);
  PrintProgress("success: NMI ", -result.value, " after ", result.iterations, " steps (", result.gradientEvaluations,
                " gradient and ", result.evaluations, " value passes over ", fast.GetNumberOfSamples(),
                " samples): ", result.reason, "\n");
  return objective.GetInsideCount() > 0;
}

}  // namespace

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

bool FastEngineApplies(const razOzoistrationStruct& r)
{
  const char* why = nullptr;
  const mevMetricBase* metric = r.m_pMetric;
  const auto* mi = dynamic_cast<const mevMetricMI*>(metric);
  if (!mi || (typeid(*metric) != typeid(mevMetricMIConstraint) && typeid(*metric) != typeid(mevMetricMI))
      || mi->m_iMIMode != 2 || mi->m_iPDFType != 1 || mi->m_iMIType != 2)
    why = "it evaluates only the default normalised mutual information";
  else if (r.m_TestImage.GetDimension() != 3 || r.m_RefImage.GetDimension() != 3)
    why = "it registers 3-D images only";
  else if (r.iTransType != 0 && r.iTransType != 1 && r.iTransType != 2 && r.iTransType != 5)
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

bool RunFastLevels(razOzoistrationStruct& r, int levels, int argc, char** argv)
{
  const int rigidLevels = RigidFirstLevels(argc, argv);
  mevFastNMI fast;
  fast.SetNumberOfThreads(r.m_iThreads);
  bool ok = true;
  for (int k = 0; k < levels; ++k)
    ok = RunFastLevel(r, fast, k, k < rigidLevels ? 0 : r.iTransType) && ok;
  return ok;
}
