// The matrix MI metric's analytic derivative against finite differences of
// its own value, and the multiple-image metric's weighting and rebuilding.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "MetricFixtures.h"
#include "base/console.h"
#include "metric/mevMetricMIMatrix.h"
#include "metric/mevMetricMIMultiImage.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformMatrix.h"
#include "VerbosityGuard.h"

namespace {

// Offsets of the first translation parameter and the first rotation parameter; the tests address
// each triple as group + 0, 1, 2.
constexpr int kTranslationIndex = 0, kRotationIndex = 4;

// Two smooth blobs on a ramp; `invert` gives the other "modality".
int Phantom(int x, int y, int z, bool invert)
{
  const double a = std::exp(-((x - 13.0) * (x - 13.0) + (y - 17.0) * (y - 17.0) + (z - 15.0) * (z - 15.0)) / 40.0);
  const double b = std::exp(-((x - 20.0) * (x - 20.0) + (y - 11.0) * (y - 11.0) + (z - 17.0) * (z - 17.0)) / 25.0);
  const double v = 300.0 + 10.0 * x + 1500.0 * a + 900.0 * b;
  // Inverting maps v to 3000 - v, a strictly decreasing relation, so the two "modalities" are
  // fully dependent but anticorrelated. At blob a's centre (13,17,15), a is 1 and b is exp(-89/25)
  // ≈ 0.028, so v ≈ 300 + 130 + 1500 + 25.6, which truncates to 1955, and the inverted value
  // truncates to 1044.
  return static_cast<int>(invert ? 3000.0 - v : v);
}

// Builds a pose a few degrees and about a millimetre off the identity, rotating about the image's
// centre voxel. For 32 voxels that centre is (32-1)*0.5 = 15.5 along each axis.
mevTransformAffine RigidNear(const mevImageDataT<short>& image)
{
  mevTransformAffine t;
  t.m_iDimension = image.GetDimension();
  float centre[4] = {(image.m_ImageInfo.m_iSize[0] - 1) * 0.5f, (image.m_ImageInfo.m_iSize[1] - 1) * 0.5f,
                     (image.m_ImageInfo.m_iSize[2] - 1) * 0.5f, 0};
  // Converts the centre in place from voxel indices to world coordinates before it is set as the
  // rotation centre.
  image.ImageToWorld(centre);
  const float angles[4] = {2.0f, -1.5f, 3.0f, 0}, shift[4] = {1.2f, -0.8f, 0.9f, 0};
  t.SetRotationCenter(centre);
  t.SetRotationAngles(angles);
  t.SetTranslation(shift);
  return t;
}

// Returns a transform used as a vector of step sizes: every parameter is zero except the three
// translations (millimetres) and the three rotations (degrees).
mevTransformAffine RigidSteps(float degrees, float millimetres)
{
  mevTransformAffine steps;
  steps.SetAllParameters(0.0f);
  for (int d = 0; d < 3; ++d) {
    steps.SetParameterValue(kTranslationIndex + d, millimetres);
    steps.SetParameterValue(kRotationIndex + d, degrees);
  }
  return steps;
}

// Analytic and finite-difference rigid gradients: the cosine of their angle.
double GradientAgreement(mevMetricBase& metric, mevTransformAffine& transform, const mevTransformAffine& steps)
{
  // The results are written into copies, so the caller's transform stays at the evaluation pose
  // for both computations.
  mevTransformAffine analytic = transform, difference = transform;
  double value = 0.0;
  int count = 0;
  EXPECT_TRUE(metric.GetDerivativeAndValue(&analytic, value, count, &steps));
  EXPECT_GT(count, 0);
  EXPECT_TRUE(difference.ComputeGradientByDifference(&metric, &steps));
  // Takes the cosine over the six rigid entries only, so the two gradients' scales need not match.
  // For a = (1,0) and d = (2,0.1) it gives 2/sqrt(4.01) ≈ 0.9988.
  double dot = 0.0, na = 0.0, nd = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int group : {kTranslationIndex, kRotationIndex}) {
      const double a = analytic.GetParameterValue(group + i), d = difference.GetParameterValue(group + i);
      dot += a * d;
      na += a * a;
      nd += d * d;
    }
  // A zero difference gradient would make the cosine 0/0.
  EXPECT_GT(nd, 0.0);
  return dot / std::sqrt(na * nd);
}

class MatrixMetric : public testing::Test
{
protected:
  void SetUp() override
  {
    FillImage(test, 32, 32, 32, [](int x, int y, int z) { return Phantom(x, y, z, false); });
    FillImage(ref, 32, 32, 32, [](int x, int y, int z) { return Phantom(x, y, z, true); });
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  mevImageDataT<short> test, ref;
};

TEST_F(MatrixMetric, AnalyticRigidDerivativeFollowsTheFiniteDifferences)
{
  // Types 1 and 2 are MI and NMI, as the trace labels say. Each pass works on fresh clones of the
  // fixture images.
  for (int type : {1, 2}) {
    SCOPED_TRACE(type == 1 ? "MI" : "NMI");
    mevImageDataT<short> t, r;
    t.CloneFrom(&test);
    r.CloneFrom(&ref);
    mevTransformAffine transform = RigidNear(t);
    mevMetricMIMatrix metric;
    metric.m_iMIType = type;
    metric.m_iNumberOfBins = 32;
    ConnectMetric(metric, t, r, &transform, 2.0f);
    // A cosine above 0.95 means the two gradients lie within about 18 degrees of each other.
    EXPECT_GT(GradientAgreement(metric, transform, RigidSteps(0.5f, 0.5f)), 0.95);
  }
}

TEST(MatrixMetricOnRealVolumes, AnalyticDerivativeFollowsTheFiniteDifferences)
{
  const std::string t1 = std::string(RAZOZO_SHARED_DATA) + "/spm12_avg152T1.nii.gz";
  const std::string t2 = std::string(RAZOZO_SHARED_DATA) + "/spm12_avg152T2.nii.gz";
  struct stat info;
  // Skips rather than fails when either shared volume is absent.
  if (stat(t1.c_str(), &info) != 0 || stat(t2.c_str(), &info) != 0)
    GTEST_SKIP() << "shared data files " << t1 << " and " << t2 << " are not available";
  const VerbosityGuard quiet(0);
  mevImageDataT<short> test, ref;
  ASSERT_TRUE(test.OpenImage(t1));
  ASSERT_TRUE(ref.OpenImage(t2));
  mevTransformAffine transform = RigidNear(test);
  mevMetricMIMatrix metric;
  ConnectMetric(metric, test, ref, &transform, 4.0f);
  EXPECT_GT(GradientAgreement(metric, transform, RigidSteps(0.5f, 0.5f)), 0.95);
}

// The reference is the same plane shifted by one voxel along x. The derivative's 3x4 matrix is
// read as row * 4 + column, so column 2 is z and column 3 is the translation.
TEST_F(MatrixMetric, MatrixDerivativeOfAPlanarPairHasNoZColumn)
{
  mevImageDataT<short> t, r;
  FillImage(t, 40, 40, 1, [](int x, int y, int) { return Phantom(x, y, 15, false); });
  FillImage(r, 40, 40, 1, [](int x, int y, int) { return Phantom(x + 1, y, 15, true); });
  mevTransformMatrix transform;
  transform.m_iDimension = 2;
  mevMetricMIMatrix metric;
  ConnectMetric(metric, t, r, &transform);
  mevTransformMatrix derivative;
  double value = 0.0;
  int count = 0;
  ASSERT_TRUE(metric.GetDerivativeAndValue(&derivative, value, count, nullptr));
  // 40 * 40 = 1600: no spacing is passed, and every pixel of the single plane is counted.
  EXPECT_EQ(count, 40 * 40);
  double inPlane = 0.0;
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(derivative.GetParameterValue(row * 4 + 2), 0.0f) << "row " << row;
    inPlane += std::fabs(derivative.GetParameterValue(row * 4 + 3));
  }
  EXPECT_GT(inPlane, 0.0);  // the one-voxel shift pulls along x
}

TEST_F(MatrixMetric, NoOverlapFailsTheDerivative)
{
  mevTransformAffine transform;
  transform.m_iDimension = 3;
  const float away[4] = {500, 0, 0, 0};
  // Moves the test volume 500 units along x, far outside the reference grid, so no sample overlaps
  // and the derivative must report failure.
  transform.SetTranslation(away);
  mevMetricMIMatrix metric;
  ConnectMetric(metric, test, ref, &transform, 2.0f);
  double value = 0.0;
  int count = 0;
  mevTransformAffine derivative;
  EXPECT_FALSE(metric.GetDerivativeAndValue(&derivative, value, count, nullptr));
}

// 33 voxels at spacing 1 give 17 at spacing 2 covering the same extent, so
// that the further pairs' extent masks keep every sample of the main pair.
class MultiImage : public MatrixMetric
{
protected:
  void SetUp() override
  {
    FillImage(test, 33, 33, 33, [](int x, int y, int z) { return Phantom(x, y, z, false); });
    FillImage(ref, 33, 33, 33, [](int x, int y, int z) { return Phantom(x, y, z, true); });
  }
  // The owner evaluated on (test, ref) with n further copies of the pair.
  void Connect(mevMetricMIMultiImage& metric, mevTransformAffine& transform, int n)
  {
    // others[0][i] holds copies of test and others[1][i] copies of ref. Arrays of three limit n to
    // at most 3.
    for (int i = 0; i < n; ++i) {
      others[0][i].CloneFrom(&test);
      others[1][i].CloneFrom(&ref);
    }
    // The metric is given its own copy of the test image, apart from the further pairs' copies.
    ownTest.CloneFrom(&test);
    ConnectMetric(metric, ownTest, ref, &transform, 2.0f);
    // The further pairs are set after the main pair is connected.
    metric.SetOtherImages(n, others[0], others[1]);
  }
  mevImageDataT<short> others[2][3], ownTest;
};

TEST_F(MultiImage, OneFurtherCopyOfTheMainPairGivesTheSinglePairValue)
{
  mevImageDataT<short> t;
  t.CloneFrom(&test);
  mevTransformAffine transform = RigidNear(test);
  mevMetricMIMatrix single;
  ConnectMetric(single, t, ref, &transform, 2.0f);
  double expected = 0.0;
  ASSERT_GT(single.GetValue(expected), 0);
  // Both weighting modes must give the single pair's value, because the further pair is identical
  // to the main pair.
  for (int weightByCount : {1, 0}) {
    SCOPED_TRACE(weightByCount);
    mevMetricMIMultiImage multi;
    multi.SetWeightByCount(weightByCount);
    Connect(multi, transform, 1);
    double value = 0.0;
    EXPECT_GT(multi.GetValue(value), 0);
    EXPECT_NEAR(value, expected, 1e-12);
    mevTransformAffine derivative = transform, alone = transform;
    const mevTransformAffine steps = RigidSteps(0.5f, 0.5f);
    int count = 0;
    ASSERT_TRUE(multi.GetDerivativeAndValue(&derivative, value, count, &steps));
    // Overwrites expected with the single metric's value from the same call, so both sides come
    // from GetDerivativeAndValue.
    ASSERT_TRUE(single.GetDerivativeAndValue(&alone, expected, count, &steps));
    EXPECT_NEAR(value, expected, 1e-12);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(derivative.GetParameterValue(kRotationIndex + i), alone.GetParameterValue(kRotationIndex + i),
                  1e-5 * std::fabs(alone.GetParameterValue(kRotationIndex + i)) + 1e-9);
  }
}

// The first GetValue builds the further pairs' metrics and clears the update flag.
TEST_F(MultiImage, SettingsMarkTheFurtherPairsForOneRebuild)
{
  mevTransformAffine transform = RigidNear(test), other = RigidNear(test);
  mevMetricMIMultiImage multi;
  Connect(multi, transform, 2);
  double value = 0.0;
  multi.GetValue(value);
  EXPECT_FALSE(multi.GetUpdateNeeded());
  mevMetricMIMatrix* built = multi.m_pOtherMetrics[1];
  ASSERT_NE(built, nullptr);
  multi.GetValue(value);
  EXPECT_EQ(multi.m_pOtherMetrics[1], built);  // not rebuilt without a change
  // Changing the transform must flag a rebuild. The rebuild then hands the new transform to the
  // further metrics.
  multi.SetTransform(&other);
  EXPECT_TRUE(multi.GetUpdateNeeded());
  multi.GetValue(value);
  EXPECT_FALSE(multi.GetUpdateNeeded());
  EXPECT_EQ(multi.m_pOtherMetrics[1]->GetTransform(), &other);
  multi.SetSamplingSpacing(4, 4, 4, 4);
  EXPECT_TRUE(multi.GetUpdateNeeded());
  // Clears the flag so that SetMaskImages is shown to set it on its own.
  multi.SetUpdateNeeded(false);
  multi.SetMaskImages(nullptr, nullptr);
  EXPECT_TRUE(multi.GetUpdateNeeded());
  // Index 9 lies beyond the two pairs: the setter returns false and the getter returns null.
  EXPECT_FALSE(multi.SetOtherTestMask(9, &test));
  EXPECT_EQ(multi.GetOtherRefMask(9), nullptr);
}

TEST_F(MultiImage, WithCountWeightsAPairWithoutSamplesAddsNothing)
{
  mevTransformAffine transform = RigidNear(test);
  mevMetricMIMultiImage multi;
  Connect(multi, transform, 2);
  // The second further pair's target lies far from its source.
  others[0][1].m_ImageInfo.m_fOrigin[0] += 1000.0f;
  // Recomputes the orientation from the changed origin, so the image's world mapping follows it.
  others[0][1].m_ImageInfo.UpdateOrientation(kOrientationFromQuaternion);
  double expected = 0.0, value = 0.0;
  mevMetricMIMatrix single;
  mevImageDataT<short> t;
  t.CloneFrom(&test);
  ConnectMetric(single, t, ref, &transform, 2.0f);
  single.GetValue(expected);
  multi.GetValue(value);
  // The sampleless pair must leave the value equal to the single pair's value.
  EXPECT_NEAR(value, expected, 1e-12);
  mevMetricBase* copy = nullptr;
  multi.CloneTo(copy);
  auto* clone = dynamic_cast<mevMetricMIMultiImage*>(copy);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->m_iNumberOfOthers, 2);
  // A clone's owner is the clone itself, not the original.
  EXPECT_EQ(clone->m_pOwner, clone);
  // CloneTo allocates the copy, and the test owns it.
  delete copy;
}

TEST(MultiImageBase, CloningIntoNothingIsRefused)
{
  mevMetricMIMultiImage multi;
  testing::internal::CaptureStderr();
  // Calls the base class's CloneTo directly. It returns null and writes one error line, which must
  // match exactly, trailing space included.
  EXPECT_EQ(multi.mevMetricMultiImageBase::CloneTo(nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: can not new interface class mevMtricMultiImageBase \n");
}

}  // namespace
