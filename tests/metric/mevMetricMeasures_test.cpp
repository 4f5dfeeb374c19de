// The correlation, squared-difference, RMS and joint-entropy measures on
// small fixtures, against values worked out in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "MetricFixtures.h"
#include "base/console.h"
#include "metric/mevMetricCC.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricRMS.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

int Pattern(int x, int y, int z)
{
  // Values run from 10 to 59, and a step along any one axis always changes the value, since 7, 13
  // and 5 are not multiples of 50.
  return (x * 7 + y * 13 + z * 5) % 50 + 10;
}

class Measures : public testing::Test
{
protected:
  void SetUp() override
  {
    identity.m_iDimension = 3;
    identity.UpdateMatrix();
    FillImage(test, 9, 8, 7, Pattern);
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  // Each call reconnects the metric with the identity mapping, so the same metric can be reused
  // with another ref image; count keeps the sample count of the latest call.
  double Value(mevMetricBase& metric, mevImageDataT<short>& ref, float sampling = 1.0f)
  {
    ConnectMetric(metric, test, ref, &identity, sampling);
    double value = 0;
    count = metric.GetValue(value);
    return value;
  }
  mevTransformAffine identity;
  mevImageDataT<short> test;
  int count = 0;
};

TEST_F(Measures, CorrelationOfIdenticalNegatedAndConstantImages)
{
  mevMetricCC cc;
  EXPECT_NEAR(Value(cc, test), 1.0, 1e-12);  // just below 1: the 1e-20 guard
  EXPECT_EQ(count, 9 * 8 * 7);
  mevImageDataT<short> negated, constant;
  FillImage(negated, 9, 8, 7, [](int x, int y, int z) { return 100 - 3 * Pattern(x, y, z); });
  // The measure is the squared correlation coefficient (see the formula below), so the negated
  // image also gives 1.
  EXPECT_NEAR(Value(cc, negated), 1.0, 1e-12);
  FillImage(constant, 9, 8, 7, [](int, int, int) { return 42; });
  // A constant ref has no variance, and the result is 0 rather than NaN.
  EXPECT_EQ(Value(cc, constant), 0.0);
}

TEST_F(Measures, CorrelationMatchesTheFormula)
{
  mevImageDataT<short> ref;
  FillImage(ref, 9, 8, 7, [](int x, int y, int z) { return (x * y + z * z) % 17; });
  double n = 0, rt = 0, rr = 0, t = 0, r = 0, tt = 0;
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        const double a = Pattern(x, y, z), b = (x * y + z * z) % 17;
        n += 1, rt += a * b, rr += b * b, t += a, r += b, tt += a * a;
      }
  const double c = rt - r * t / n;
  const double expected = c * c / ((rr - r * r / n) * (tt - t * t / n));
  mevMetricCC cc;
  EXPECT_NEAR(Value(cc, ref), expected, 1e-12 * expected);
  mevMetricCC ssd;
  ssd.SetSquaredDifferenceMode();
  // SSD mode gives minus the sum of squared differences, -(tt - 2rt + rr).
  EXPECT_NEAR(Value(ssd, ref), 2 * rt - rr - tt, 1e-9);
  EXPECT_EQ(Value(ssd, test), 0.0);
  // ComputeStatistics returns the sample count, and for identical images m_dMinusSSD stays 0.
  EXPECT_EQ(ssd.ComputeStatistics(), 9 * 8 * 7);
  EXPECT_EQ(ssd.m_dMinusSSD, 0.0);
}

TEST_F(Measures, RmsOfAConstantOffsetAndWholeVoxelSteps)
{
  mevImageDataT<short> shifted;
  FillImage(shifted, 9, 8, 7, [](int x, int y, int z) { return Pattern(x, y, z) + 6; });
  mevMetricRMS rms;
  EXPECT_NEAR(Value(rms, test), 0.0, 1e-9);
  // A constant offset of 6 gives an RMS of 6, reported negated.
  EXPECT_NEAR(Value(rms, shifted), -6.0, 1e-4);
  EXPECT_EQ(count, 9 * 8 * 7);
  // A step of 2.5 voxels: positions 0, 2, 4, 6, 8 (the integer part of p + 2.5).
  Value(rms, shifted, 2.5f);
  // Along y (8 voxels) and z (7 voxels) the same step lands on 0, 2, 4 and 6, four positions each.
  EXPECT_EQ(count, 5 * 4 * 4);
  // Steps below a voxel still advance one voxel.
  Value(rms, shifted, 0.4f);
  EXPECT_EQ(count, 9 * 8 * 7);
  // Fractional ROI corners start at the next whole voxel.
  rms.SetTestRoi(0.5f, 3.0f, 0, 7, 0, 6, 0, 0);
  double value = 0;
  EXPECT_EQ(rms.GetValue(value), 3 * 8 * 7);
}

TEST_F(Measures, JointEntropyOfIdenticalTwoValuedImagesIsTheirEntropy)
{
  mevImageDataT<short> twoValued;
  // 300 fills 2 of the 8 columns, a quarter of the 256 voxels.
  FillImage(twoValued, 8, 8, 4, [](int x, int, int) { return x < 2 ? 300 : 7; });
  mevMetricJE je;
  ConnectMetric(je, twoValued, twoValued, &identity, 1.0f);
  double value = 0;
  testing::internal::CaptureStdout();
  // SetImages precomputes the gray-level range and prints this success line on stdout.
  je.SetImages(&twoValued, &twoValued);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "success: pre-compute image gray level!\n");
  ASSERT_EQ(je.GetValue(value), 256);
  const double p = 0.25;  // a quarter of the voxels hold 300
  const double entropy = -(p * std::log(p) + (1 - p) * std::log(1 - p));
  EXPECT_NEAR(value, -entropy, 1e-5);  // single precision
  EXPECT_NEAR(je.m_fEntropyTest, entropy, 1e-5);
  EXPECT_EQ(je.m_sTestMin, 7);
  // The range is 7 to 301, with the maximum raised by one as in the MI tests.
  EXPECT_EQ(je.m_sTestMax, 301);
}

TEST_F(Measures, JointEntropyKeepsBinsInsideTheTable)
{
  mevImageDataT<short> wide;
  FillImage(wide, 9, 8, 7, [](int x, int, int) { return x * 100; });
  mevMetricJE je;
  je.m_iNumberOfBins = 4;
  ConnectMetric(je, test, wide, &identity, 1.0f);
  testing::internal::CaptureStdout();
  je.SetImages(&test, &wide);
  // Lowering m_sRefMax after SetImages puts ref values up to 800 above the range; GetValue must
  // still count every voxel and give a finite result.
  je.m_sRefMax = 100;  // a range that the values exceed
  testing::internal::GetCapturedStdout();
  double value = 0;
  EXPECT_EQ(je.GetValue(value), 9 * 8 * 7);
  EXPECT_TRUE(std::isfinite(value));
}

TEST_F(Measures, ThreadsNeverChangeTheValues)
{
  mevImageDataT<short> big, bigRef;
  FillImage(big, 40, 36, 30, [](int x, int y, int z) { return (x * x + 3 * y + z * 7) % 300; });
  FillImage(bigRef, 40, 36, 30, [](int x, int y, int z) { return (x * y + z) % 250; });
  mevTransformAffine moved;
  moved.m_iDimension = 3;
  const float shift[4] = {0.3f, -0.7f, 0.2f, 0};
  moved.SetTranslation(shift);
  auto evaluate = [&](mevMetricBase& metric, int threads) {
    metric.SetNumberOfThreads(threads);
    ConnectMetric(metric, big, bigRef, &moved, 1.0f);
    double value = 0;
    metric.GetValue(value);
    return value;
  };
  mevMetricCC cc1, cc2;
  EXPECT_EQ(evaluate(cc1, 1), evaluate(cc2, 2));
  mevMetricRMS rms1, rms2;
  EXPECT_EQ(evaluate(rms1, 1), evaluate(rms2, 2));
  // The joint-entropy measure prints on stdout while it prepares, so the output is captured and
  // discarded.
  testing::internal::CaptureStdout();
  mevMetricJE je1, je2;
  EXPECT_EQ(evaluate(je1, 1), evaluate(je2, 2));
  testing::internal::GetCapturedStdout();
}

TEST_F(Measures, TypeStringsAndCloning)
{
  mevMetricCC cc;
  cc.SetSquaredDifferenceMode();
  mevMetricBase* copy = nullptr;
  cc.CloneTo(copy);
  std::unique_ptr<mevMetricBase> owned(copy);
  EXPECT_EQ(copy->GetMetricType(), "_CC_");
  // The clone keeps the squared-difference mode.
  EXPECT_FALSE(static_cast<mevMetricCC*>(copy)->IsCorrelationMode());
  mevMetricJE je;
  je.m_iNumberOfBins = 12;
  // Reading the GetPrintString text back with ReadFromStream must restore the bin count.
  std::istringstream in(je.GetPrintString());
  mevMetricJE read;
  ASSERT_TRUE(read.ReadFromStream(in));
  EXPECT_EQ(read.m_iNumberOfBins, 12);
}

}  // namespace
