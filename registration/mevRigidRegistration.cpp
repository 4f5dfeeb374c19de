#include "registration/mevRigidRegistration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/console.h"
#include "optimizer/mevFastAffineObjective.h"
#include "optimizer/mevOptimizerLBFGS.h"
#include "transform/mevTransformAffine.h"

namespace {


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

// The sampled region of a level's test grid (in its voxels): from half a
// voxel in (see mevRigidSettings::Default) to the last voxel, kept off each
// face by the smoothing's reach plus how far the current transformation
// carries the face's centre along that axis, in whole voxels, so that
// volumes moved alike share the samples. Near a face the smoothed level
// images hold repeated edge voxels and a moved volume holds what the
// reference never saw (the head cut by the first and last slices, or
// nothing): samples there pull every result of a moved volume one way along
// the axis where the head touches the faces (the slices). The region is
// left whole along an axis where too few samples would remain.
void SampledRegion(const mevImageDataT<short>& level, const mevRigidLevel& settings,
                   const mevTransformAffine& transform, float from[3], float to[3])
{
  const mevImageInfo& info = level.m_ImageInfo;
  for (int a = 0; a < 3; ++a) {
    from[a] = 0.5f;
    to[a] = static_cast<float>(info.m_iSize[a] - 1);
    double carried = 0.0;
    for (const float side : {0.0f, to[a]}) {
      float p[4] = {0.5f * (info.m_iSize[0] - 1), 0.5f * (info.m_iSize[1] - 1), 0.5f * (info.m_iSize[2] - 1), 0.0f};
      p[a] = side;
      info.ImageToWorld(p);
      float q[4];
      transform.TransformWorldToWorld(p, q);
      double along = 0.0;
      for (int c = 0; c < 3; ++c)
        along += static_cast<double>(info.m_fWorldToImageMatrix[a][c]) * (q[c] - p[c]);
      carried = std::max(carried, std::fabs(along));
    }
    const double voxel = std::fabs(info.m_fSpacing[a]);
    const float margin =
        static_cast<float>(mevRigidSettings::kFaceMargin * settings.smoothing / voxel + std::round(carried));
    if (to[a] - from[a] > 2.0f * margin + 2.0f) {
      from[a] += margin;
      to[a] -= margin;
    }
  }
}

}  // namespace

void mevRigidRegistration::Matrix(const mevRigidParameters& p, const double centre[3], double matrix[16])
{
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
  const bool sameTest = test.GetBuildNumber() == m_iTestBuild && mask == m_pTestMask && settings.bins == m_iBins;
  if (!sameTest) {
    m_Levels.clear();
    m_Regions.clear();
    m_iTestBuild = test.GetBuildNumber();
    m_pTestMask = mask;
    m_iBins = settings.bins;
  }
  const double radius = TypicalRadius(test.GetImage().m_ImageInfo);
  mevRigidOutcome sum;
  for (int k = std::max(0, schedule.firstLevel); k < test.GetNumberOfLevels() && k < ref.GetNumberOfLevels(); ++k) {
    while (static_cast<int>(m_Levels.size()) <= k) {
      m_Levels.push_back(nullptr);
      m_Regions.emplace_back();
    }
    std::unique_ptr<mevFastNMI>& metric = m_Levels[static_cast<size_t>(k)];
    const mevImageDataT<short>& testLevel = test.GetLevelImage(k);
    mevFastNMISetup setup;
    SampledRegion(testLevel, settings.levels[k], transform, setup.from, setup.to);
    for (int a = 0; a < 3; ++a)
      setup.step[a] = static_cast<float>(test.GetSamplingStep(k)[a]);
    std::array<float, 6>& region = m_Regions[static_cast<size_t>(k)];
    const std::array<float, 6> wanted = {setup.from[0], setup.from[1], setup.from[2],
                                         setup.to[0],   setup.to[1],   setup.to[2]};
    if (region != wanted)
      metric.reset();
    region = wanted;
    if (metric && !metric->ReplaceRef(&ref.GetLevelImage(k), ref.GetMin(), ref.GetMax()))
      return false;
    setup.test = &testLevel;
    setup.ref = &ref.GetLevelImage(k);
    setup.testMask = mask;
    setup.testMin = test.GetMin();
    setup.testMax = test.GetMax();
    setup.refMin = ref.GetMin();
    setup.refMax = ref.GetMax();
    setup.bins = settings.bins;
    if (!metric) {
      metric = std::make_unique<mevFastNMI>();
      metric->SetNumberOfThreads(1);
      if (!metric->Prepare(setup)) {
        metric.reset();
        return false;
      }
    }
    const int kind = k < schedule.rigidLevels ? 0 : schedule.kind;
    mevFastAffineObjective objective(*metric, transform, kind, radius);
    const mevRigidLevel& level = settings.levels[k];
    mevLBFGSSettings lbfgs;
    lbfgs.maxIterations = level.steps;
    lbfgs.maxStep = level.stepLength;
    lbfgs.minStep = 1e-3;
    lbfgs.relativeGain = 1e-6;
    std::vector<double> x = objective.StartVariables();
    const mevLBFGSResult result = mevOptimizerLBFGS::Minimise(
        x, [&](const std::vector<double>& v, std::vector<double>* g) { return objective.Evaluate(v, g); }, lbfgs);
    if (objective.GetInsideCount() <= 0) {
      PrintError("no sample of the reference falls inside the volume\n");
      return false;
    }
    objective.WriteTo(x, transform);
    sum.value = -result.value;
    sum.iterations += result.iterations;
    sum.evaluations += result.evaluations + result.gradientEvaluations;
  }
  if (outcome)
    *outcome = sum;
  return true;
}
