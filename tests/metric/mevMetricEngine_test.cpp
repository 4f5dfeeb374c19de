// The evaluation engine: cached samples, fast and generic paths, threads and
// the finite-difference derivative.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MetricFixtures.h"
#include "base/console.h"
#include "metric/mevMetricMIConstraint.h"
#include "transform/mevTransformAffine.h"

namespace {

// A transformation class the engine does not recognise: it maps through the
// virtual interface, with the same arithmetic as the affine matrix.
class OpaqueAffine : public mevTransformAffine
{
};

// Likewise a linear model read through the virtual interface.
class OpaqueLinear : public mevImageModelingLinearT<short, float>
{
public:
  Base* CloneTo(Base*& dst) const override
  {
    if (!dst)
      dst = new OpaqueLinear;
    dst->SetImage(m_pImage);
    return dst;
  }
};

// Smooth blobs: a target with a unique optimum, large enough for several
// sample blocks.
int Blobs(int x, int y, int z)
{
  const double a = std::exp(-((x - 14.0) * (x - 14.0) + (y - 20.0) * (y - 20.0) + (z - 16.0) * (z - 16.0)) / 60.0);
  const double b = std::exp(-((x - 30.0) * (x - 30.0) / 40.0 + (y - 12.0) * (y - 12.0) / 90.0 + (z - 22.0) * (z - 22.0) / 50.0));
  return static_cast<int>(2000 * a + 1200 * b + 100);
}

class MetricEngine : public testing::Test
{
protected:
  void SetUp() override
  {
    g_iVerbose = 0;
    FillImage(test, 44, 40, 36, Blobs);
    FillImage(ref, 44, 40, 36, [](int x, int y, int z) { return Blobs(x + 1, y - 2, z); });
    transform.m_iDimension = 3;
    const float angles[4] = {2, -1, 3, 0}, shift[4] = {0.7f, -1.2f, 0.4f, 0}, centre[4] = {22, 20, 18, 0};
    transform.SetRotationAngles(angles);
    transform.SetTranslation(shift);
    transform.SetRotationCenter(centre);
    steps.m_iDimension = 3;
    transform.SetDifferentialSteps(nullptr, &steps, 1.0f, 1.0f, 0.0f, 1.0f);
  }
  void TearDown() override { g_iVerbose = 1; }

  mevImageDataT<short> test, ref;
  mevTransformAffine transform, steps;
};

TEST_F(MetricEngine, FastAndGenericPathsGiveIdenticalValues)
{
  mevMetricMIConstraint fast, generic;
  ConnectMetric(fast, test, ref, &transform, 1.5f);
  OpaqueAffine opaque;
  static_cast<mevTransformAffine&>(opaque) = transform;
  ConnectMetric(generic, test, ref, &opaque, 1.5f);
  OpaqueLinear linear;
  generic.SetImageModeling(&linear, &linear);
  double a = 0, b = 0;
  const int countA = fast.GetValue(a), countB = generic.GetValue(b);
  ASSERT_GT(countA, 8192);  // several blocks
  EXPECT_EQ(countA, countB);
  EXPECT_EQ(a, b);
}

TEST_F(MetricEngine, ThreadCountNeverChangesValueOrDerivative)
{
  double values[2];
  mevTransformAffine derivatives[2];
  for (int run = 0; run < 2; ++run) {
    mevMetricMIConstraint metric;
    metric.SetNumberOfThreads(run == 0 ? 1 : 3);
    mevTransformAffine t = transform;
    ConnectMetric(metric, test, ref, &t, 1.0f);
    derivatives[run].m_iDimension = 3;
    int count = 0;
    ASSERT_TRUE(metric.GetDerivativeAndValue(&derivatives[run], values[run], count, &steps));
  }
  EXPECT_EQ(values[0], values[1]);
  for (int i = 0; i < mevTransformAffine::kNumberOfParameters; ++i)
    EXPECT_EQ(derivatives[0].GetParameterValue(i), derivatives[1].GetParameterValue(i)) << i;
}

TEST_F(MetricEngine, CachedSamplesFollowNewImagesAndSpacing)
{
  mevMetricMIConstraint metric;
  ConnectMetric(metric, test, ref, &transform, 2.0f);
  double before = 0, after = 0, again = 0;
  const int coarse = metric.GetValue(before);
  metric.SetSamplingSpacing(1, 1, 1, 1);
  EXPECT_GT(metric.GetValue(after), coarse);
  // Pixels changed in place, announced by SetImages as the driver does.
  for (int i = 0; i < test.GetNumberOfPixels(); ++i)
    test.SetPixelByIndex(i, static_cast<short>(test.GetPixelByIndex(i) / 2));
  metric.SetImages(&test, &ref);
  metric.GetValue(again);
  EXPECT_NE(again, after);
  mevMetricMIConstraint fresh;
  ConnectMetric(fresh, test, ref, &transform, 1.0f);
  double expected = 0;
  fresh.GetValue(expected);
  EXPECT_EQ(again, expected);
}

TEST_F(MetricEngine, DerivativeSkipsZeroStepsAndPointsUphill)
{
  mevMetricMIConstraint metric;
  mevTransformAffine t;
  t.m_iDimension = 3;
  const float centre[4] = {22, 20, 18, 0};
  t.SetRotationCenter(centre);
  ConnectMetric(metric, test, ref, &t, 2.0f);
  mevTransformAffine onlyX, derivative;
  onlyX.m_iDimension = derivative.m_iDimension = 3;
  onlyX.SetAllParameters(0.0f);
  onlyX.m_fTranslation[0] = 0.5f;
  double value = 0;
  int count = 0;
  ASSERT_TRUE(metric.GetDerivativeAndValue(&derivative, value, count, &onlyX));
  EXPECT_GT(count, 0);
  for (int i = 1; i < mevTransformAffine::kNumberOfParameters; ++i)
    EXPECT_EQ(derivative.GetParameterValue(i), 0.0f) << i;
  // ref(p) = test(p + (1, -2, 0)): the optimum lies at tx = -1, downhill in tx.
  EXPECT_LT(derivative.m_fTranslation[0], 0.0f);
  EXPECT_EQ(t.m_fTranslation[0], 0.0f);  // restored
  EXPECT_FALSE(metric.GetDerivativeAndValue(nullptr, value, count, &onlyX));
}

TEST_F(MetricEngine, MasksAndRoiRestrictTheSamples)
{
  mevMetricMIConstraint metric;
  ConnectMetric(metric, test, ref, nullptr, 1.0f);
  double value = 0;
  const int all = metric.GetValue(value);
  EXPECT_EQ(all, 44 * 40 * 36);
  mevImageDataT<short> half;
  FillImage(half, 44, 40, 36, [](int x, int, int) { return x < 22 ? 1 : 0; });
  metric.SetMaskImages(&half, nullptr);
  EXPECT_EQ(metric.GetValue(value), all / 2);
  metric.SetMaskImages(nullptr, &half);
  EXPECT_EQ(metric.GetValue(value), all / 2);
  mevImageDataT<short> emptyImage;
  metric.SetMaskImages(&emptyImage, nullptr);  // an empty mask is no mask
  EXPECT_EQ(metric.GetValue(value), all);
  testing::internal::CaptureStderr();
  metric.SetTestRoi(9, 0, 0, 39, 0, 35, 0, 0);  // x reversed
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: roi test from should not greater than roi test to, hence swap to and from\n");
  EXPECT_EQ(metric.GetValue(value), 10 * 40 * 36);
}

TEST_F(MetricEngine, SamplingSpacingBelowZeroBecomesOneMillimetre)
{
  mevMetricMIConstraint metric;
  ConnectMetric(metric, test, ref, nullptr, 1.0f);
  metric.SetSamplingSpacing(0, -3, 2, 1);
  EXPECT_EQ(metric.GetSamplingSpacing()[0], 1.0f);
  EXPECT_EQ(metric.GetSamplingSpacing()[1], 1.0f);
  EXPECT_EQ(metric.GetSamplingStep()[2], 2.0f);
}

}  // namespace
