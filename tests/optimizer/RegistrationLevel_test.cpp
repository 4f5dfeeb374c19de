// A known rigid misalignment of a real volume is recovered by two levels of
// conjugate-gradient ascent on NMI, driven the way the registration driver
// drives them. Skipped, saying why, when ../shared/data is absent.
#include <gtest/gtest.h>

#include <cmath>

#include "base/console.h"
#include "image/mevFileName.h"
#include "metric/mevMetricMIConstraint.h"
#include "modeling/mevImageModelingLinearT.h"
#include "optimizer/mevOptimizerGradientConjugate.h"
#include "transform/mevTransformAffine.h"

namespace {

const std::string kVolume = std::string(RAZOZO_SHARED_DATA) + "/ab_MNI152_T1_2mm.nii.gz";

// Largest distance between the target box corners mapped by two mappings.
float LargestCornerDistance(const mevImageDataT<short>& image, const mevTransformAffine& a, const mevTransformAffine& b)
{
  float largest = 0.0f;
  const int* s = image.m_ImageInfo.m_iSize;
  for (int c = 0; c < 8; ++c) {
    float p[4] = {(c & 1) ? s[0] - 1.0f : 0.0f, (c & 2) ? s[1] - 1.0f : 0.0f, (c & 4) ? s[2] - 1.0f : 0.0f, 0.0f};
    image.ImageToWorld(p);
    float pa[4], pb[4];
    a.TransformWorldToWorld(p, pa);
    b.TransformWorldToWorld(p, pb);
    largest = std::fmax(largest, std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1])
                                           + (pa[2] - pb[2]) * (pa[2] - pb[2])));
  }
  return largest;
}

TEST(RegistrationLevel, RecoversAKnownRigidMisalignment)
{
  if (!FileExists(kVolume))
    GTEST_SKIP() << "shared data file " << kVolume << " is not available";
  g_iVerbose = 0;
  mevImageDataT<short> target, source;
  ASSERT_TRUE(target.OpenImage(kVolume));
  // The source is the target moved by K: source(q) = target(K(q)). The
  // transformation sought maps target points p to q with source(q) =
  // target(p), that is the inverse of K.
  mevTransformAffine K;
  K.m_iDimension = 3;
  const float centre[4] = {0, -18, 18, 0}, angles[4] = {2, -3, 4, 0}, shift[4] = {3, -2, 2.5f, 0};
  K.SetRotationCenter(centre);
  K.SetRotationAngles(angles);
  K.SetTranslation(shift);
  source.NewImage(&target.m_ImageInfo);
  mevImageModelingLinearT<short, float> model;
  model.SetImage(&target);
  ASSERT_TRUE(model.TransformImage(&source, &K));
  mevTransformAffine truth = K;
  ASSERT_TRUE(truth.Invert());

  mevTransformAffine transform;
  transform.m_iDimension = 3;
  transform.SetRotationCenter(centre);
  mevMetricMIConstraint metric;
  mevImageModelingLinearT<short, float> linear;
  metric.SetDimension(3);
  metric.SetImages(&target, &source);
  metric.SetImageModeling(&linear, &linear);
  metric.SetTransform(&transform);
  metric.SetMaskImages(nullptr, nullptr);
  metric.SetGrayLevelRangeType(1, nullptr, nullptr);
  double before = 0;
  metric.SetSamplingSpacing(4, 4, 4, 4);
  metric.GetValue(before);

  mevOptimizerGradientConjugate optimizer;
  mevTransformAffine steps;
  struct Level
  {
    float sampling, length;
  };
  for (const Level& level : {Level{6, 3}, Level{4, 1}}) {
    metric.SetImages(&target, &source);
    metric.SetSamplingSpacing(level.sampling, level.sampling, level.sampling, level.sampling);
    mevTransformBase* stepObject = &steps;
    transform.CloneTo(stepObject);
    const float unit[4] = {1, 1, 1, 1}, scaling[4] = {0.01f, 0.01f, 0.01f, 0.01f};
    transform.SetDifferentialSteps(nullptr, &steps, unit, unit, scaling, 1.0f, level.length);
    for (int i = 0; i < 4; ++i)
      steps.m_fScaling[i] = 0.0f;  // rigid: scaling and skews stay
    for (float& skew : steps.m_fSkew)
      skew = 0.0f;
    optimizer.SetMetric(&metric);
    optimizer.SetTransform(&transform);
    optimizer.SetDifferentialStep(&steps);
    optimizer.SetRegularRate(2.0f);
    optimizer.SetMaxSteps(60);
    optimizer.SetStepLength(level.length);
    optimizer.Run();
  }
  double after = 0;
  metric.GetValue(after);
  EXPECT_GT(after, before);
  // Half a voxel (2 mm voxels) at every corner of the 182x218x182 mm box.
  const float error = LargestCornerDistance(target, transform, truth);
  EXPECT_LT(error, 1.0f);
  RecordProperty("corner_error_mm", std::to_string(error));
  g_iVerbose = 1;
}

}  // namespace
