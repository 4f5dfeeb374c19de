/*
 * Registers a test pyramid to a reference pyramid level by level, coarse to fine, minimising an
 * NMI objective with L-BFGS on one affine transform that carries over between levels. It caches
 * one prepared metric per level. The cache is rebuilt only when the test build number, the mask or
 * the bin count changes; otherwise only each level's reference is swapped in. Register wraps
 * RegisterLinear for rigid parameters.
 */
#include "registration/mevRigidRegistration.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/console.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevOptimizerLBFGS.h"
#include "transform/mevTransformAffine.h"

namespace {


// Translation goes to parameters 0-2, rotation to 4-6 and the centre to 12-14; the matrix is
// rebuilt once at the end.
void ToTransform(const mevRigidParameters& p, const double centre[3], mevTransformAffine& transform)
{
  transform.m_iDimension = 3;
  transform.SetIdentity();
  for (int a = 0; a < 3; ++a) {
    transform.SetParameterValueNoUpdate(a, static_cast<float>(p.t[a]));
    transform.SetParameterValueNoUpdate(4 + a, static_cast<float>(p.r[a]));
    transform.SetParameterValueNoUpdate(12 + a, static_cast<float>(centre[a]));
  }
  transform.UpdateMatrix();
}

}  // namespace

void mevRigidRegistration::Matrix(const mevRigidParameters& p, const double centre[3], double matrix[16])
{
  // The scales in slots 8-10 are set to 1 and every other slot stays zero, so the composed matrix
  // is rigid.
  double all[22] = {};
  for (int a = 0; a < 3; ++a) {
    all[a] = p.t[a];
    all[4 + a] = p.r[a];
    all[8 + a] = 1.0;
    all[12 + a] = centre[a];
  }
  double m[12];
  mevFastAffineObjective::ComposeMatrix(all, m);
  for (int i = 0; i < 12; ++i)
    matrix[i] = m[i];
  // Completes the affine bottom row 0 0 0 1.
  matrix[12] = matrix[13] = matrix[14] = 0.0;
  matrix[15] = 1.0;
}

bool mevRigidRegistration::Register(const mevRigidPyramid& test, const mevRigidPyramid& ref,
                                    const mevImageDataT<short>* mask, const mevRigidSettings& settings,
                                    const double centre[3], mevRigidParameters& parameters, mevRigidOutcome* outcome)
{
  mevTransformAffine transform;
  ToTransform(parameters, centre, transform);
  if (!RegisterLinear(test, ref, mask, settings, mevLinearSchedule(), transform, outcome))
    return false;
  for (int a = 0; a < 3; ++a) {
    // Only translation and rotation are read back; the centre is left unchanged.
    parameters.t[a] = transform.GetParameterValue(a);
    parameters.r[a] = transform.GetParameterValue(4 + a);
  }
  return true;
}

bool mevRigidRegistration::RegisterLinear(const mevRigidPyramid& test, const mevRigidPyramid& ref,
                                          const mevImageDataT<short>* mask, const mevRigidSettings& settings,
                                          const mevLinearSchedule& schedule, mevTransformAffine& transform,
                                          mevRigidOutcome* outcome)
{
  // Cached metrics keep the test side's samples, so they are dropped when the test build, mask or
  // bin count differs.
  const bool sameTest = test.GetBuildNumber() == m_iTestBuild && mask == m_pTestMask && settings.bins == m_iBins;
  if (!sameTest) {
    m_Levels.clear();
    m_iTestBuild = test.GetBuildNumber();
    m_pTestMask = mask;
    m_iBins = settings.bins;
  }
  const double radius = TypicalRadius(test.GetImage().m_ImageInfo);
  mevRigidOutcome sum;
  // Levels run from firstLevel (clamped to 0) up to the smaller pyramid's level count.
  for (int k = std::max(0, schedule.firstLevel); k < test.GetNumberOfLevels() && k < ref.GetNumberOfLevels(); ++k) {
    // Pads with empty slots so that index k exists.
    while (static_cast<int>(m_Levels.size()) <= k)
      m_Levels.push_back(nullptr);
    std::unique_ptr<mevFastNMI>& metric = m_Levels[static_cast<size_t>(k)];
    // A cached metric keeps its test samples and only receives this level's reference image and
    // range.
    if (metric && !metric->ReplaceRef(&ref.GetLevelImage(k), ref.GetMin(), ref.GetMax()))
      return false;
    const mevImageDataT<short>& testLevel = test.GetLevelImage(k);
    mevFastNMISetup setup;
    for (int a = 0; a < 3; ++a) {
      setup.from[a] = 0.5f;  // off the voxel centres: see mevRigidSettings::Default
      setup.to[a] = static_cast<float>(testLevel.m_ImageInfo.m_iSize[a] - 1);
      setup.step[a] = static_cast<float>(test.GetSamplingStep(k)[a]);
    }
    setup.test = &testLevel;
    setup.ref = &ref.GetLevelImage(k);
    setup.testMask = mask;
    setup.testMin = test.GetMin();
    setup.testMax = test.GetMax();
    setup.refMin = ref.GetMin();
    setup.refMax = ref.GetMax();
    setup.bins = settings.bins;
    // A metric is prepared only once per level and cache. On failure it is reset so that a later
    // call does not reuse it.
    if (!metric) {
      metric = std::make_unique<mevFastNMI>();
      metric->SetNumberOfThreads(1);
      if (!metric->Prepare(setup)) {
        metric.reset();
        return false;
      }
    }
    // Levels below rigidLevels use kind 0; later levels use the schedule's kind.
    const int kind = k < schedule.rigidLevels ? 0 : schedule.kind;
    mevFastAffineObjective objective(*metric, transform, kind, radius);
    const mevRigidLevel& level = settings.levels[k];
    mevLBFGSSettings lbfgs;
    lbfgs.maxIterations = level.steps;
    lbfgs.maxStep = level.stepLength;
    lbfgs.minStep = 1e-3;
    lbfgs.relativeGain = 1e-6;
    // The search starts from the transform as left by the previous level.
    std::vector<double> x = objective.StartVariables();
    const mevLBFGSResult result = mevOptimizerLBFGS::Minimise(
        x, [&](const std::vector<double>& v, std::vector<double>* g) { return objective.Evaluate(v, g); }, lbfgs);
    if (objective.GetInsideCount() <= 0) {
      PrintError("no sample of the reference falls inside the volume\n");
      return false;
    }
    // Writes the result back so that the next level starts from it.
    objective.WriteTo(x, transform);
    // The value comes from the last level run only, with its sign flipped; iterations and
    // evaluations are summed over all levels.
    sum.value = -result.value;
    sum.iterations += result.iterations;
    sum.evaluations += result.evaluations + result.gradientEvaluations;
  }
  // The outcome is optional and is written only when every level succeeds.
  if (outcome)
    *outcome = sum;
  return true;
}
