// The evaluation engine: cached samples, fast and generic paths, threads and
// the finite-difference derivative.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "MetricFixtures.h"
#include "base/console.h"
#include "metric/mevMetricCC.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricMIConstraint.h"
#include "metric/mevMetricRMS.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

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
  // CloneTo reuses dst when one is given and allocates an OpaqueLinear only when dst is null;
  // either way it copies the image pointer across and returns dst.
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
  // Two Gaussian blobs of peak 2000 and 1200 on a floor of 100, the second stretched along y, so
  // the values stay far inside the short range.
  const double a = std::exp(-((x - 14.0) * (x - 14.0) + (y - 20.0) * (y - 20.0) + (z - 16.0) * (z - 16.0)) / 60.0);
  const double b = std::exp(-((x - 30.0) * (x - 30.0) / 40.0 + (y - 12.0) * (y - 12.0) / 90.0 + (z - 22.0) * (z - 22.0) / 50.0));
  return static_cast<int>(2000 * a + 1200 * b + 100);
}

class MetricEngine : public testing::Test
{
protected:
  void SetUp() override
  {
    FillImage(test, 44, 40, 36, Blobs);
    // The reference reads the same blobs shifted by +1 in x and -2 in y, the offset the derivative
    // test later depends on.
    FillImage(ref, 44, 40, 36, [](int x, int y, int z) { return Blobs(x + 1, y - 2, z); });
    transform.m_iDimension = 3;
    const float angles[4] = {2, -1, 3, 0}, shift[4] = {0.7f, -1.2f, 0.4f, 0}, centre[4] = {22, 20, 18, 0};
    transform.SetRotationAngles(angles);
    transform.SetTranslation(shift);
    transform.SetRotationCenter(centre);
    steps.m_iDimension = 3;
    // steps is filled here and passed to GetDerivativeAndValue by the derivative tests as the
    // per-parameter finite-difference steps.
    transform.SetDifferentialSteps(nullptr, &steps, 1.0f, 1.0f, 0.0f, 1.0f);
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output

  mevImageDataT<short> test, ref;
  mevTransformAffine transform, steps;
};

// Every branch of the sample loop (no transformation, the affine class or
// an unknown one; with and without a ref mask; 2-D and 3-D) against the
// fully generic loop (an unknown model and an unknown transformation of the
// same arithmetic): the same samples and bitwise the same values.
TEST_F(MetricEngine, EveryFastPathMatchesTheGenericPath)
{
  enum class Mapping { Identity, Affine, Generic };
  struct Case
  {
    const char* name;
    int dimension;
    bool mask;
    Mapping mapping;
  };
  const Case cases[] = {
      {"3-D identity", 3, false, Mapping::Identity},  {"3-D identity mask", 3, true, Mapping::Identity},
      {"3-D affine", 3, false, Mapping::Affine},      {"3-D affine mask", 3, true, Mapping::Affine},
      {"3-D generic", 3, false, Mapping::Generic},    {"3-D generic mask", 3, true, Mapping::Generic},
      {"2-D identity", 2, false, Mapping::Identity},  {"2-D identity mask", 2, true, Mapping::Identity},
      {"2-D affine", 2, false, Mapping::Affine},      {"2-D affine mask", 2, true, Mapping::Affine},
      {"2-D generic", 2, false, Mapping::Generic},    {"2-D generic mask", 2, true, Mapping::Generic},
  };
  mevImageDataT<short> flatTest, flatRef, mask3, mask2;
  // The 2-D images are single slices of 120 x 110 that read the blobs at half resolution, so
  // neighbouring pixels often repeat a value.
  FillImage(flatTest, 120, 110, 1, [](int x, int y, int) { return Blobs(x / 2, y / 2, 16); });
  FillImage(flatRef, 120, 110, 1, [](int x, int y, int) { return Blobs(x / 2 + 1, y / 2 - 1, 16); });
  FillImage(mask3, 44, 40, 36, [](int x, int y, int z) { return x > 6 && y < 33 && z > 3 ? 1 : 0; });
  FillImage(mask2, 120, 110, 1, [](int x, int y, int) { return x > 10 && y < 95 ? 1 : 0; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mevImageDataT<short>& t = c.dimension == 3 ? test : flatTest;
    mevImageDataT<short>& r = c.dimension == 3 ? ref : flatRef;
    mevImageDataT<short>* refMask = c.mask ? (c.dimension == 3 ? &mask3 : &mask2) : nullptr;
    mevTransformAffine affine;
    affine.m_iDimension = c.dimension;
    if (c.mapping != Mapping::Identity) {
      // In 2-D only the third angle and the x and y shift and centre are non-zero, so the mapping
      // keeps points within the slice.
      const float angles[4] = {c.dimension == 3 ? 2.0f : 0.0f, c.dimension == 3 ? -1.0f : 0.0f, 3, 0};
      const float shift[4] = {0.7f, -1.2f, c.dimension == 3 ? 0.4f : 0.0f, 0};
      const float centre[4] = {22, 20, c.dimension == 3 ? 18.0f : 0.0f, 0};
      affine.SetRotationAngles(angles);
      affine.SetTranslation(shift);
      affine.SetRotationCenter(centre);
    }
    OpaqueAffine opaque;
    // Only the affine base part is assigned, so opaque applies the same parameters while keeping
    // its own dynamic type.
    static_cast<mevTransformAffine&>(opaque) = affine;
    OpaqueLinear opaqueModel;
    mevTransformBase* mapping =
        c.mapping == Mapping::Identity ? nullptr : (c.mapping == Mapping::Affine ? &affine : &opaque);
    mevMetricMIConstraint fast, generic;
    const float sampling = c.dimension == 3 ? 1.5f : 1.0f;
    ConnectMetric(fast, t, r, mapping, sampling);
    fast.SetMaskImages(nullptr, refMask);
    ConnectMetric(generic, t, r, &opaque, sampling);
    // The generic metric gets the opaque model for both images, so its loop uses the virtual
    // interface for both the model and the mapping.
    generic.SetImageModeling(&opaqueModel, &opaqueModel);
    generic.SetMaskImages(nullptr, refMask);
    double a = 0, b = 0;
    const int countA = fast.GetValue(a), countB = generic.GetValue(b);
    EXPECT_GT(countA, 8192);  // several blocks
    EXPECT_EQ(countA, countB);
    // Bitwise equality: each fast branch must produce exactly the numbers the virtual calls
    // produce.
    EXPECT_EQ(a, b);
  }
}

TEST_F(MetricEngine, ThreadCountNeverChangesValueOrDerivative)
{
  double values[2];
  mevTransformAffine derivatives[2];
  for (int run = 0; run < 2; ++run) {
    mevMetricMIConstraint metric;
    metric.SetNumberOfThreads(run == 0 ? 1 : 3);
    // Each run works on its own copy of the transformation, so nothing the first run changes can
    // reach the second.
    mevTransformAffine t = transform;
    ConnectMetric(metric, test, ref, &t, 1.0f);
    derivatives[run].m_iDimension = 3;
    int count = 0;
    // steps supplies the step of each parameter; derivatives[run] receives the result.
    ASSERT_TRUE(metric.GetDerivativeAndValue(&derivatives[run], values[run], count, &steps));
  }
  EXPECT_EQ(values[0], values[1]);
  // Every parameter of the derivative must match exactly, not only the value.
  for (int i = 0; i < mevTransformAffine::kNumberOfParameters; ++i)
    EXPECT_EQ(derivatives[0].GetParameterValue(i), derivatives[1].GetParameterValue(i)) << i;
}

// More blocks than are kept in flight at once: every block is counted once,
// the squared differences add up to the direct sum, and the thread count
// changes nothing, for every measure built on the block skeleton.
TEST_F(MetricEngine, ManyBlocksAreEachCountedOnceWhateverTheThreads)
{
  mevImageDataT<short> big, bigRef;
  FillImage(big, 88, 80, 40, [](int x, int y, int z) { return Blobs(x / 2, y / 2, z); });
  FillImage(bigRef, 88, 80, 40, [](int x, int y, int z) { return Blobs(x / 2 + 1, y / 2, z); });
  const long long voxels = big.GetNumberOfPixels();
  // 88 x 80 x 40 = 281 600 voxels, above 16 x 8192 = 131 072, so the samples run over many blocks.
  ASSERT_GT(voxels, 16 * 8192);
  double squares = 0.0;
  for (long long i = 0; i < voxels; ++i) {
    // Direct sum of squared voxel differences over the whole image, the reference for the SSD and
    // RMS expectations.
    const double d = big.GetPixelByIndex(static_cast<int>(i)) - bigRef.GetPixelByIndex(static_cast<int>(i));
    squares += d * d;
  }
  struct Case
  {
    const char* name;
    std::function<mevMetricBase*()> make;
    double expected;  // 0: not checked
  };
  const Case cases[] = {
      {"MI", [] { return new mevMetricMIConstraint; }, 0.0},
      {"histogram MI",
       [] {
         auto* mi = new mevMetricMIConstraint;
         // PDF type 2 selects the histogram in place of the default Parzen window.
         mi->m_iPDFType = 2;
         return mi;
       },
       0.0},
      {"JE", [] { return new mevMetricJE; }, 0.0},
      {"SSD",
       [] {
         auto* cc = new mevMetricCC;
         cc->SetSquaredDifferenceMode();
         return cc;
       },
       -squares},
      {"RMS", [] { return new mevMetricRMS; }, -std::sqrt(squares / static_cast<double>(voxels))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double values[2];
    for (int run = 0; run < 2; ++run) {
      std::unique_ptr<mevMetricBase> metric(c.make());
      metric->SetNumberOfThreads(run == 0 ? 1 : 3);
      // Without a transformation each voxel maps onto itself, so every voxel is sampled, as the
      // count check requires.
      ConnectMetric(*metric, big, bigRef, nullptr, 1.0f);
      EXPECT_EQ(metric->GetValue(values[run]), voxels);
    }
    EXPECT_EQ(values[0], values[1]);
    if (c.expected != 0.0) {
      // The relative 1e-12 allows for rounding between the block totals and the single running sum
      // above.
      EXPECT_NEAR(values[0], c.expected, std::fabs(c.expected) * 1e-12);
    }
  }
}

TEST_F(MetricEngine, CachedSamplesFollowNewImagesAndSpacing)
{
  mevMetricMIConstraint metric;
  ConnectMetric(metric, test, ref, &transform, 2.0f);
  double before = 0, after = 0, again = 0;
  // Spacing 2.0 samples fewer points than 1 mm, so the count can only rise if SetSamplingSpacing
  // made the cached samples be rebuilt.
  const int coarse = metric.GetValue(before);
  metric.SetSamplingSpacing(1, 1, 1, 1);
  EXPECT_GT(metric.GetValue(after), coarse);
  // Pixels changed in place, announced by SetImages as the driver does.
  for (int i = 0; i < test.GetNumberOfPixels(); ++i)
    test.SetPixelByIndex(i, static_cast<short>(test.GetPixelByIndex(i) / 2));
  // The image pointers are unchanged, yet SetImages must still drop the cached samples: the new
  // value has to differ and match a fresh metric built on the halved image.
  metric.SetImages(&test, &ref);
  metric.GetValue(again);
  EXPECT_NE(again, after);
  mevMetricMIConstraint fresh;
  ConnectMetric(fresh, test, ref, &transform, 1.0f);
  double expected = 0;
  fresh.GetValue(expected);
  // fresh uses spacing 1.0, the same as metric after SetSamplingSpacing(1, 1, 1, 1).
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
  // All steps are zero except the x translation, so only that parameter gets a derivative and the
  // others must come back exactly zero.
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
  // A null output transformation makes GetDerivativeAndValue return false.
  EXPECT_FALSE(metric.GetDerivativeAndValue(nullptr, value, count, &onlyX));
}

TEST_F(MetricEngine, MasksAndRoiRestrictTheSamples)
{
  mevMetricMIConstraint metric;
  ConnectMetric(metric, test, ref, nullptr, 1.0f);
  double value = 0;
  const int all = metric.GetValue(value);
  // With no transformation and spacing 1, each of the 44 x 40 x 36 = 63 360 voxels is sampled.
  EXPECT_EQ(all, 44 * 40 * 36);
  mevImageDataT<short> half;
  FillImage(half, 44, 40, 36, [](int x, int, int) { return x < 22 ? 1 : 0; });
  metric.SetMaskImages(&half, nullptr);
  // The mask keeps x < 22, exactly half of the 44 columns, whether it is applied to the test image
  // or to the ref image.
  EXPECT_EQ(metric.GetValue(value), all / 2);
  metric.SetMaskImages(nullptr, &half);
  EXPECT_EQ(metric.GetValue(value), all / 2);
  mevImageDataT<short> emptyImage;
  metric.SetMaskImages(&emptyImage, nullptr);  // an empty mask is no mask
  EXPECT_EQ(metric.GetValue(value), all);
  testing::internal::CaptureStderr();
  // The x limits 9 and 0 are swapped with a warning, leaving x from 0 to 9: ten columns over the
  // full y and z ranges.
  metric.SetTestRoi(9, 0, 0, 39, 0, 35, 0, 0);  // x reversed
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: roi test from should not greater than roi test to, hence swap to and from\n");
  EXPECT_EQ(metric.GetValue(value), 10 * 40 * 36);
}

TEST_F(MetricEngine, SamplingSpacingBelowZeroBecomesOneMillimetre)
{
  mevMetricMIConstraint metric;
  ConnectMetric(metric, test, ref, nullptr, 1.0f);
  // A zero or negative spacing becomes 1 mm, while the positive spacing 2 is kept and gives a
  // sampling step of 2.0 on these images.
  metric.SetSamplingSpacing(0, -3, 2, 1);
  EXPECT_EQ(metric.GetSamplingSpacing()[0], 1.0f);
  EXPECT_EQ(metric.GetSamplingSpacing()[1], 1.0f);
  EXPECT_EQ(metric.GetSamplingStep()[2], 2.0f);
}

}  // namespace
