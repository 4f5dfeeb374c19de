/*
 * Tests the mutual-information base class against entropies counted directly from the voxel label
 * pairs. It also checks the gray-level range types, the Parzen footprint in the joint table, the
 * result when nothing is sampled, type strings, the text dump and cloning. The fixture supplies a
 * 3-D identity transformation, so test and ref voxels pair up one to one. Settings such as PDF
 * type, MI type and bin count are public fields set before GetValue, and a later GetValue follows
 * a changed MI type.
 */
#include "metric/mevMetricMIBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "MetricFixtures.h"
#include "base/console.h"
#include "metric/mevMetricMIConstraint.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

// Entropy sums of double tables are compared to 1e-12 relative: the same
// logarithms of the same counts, summed in a different order.
constexpr double kEntropyTolerance = 1e-12;

// MI and NMI of a list of (test, ref) label pairs, by counting.
void CountedMI(const std::vector<std::pair<int, int>>& pairs, double& mi, double& nmi)
{
  // The maps hold only labels that occur, so every cell counted is non-empty and the logarithm
  // never sees zero.
  std::map<int, double> a, b;
  std::map<std::pair<int, int>, double> ab;
  for (const auto& p : pairs) {
    a[p.first] += 1;
    b[p.second] += 1;
    ab[p] += 1;
  }
  const double n = static_cast<double>(pairs.size());
  // The generic lambda takes either map and returns -sum p ln p with p = count / n.
  auto entropy = [n](const auto& counts) {
    double h = 0;
    for (const auto& c : counts)
      h -= c.second / n * std::log(c.second / n);
    return h;
  };
  const double ha = entropy(a), hb = entropy(b), hab = entropy(ab);
  mi = ha + hb - hab;
  // NMI = (H(test) + H(ref)) / H(test, ref) gives 2 for identical images and 1 for independent
  // ones.
  nmi = (ha + hb) / hab;
}

class MIBase : public testing::Test
{
protected:
  void SetUp() override
  {
    identity.m_iDimension = 3;
    identity.UpdateMatrix();
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  mevTransformAffine identity;
};

TEST_F(MIBase, HistogramOfTwoValuedImagesMatchesCounting)
{
  mevImageDataT<short> test, ref;
  // Three test labels, two ref labels, partly dependent.
  FillImage(test, 12, 10, 6, [](int x, int y, int) { return (x < 4) ? 0 : (x < 8 ? 50 : 99); });
  // Label 10 marks voxels where (x + y) % 3 == 0, which ties the ref label loosely to x and so to
  // the test label.
  FillImage(ref, 12, 10, 6, [](int x, int y, int) { return (x + y) % 3 == 0 ? 10 : 200; });
  mevMetricMIBase metric;
  // With the histogram and 8 bins, the three test labels and the two ref labels each land in a bin
  // of their own, so the table matches the counted pairs.
  metric.m_iPDFType = 2;
  metric.m_iNumberOfBins = 8;
  ConnectMetric(metric, test, ref, &identity);
  std::vector<std::pair<int, int>> pairs;
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x)
        pairs.push_back({test.GetPixelByGreyscale(x, y, z), ref.GetPixelByGreyscale(x, y, z)});
  double mi, nmi;
  CountedMI(pairs, mi, nmi);
  double value = 0;
  // 12 x 10 x 6 = 720 voxels, each one sampled.
  EXPECT_EQ(metric.GetValue(value), 720);
  EXPECT_NEAR(value, nmi, kEntropyTolerance * nmi);
  // MI type 1 gives plain MI instead of the default NMI; it is compared with an absolute tolerance
  // because MI can be close to zero.
  metric.m_iMIType = 1;
  metric.GetValue(value);
  EXPECT_NEAR(value, mi, kEntropyTolerance);
  EXPECT_EQ(metric.m_dTotalFrequency, 720.0);
}

TEST_F(MIBase, IdenticalImagesGiveNMITwo)
{
  mevImageDataT<short> image;
  // Identical images make H(a, b) equal to H(a), so NMI = 2H / H = 2.
  FillImage(image, 10, 10, 10, [](int x, int y, int z) { return (x * 7 + y * 3 + z) % 40; });
  mevMetricMIBase metric;
  metric.m_iPDFType = 2;
  ConnectMetric(metric, image, image, &identity);
  double value = 0;
  ASSERT_GT(metric.GetValue(value), 0);
  EXPECT_NEAR(value, 2.0, 1e-12);
}

TEST_F(MIBase, ConstantTestImageHasNoInformation)
{
  mevImageDataT<short> constant, ref;
  FillImage(constant, 8, 8, 8, [](int, int, int) { return 17; });
  FillImage(ref, 8, 8, 8, [](int x, int, int) { return x * 10; });
  mevMetricMIBase metric;
  metric.m_iMIType = 1;
  ConnectMetric(metric, constant, ref, &identity);
  double value = 1;
  // A constant image of 17 gets the one-level range [17, 18], so each of the 64 bins is 1/64 wide.
  ASSERT_GT(metric.GetValue(value), 0);
  EXPECT_EQ(metric.m_sTestMin, 17);
  EXPECT_EQ(metric.m_sTestMax, 18);
  EXPECT_FLOAT_EQ(metric.m_fTestBinWidth, 1.0f / 64.0f);
  // Zero up to the single-precision Parzen weights (~1e-7 each).
  EXPECT_NEAR(value, 0.0, 1e-6);
}

TEST_F(MIBase, ParzenFootprintSpreadsEachSampleOverSixteenCells)
{
  mevImageDataT<short> test, ref;
  // Four voxels hold 0 and four hold 63 in both images, so each joint cell of the footprint is hit
  // by four samples.
  FillImage(test, 2, 2, 2, [](int x, int, int) { return x == 0 ? 0 : 63; });
  FillImage(ref, 2, 2, 2, [](int x, int, int) { return x == 0 ? 0 : 63; });
  mevMetricMIBase metric;  // Parzen window, 64 bins
  ConnectMetric(metric, test, ref, &identity);
  double value = 0;
  ASSERT_EQ(metric.GetValue(value), 8);
  // The table side is 68, four more than the 64 bins, so the cubic footprint of value 63 reaches
  // row 66 and row 67 stays empty.
  const int n = 68;
  double sum = 0;
  for (int k = 0; k < n * n; ++k)
    sum += metric.m_pJointPDF[k];
  // Float weights (single precision) of the B-spline pieces: ~1e-7 a sample.
  EXPECT_NEAR(sum, 8.0, 8 * 1e-6);
  // Value 0 lies in bin 0 at fraction 0: weights 1/6, 2/3, 1/6, 0 at rows 0..3.
  EXPECT_NEAR(metric.m_pJointPDF[0 * n + 0], 4 * (1.0 / 36), 1e-6);
  // The middle weight 2/3 squared is 4/9 per sample, times four samples.
  EXPECT_NEAR(metric.m_pJointPDF[1 * n + 1], 4 * (4.0 / 9), 1e-6);
  // Row 3 carries the fourth weight, which is zero.
  EXPECT_EQ(metric.m_pJointPDF[3 * n + 3], 0.0);
  // Value 63 with range [0, 64]: bin 63, rows 63..66; row n - 1 stays empty.
  EXPECT_NEAR(metric.m_pJointPDF[64 * n + 64], 4 * (4.0 / 9), 1e-6);
  for (int j = 0; j < n; ++j)
    EXPECT_EQ(metric.m_pJointPDF[(n - 1) * n + j], 0.0);
}

TEST_F(MIBase, GrayRangeTypes)
{
  mevImageDataT<short> test, ref;
  FillImage(test, 50, 10, 2, [](int x, int, int) { return x * 10; });   // 0..490
  FillImage(ref, 50, 10, 2, [](int x, int, int) { return 1000 - x; });  // 951..1000
  mevMetricMIBase metric;
  ConnectMetric(metric, test, ref, &identity);
  // The default type uses the image minimum and the maximum plus one: 490 becomes 491 and 1000
  // becomes 1001.
  ASSERT_TRUE(metric.PrecomputeGrayLevelRange());
  EXPECT_EQ(metric.m_sTestMin, 0);
  EXPECT_EQ(metric.m_sTestMax, 491);
  EXPECT_EQ(metric.m_sRefMin, 951);
  EXPECT_EQ(metric.m_sRefMax, 1001);

  metric.SetGrayLevelRangeType(2, nullptr, nullptr);
  // The ROI x range 10 to 20 gives test values 100 to 200, and with type 2 the upper bound is the
  // largest value itself.
  metric.SetTestRoi(10, 20, 0, 9, 0, 1, 0, 0);
  ASSERT_TRUE(metric.PrecomputeGrayLevelRange());
  EXPECT_EQ(metric.m_sTestMin, 100);
  EXPECT_EQ(metric.m_sTestMax, 200);

  // 2 % tails of 1000 pixels: 20 per tail; values x * 10 in 20-pixel groups.
  metric.SetGrayLevelRangeType(3, nullptr, nullptr);
  ASSERT_TRUE(metric.PrecomputeGrayLevelRange());
  // Each x holds 20 pixels, so cutting 20 from each tail leaves 10 and 480. The margin (480 - 10)
  // x 2 / 60 is about 15.67, so the range runs from trunc(-5.67) = -5 to trunc(495.67) = 495.
  const double low = 10, high = 480, margin = (high - low) * 2 / 60;
  EXPECT_EQ(metric.m_sTestMin, static_cast<short>(std::trunc(low - margin)));
  EXPECT_EQ(metric.m_sTestMax, static_cast<short>(std::trunc(high + margin)));

  const short preset[2] = {-5, 600};
  // Type 5 takes the preset arrays as the range and sets m_bGrayRangeSet, so the following
  // SetImages and GetValue keep -5 rather than recompute it.
  ASSERT_TRUE(metric.SetGrayLevelRangeType(5, preset, preset));
  EXPECT_TRUE(metric.m_bGrayRangeSet);
  metric.SetImages(&test, &ref);  // a new level keeps a preset range
  double value;
  metric.GetValue(value);
  EXPECT_EQ(metric.m_sRefMin, -5);
  // Type 5 without a test preset is refused.
  EXPECT_FALSE(metric.SetGrayLevelRangeType(5, nullptr, preset));
  // An unknown type 9 must fail either when it is set or when the range is computed.
  EXPECT_FALSE(metric.SetGrayLevelRangeType(9, nullptr, nullptr) && metric.PrecomputeGrayLevelRange());
}

TEST_F(MIBase, NothingSampledKeepsThePreviousValueWithoutNaN)
{
  mevImageDataT<short> test, ref, emptyMask;
  FillImage(test, 8, 8, 8, [](int x, int, int) { return x; });
  FillImage(ref, 8, 8, 8, [](int x, int, int) { return x; });
  FillImage(emptyMask, 8, 8, 8, [](int, int, int) { return 0; });
  mevMetricMIBase metric;
  ConnectMetric(metric, test, ref, &identity);
  double first = 0;
  ASSERT_GT(metric.GetValue(first), 0);
  // A mask of zeros leaves no samples: GetValue returns 0 and writes the previous result into
  // value rather than a NaN.
  metric.SetMaskImages(nullptr, &emptyMask);
  double value = -1;
  EXPECT_EQ(metric.GetValue(value), 0);
  EXPECT_FALSE(std::isnan(value));
  EXPECT_EQ(value, first);
}

TEST_F(MIBase, MIOfImagesAndTableHelpers)
{
  mevImageDataT<short> a, b;
  FillImage(a, 6, 6, 2, [](int x, int, int) { return x < 3 ? 1 : 5; });
  FillImage(b, 6, 6, 2, [](int x, int, int) { return x < 3 ? 40 : 90; });
  mevMetricMIBase metric;
  metric.m_iPDFType = 2;
  metric.m_iMIType = 1;
  metric.m_iNumberOfBins = 16;
  // Two fully dependent labels, each on half the voxels, give MI = ln 2.
  EXPECT_NEAR(metric.GetMIOfImages(&a, &b, nullptr), std::log(2.0), 1e-6);
  double table[4] = {0, 0, 0, 0};
  metric.m_iNumberOfBins = 2;
  // An all-zero table with total 0 gives 0 instead of a division by zero.
  EXPECT_EQ(metric.GetMIValue(table, 0.0), 0.0);
  table[0] = table[3] = 1;
  // Two equal cells on the diagonal with total 2 give MI = ln 2.
  EXPECT_NEAR(metric.GetMIValue(table, 2.0), std::log(2.0), 1e-12);
  metric.m_iMIType = 2;
  table[3] = 0;
  // A single non-zero cell has zero joint entropy, and NMI is then reported as 0 instead of
  // dividing by it.
  EXPECT_EQ(metric.GetMIValue(table, 1.0), 0.0);  // zero joint entropy gives NMI 0
}

TEST_F(MIBase, TypeStringsAndKinds)
{
  mevMetricMIConstraint constraint;
  // The string joins class tags from base to derived, and m_iMIMode 3 adds the SEMI tag.
  EXPECT_EQ(constraint.GetMetricType(), "_MIBase_MI__MI__CNST_");
  constraint.m_iMIMode = 3;
  EXPECT_EQ(constraint.GetMetricType(), "_MIBase_MI__SEMI_MI__CNST_");
  mevMetricMIBase base;
  EXPECT_EQ(base.GetMetricType(), "_MIBase_MI_");
  // The base accepts the derived constraint as its kind, but the constraint does not accept the
  // base.
  EXPECT_TRUE(base.IsKindOf(&constraint));
  EXPECT_FALSE(constraint.IsKindOf(&base));
  EXPECT_EQ(constraint.m_iPDFType, 1);
  EXPECT_EQ(constraint.m_iMIType, 2);
  EXPECT_EQ(constraint.m_iNumberOfBins, 64);
  EXPECT_EQ(constraint.m_iGrayRangeType, 1);
  // A volume ratio of 1.005 costs no penalty with the default settings.
  EXPECT_EQ(constraint.GetRefVolumePenalty(1.005, 1.0), 0.0);
}

TEST_F(MIBase, DumpReadsBack)
{
  mevMetricMIConstraint written;
  written.m_iDimension = 3;
  written.m_fSamplingSpacing[1] = 2.5f;
  written.m_iNumberOfBins = 32;
  written.m_iPDFType = 2;
  const std::string text = written.GetPrintString();
  // The dump begins with the dimension and then the three sampling spacings, each field after its
  // #name# header line.
  EXPECT_EQ(text.rfind("#dimension#\n3\n#physical sampling interval#\n1.000000\n2.500000\n1.000000\n", 0), 0u);
  EXPECT_NE(text.find("#pdf type# ParzenWindow=1,Histogram=2 \n2\n"), std::string::npos);
  mevMetricMIBase read;
  std::istringstream in(text);
  ASSERT_TRUE(read.ReadFromStream(in));
  EXPECT_EQ(read.m_iNumberOfBins, 32);
  EXPECT_EQ(read.m_iPDFType, 2);
  EXPECT_EQ(read.m_fSamplingSpacing[1], 2.5f);
  // A stream that ends after one spacing makes ReadFromStream fail and print an error on stderr.
  std::istringstream cut("#dimension#\n3\n1\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read.ReadFromStream(cut));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "read mevMetricBase stream error!\n");
}

TEST_F(MIBase, CloneCopiesSettingsAndGivesOwnModels)
{
  mevImageDataT<short> image;
  FillImage(image, 6, 6, 6, [](int x, int, int) { return x; });
  mevMetricMIConstraint metric;
  ConnectMetric(metric, image, image, &identity);
  metric.m_iNumberOfBins = 20;
  metric.SetRefVolumeTolerance(0.5f);
  mevMetricBase* copy = nullptr;
  metric.CloneTo(copy);
  std::unique_ptr<mevMetricBase> owned(copy);
  auto* clone = dynamic_cast<mevMetricMIConstraint*>(copy);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->m_iNumberOfBins, 20);
  EXPECT_EQ(clone->GetRefVolumeTolerance(), 0.5f);
  // The clone has a ref model object of its own, which still refers to the same image.
  EXPECT_NE(clone->GetModelingRef(), metric.GetModelingRef());
  EXPECT_EQ(clone->GetModelingRef()->GetImage(), &image);
}

}  // namespace
