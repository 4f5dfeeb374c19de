/*
 * Checks the phase metric and the cross-correlation metric's feature intensity on a 28x24x16 blob
 * image. The phase metric's value combines three weighted terms: intensity correlation, phase
 * correlation and an orientation cosine. SetWeights selects or mixes these terms, and an equal mix
 * gives one third to each. The test image's phase is computed on the first GetValue and kept in
 * m_ImagePhaseTest until SetImages clears it. Each fixture's VerbosityGuard keeps console output
 * off for the test's lifetime.
 */
#include "metric/mevMetricPhase.h"

#include <gtest/gtest.h>

#include <cmath>

#include "MetricFixtures.h"
#include "base/console.h"
#include "metric/mevMetricCC.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

int Blobs(int x, int y, int z)
{
  // A 3-D blob plus a ridge that does not vary with z, on an offset of 50. At (10,9,8) this gives
  // 800 + 400·exp(-125/30) ≈ 6.2, plus 50, so 856.
  return static_cast<int>(800 * std::exp(-((x - 10.0) * (x - 10.0) + (y - 9.0) * (y - 9.0) + (z - 8.0) * (z - 8.0)) / 20.0)
                          + 400 * std::exp(-((x - 20.0) * (x - 20.0) + (y - 14.0) * (y - 14.0)) / 30.0) + 50);
}

class PhaseMetric : public testing::Test
{
protected:
  void SetUp() override
  {
    identity.m_iDimension = 3;
    // The matrix is built once the dimension is set, so the transform is a usable 3-D identity.
    identity.UpdateMatrix();
    FillImage(image, 28, 24, 16, Blobs);
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  mevTransformAffine identity;
  mevImageDataT<short> image;
};

TEST_F(PhaseMetric, IdenticalImagesGiveOneThirdPerTerm)
{
  mevMetricPhase metric;
  metric.SetPhaseScale(2.0f);
  ConnectMetric(metric, image, image, &identity, 2.0f);
  double value = 0;
  const int n = metric.GetValue(value);
  ASSERT_GT(n, 0);
  // Intensity and phase correlations are 1; the orientation cosine is 1 for
  // every sample whose Riesz vector is not zero, which is almost all.
  EXPECT_GT(value, 1.0 / 3 + 1.0 / 3 + 0.9 / 3);
  EXPECT_LE(value, 1.0 + 1e-6);
  metric.SetWeights(0, 0, 1);
  double orientation = 0;
  metric.GetValue(orientation);
  // With weights (0,0,1) the value is the orientation term alone, so the default mix must equal
  // both correlations of 1 plus that term, each taken at one third.
  EXPECT_NEAR(value, 2.0 / 3 + orientation / 3, 1e-6);
}

TEST_F(PhaseMetric, IntensityWeightAloneIsTheCorrelationCoefficient)
{
  mevImageDataT<short> other;
  FillImage(other, 28, 24, 16, [](int x, int y, int z) { return (x * 3 + y * y + z) % 90; });
  mevMetricPhase metric;
  metric.SetPhaseScale(2.0f);
  metric.SetWeights(1, 0, 0);
  ConnectMetric(metric, image, other, &identity, 1.0f);
  double value = 0;
  ASSERT_GT(metric.GetValue(value), 0);
  double n = 0, tr = 0, tt = 0, rr = 0, t = 0, r = 0;
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 28; ++x) {
        const double a = Blobs(x, y, z), b = (x * 3 + y * y + z) % 90;
        n += 1, tr += a * b, tt += a * a, rr += b * b, t += a, r += b;
      }
  const double expected = (tr - t * r / n) / std::sqrt((tt - t * t / n) * (rr - r * r / n));
  EXPECT_NEAR(value, expected, 1e-9);
}

TEST_F(PhaseMetric, RecomputesTheTestPhaseForNewImages)
{
  mevMetricPhase metric;
  metric.SetPhaseScale(2.0f);
  ConnectMetric(metric, image, image, &identity, 2.0f);
  double first = 0, second = 0;
  metric.GetValue(first);
  EXPECT_FALSE(metric.m_ImagePhaseTest.IsEmpty());
  metric.SetImages(&image, &image);
  // SetImages empties the cached phase, and the next GetValue rebuilds it to the identical value.
  EXPECT_TRUE(metric.m_ImagePhaseTest.IsEmpty());
  metric.GetValue(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(metric.GetMetricType(), "_PHASE_");
}

TEST_F(PhaseMetric, CorrelationOfFeatureImages)
{
  mevMetricCC cc;
  ConnectMetric(cc, image, image, &identity, 2.0f);
  // Swaps the test image for the feature image. Its values are phases in milliradians, so a
  // maximum above 1000 means more than one radian.
  ASSERT_TRUE(cc.SetFeatureIntensity(true, 2.0f));
  EXPECT_EQ(cc.GetImageTest(), &cc.m_ImageFeatureTest);
  EXPECT_GT(cc.m_ImageFeatureTest.GetPixelMax(), 1000);  // radians x 1000
  double value = 0;
  ASSERT_GT(cc.GetValue(value), 0);
  EXPECT_NEAR(value, 1.0, 1e-9);
}

}  // namespace
