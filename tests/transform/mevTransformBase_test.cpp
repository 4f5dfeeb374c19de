/*
 * Tests the generic transformation and gradient behaviour through ScaleShiftTransform, a
 * two-parameter transformation x' = a x + b, and QuadraticMetric, a measure with its peak at a =
 * 2, b = −1. Together they cover image binding, grid-to-grid mapping, difference Jacobians,
 * parameter-vector arithmetic, central-difference gradients, the common text head and list
 * composition. MakeImage builds identity-oriented test images of unit spacing, so grid and world
 * coordinates agree.
 */
#include "transform/mevTransformBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "transform/mevGradientBase.h"
#include "transform/mevObjective.h"

namespace {

// A minimal concrete transformation: x' = a x + b on every axis, with the two
// parameters (a, b). The generic base-class arithmetic runs on it.
class ScaleShiftTransform : public mevGradientBase
{
public:
  // The two parameters, in index order 0 and 1, that the base-class vector arithmetic reads and
  // writes.
  float a = 1.0f, b = 0.0f;
  void TransformWorldToWorld(const float in[4], float out[4]) const override
  {
    // Maps only the first m_iDimension components, so the remaining entries of out keep whatever
    // they held.
    for (int i = 0; i < m_iDimension && i < 4; ++i)
      out[i] = a * in[i] + b;
  }
  void SetIdentity() override { a = 1, b = 0; }
  int GetNumberOfParameters() const override { return 2; }
  float GetParameterValue(int i) const override { return i == 0 ? a : (i == 1 ? b : 0.0f); }
  bool SetParameterValue(int i, float v) override
  {
    (i == 0 ? a : b) = v;
    return i == 0 || i == 1;
  }
  // Allocates when dst is null and copies the base state before a and b, so the copy gets both the
  // common fields and the parameters.
  mevTransformBase* CloneTo(mevTransformBase*& dst) const override
  {
    if (!dst)
      dst = new ScaleShiftTransform;
    mevGradientBase::CloneTo(dst);
    static_cast<ScaleShiftTransform*>(dst)->a = a;
    static_cast<ScaleShiftTransform*>(dst)->b = b;
    return dst;
  }
};

// A measure whose value is a known function of the transformation: -(a-2)^2 - (b+1)^2.
class QuadraticMetric : public mevObjective
{
public:
  explicit QuadraticMetric(ScaleShiftTransform* t) : transform(t) {}
  mevTransformBase* GetTransform() override { return transform; }
  // Counts each call, so a test can check how many evaluations a gradient needed.
  int GetValue(double& value) override
  {
    ++evaluations;
    value = -(transform->a - 2.0) * (transform->a - 2.0) - (transform->b + 1.0) * (transform->b + 1.0);
    return 1;
  }
  ScaleShiftTransform* transform;
  int evaluations = 0;
};

// The caller owns the returned image. A 2-D image gets a z size of 1.
mevImageDataT<short>* MakeImage(int dimension, int n)
{
  auto* image = new mevImageDataT<short>;
  const int size[4] = {n, n, dimension == 3 ? n : 1, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image->NewImage(dimension, size, spacing, &orientation);
  return image;
}

// A null test image is refused. Images of the same dimension set the dimension to 3. Once a
// dimension is set, images of different dimension are accepted, but a fresh object given them
// exits with code 1.
TEST(mevTransformBase, SetTransformImagesTakesTheirDimensionOrKeepsItsOwn)
{
  std::unique_ptr<mevImageDataT<short>> flat(MakeImage(2, 4)), volume(MakeImage(3, 4));
  ScaleShiftTransform t;
  EXPECT_FALSE(t.SetTransformImages(nullptr, volume.get()));
  EXPECT_TRUE(t.SetTransformImages(volume.get(), volume.get()));
  EXPECT_EQ(t.GetDimension(), 3);
  EXPECT_TRUE(t.SetTransformImages(flat.get(), volume.get()));  // dimension already set
  ScaleShiftTransform fresh;
  EXPECT_EXIT(fresh.SetTransformImages(flat.get(), volume.get()), testing::ExitedWithCode(1),
              "error: test image and ref image should have same dimension");
}

// The call returns true when the point falls outside the 5-voxel grid (indices 0–4). With b = 1, x
// = 3 goes to 4, the last index, which is still inside. x = 3.5 goes to 4.5, past the last index.
TEST(mevTransformBase, GridToRefGridAnswersWhetherThePointFallsOutside)
{
  std::unique_ptr<mevImageDataT<short>> test(MakeImage(3, 5)), ref(MakeImage(3, 5));
  ScaleShiftTransform t;
  t.SetTransformImages(test.get(), ref.get());
  t.b = 1.0f;
  float out[4];
  const float inside[4] = {3, 3, 3, 0}, onLast[4] = {3, 2, 0, 0}, outside[4] = {3.5f, 0, 0, 0};
  EXPECT_FALSE(t.TransformTestGridToRefGrid(inside, out));
  EXPECT_FALSE(t.TransformTestGridToRefGrid(onLast, out));
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_TRUE(t.TransformTestGridToRefGrid(outside, out));
  ScaleShiftTransform noImages;
  noImages.m_iDimension = 3;
  EXPECT_EXIT(noImages.TransformTestGridToRefGrid(inside, out), testing::ExitedWithCode(1),
              "error: no set transform images to AdjustTestToworld");
}

// Finite differences of x' = 2x give 2 on the diagonal, 0 off it and 1 in the homogeneous corner.
// The gradient (3, 4) keeps its direction and its length 5 is divided by the stretch 2, giving
// (1.5, 2.0). The transpose sends (1, 1, 1) to 2 per component. The inverse is not implemented and
// only reports so.
TEST(mevTransformBase, JacobianAndGradientMappingByDifferences)
{
  ScaleShiftTransform t;
  t.m_iDimension = 3;
  t.a = 2.0f;
  float J[16];
  const float p[4] = {1, 2, 3, 0};
  ASSERT_TRUE(t.GetJacobianMatrix(p, J));
  EXPECT_FLOAT_EQ(J[0], 2.0f);
  EXPECT_FLOAT_EQ(J[5], 2.0f);
  EXPECT_FLOAT_EQ(J[1], 0.0f);
  EXPECT_FLOAT_EQ(J[15], 1.0f);
  const float g[4] = {3, 4, 0, 0};
  float out[4];
  t.TransformGradientVector(g, out, p);
  // Direction kept, length 5 / 2 where the mapping stretches by 2.
  EXPECT_NEAR(out[0], 0.6f * 2.5f, 1e-5f);
  EXPECT_NEAR(out[1], 0.8f * 2.5f, 1e-5f);
  const float zero[4] = {0, 0, 0, 0};
  t.TransformGradientVector(zero, out, p);
  EXPECT_EQ(out[0], 0.0f);
  const float v[3] = {1, 1, 1};
  t.ApplyJacobianTranspose(v, out, p);
  EXPECT_FLOAT_EQ(out[2], 2.0f);
  testing::internal::CaptureStderr();
  t.TransformWorldToWorldInverse(p, out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: inverse transform world has not be implemented.\n");
}

// r = x + y = (4, 2); minus y gives (3, 4). |x| = 5, and x·y = 3 − 8 = −5. Normalise returns 5,
// leaving a = 0.6. AddScaled gives 3 + 2 × 1 = 5. CountParametersAtLeast includes equality, so
// both zeros count, while GetNumberOfPositiveParameters counts neither.
TEST(mevTransformBase, ParameterArithmeticAndCounts)
{
  ScaleShiftTransform x, y, r;
  x.a = 3, x.b = 4;
  y.a = 1, y.b = -2;
  r.Add(&x, &y);
  EXPECT_EQ(r.a, 4.0f);
  r.Subtract(&y);
  EXPECT_EQ(r.b, 4.0f);
  EXPECT_FLOAT_EQ(x.GetNorm(), 5.0f);
  EXPECT_FLOAT_EQ(x.DotProduct(&y), -5.0f);
  EXPECT_FLOAT_EQ(x.Normalise(false), 5.0f);
  EXPECT_FLOAT_EQ(x.a, 0.6f);
  r.AddScaled(&y, 2.0f);
  EXPECT_FLOAT_EQ(r.a, 3.0f + 2.0f);
  EXPECT_FLOAT_EQ(y.GetMaxAbsParameter(), 2.0f);
  ScaleShiftTransform zero;
  zero.SetAllParameters(0.0f);
  EXPECT_EQ(zero.CountParametersAtLeast(0.0f), 2);
  EXPECT_EQ(zero.GetNumberOfPositiveParameters(), 0);
}

// The zero step for b is skipped, so only two evaluations happen and the derivative of b stays 0.
// After the probes the parameter a is put back to 1. A null measure fails.
TEST(mevGradientBase, CentralDifferencesSkipZeroSteps)
{
  ScaleShiftTransform p, steps, derivative;
  p.a = 1.0f, p.b = 0.0f;
  steps.a = 0.5f, steps.b = 0.0f;
  QuadraticMetric metric(&p);
  ASSERT_TRUE(derivative.ComputeGradientByDifference(&metric, &steps));
  // f(a) = -(a-2)^2: f(1.5) - f(0.5) = -0.25 + 2.25 = 2; not divided by 2s.
  EXPECT_FLOAT_EQ(derivative.a, 2.0f);
  EXPECT_EQ(derivative.b, 0.0f);
  EXPECT_EQ(metric.evaluations, 2);
  EXPECT_EQ(p.a, 1.0f);  // restored
  EXPECT_FALSE(derivative.ComputeGradientByDifference(nullptr, &steps));
}

// A one-to-one flag of 5 is written and read back as 1. A text that stops after the dimension
// cannot be read.
TEST(mevTransformBase, CommonHeadRoundTripAndFlagNormalisation)
{
  ScaleShiftTransform t;
  t.m_iDimension = 3;
  EXPECT_EQ(t.GetPrintString(), "#dimension#\n3\n#one to one#\n1\n");
  t.m_bOneToOne = 5;
  std::istringstream in(t.GetPrintString());
  ScaleShiftTransform read;
  ASSERT_TRUE(read.ReadFromStream(in));
  EXPECT_EQ(read.m_iDimension, 3);
  EXPECT_EQ(read.m_bOneToOne, 1);
  std::istringstream truncated("#dimension#\n2\n");
  EXPECT_FALSE(read.ReadFromStream(truncated));
}

// Null entries of the list are skipped and the rest are applied in order: 1 → 2 → 3 and 3 → 6 → 7.
// A count of 0 returns false and copies the point through unchanged.
TEST(TransformKinds, TagsAndListComposition)
{
  ScaleShiftTransform doubler, shifter;
  doubler.m_iDimension = shifter.m_iDimension = 3;
  doubler.a = 2;
  shifter.b = 1;
  EXPECT_FALSE(IsAffineTransform(&doubler));
  EXPECT_FALSE(IsFFDTransform(&doubler));
  EXPECT_FALSE(IsAffineTransform(nullptr));
  mevTransformBase* list[3] = {&doubler, nullptr, &shifter};
  const float in[4] = {1, 2, 3, 0};
  float out[4];
  EXPECT_TRUE(TransformPointByFieldList(list, 3, 3, in, out));
  EXPECT_EQ(out[0], 3.0f);  // doubled first, then shifted
  EXPECT_EQ(out[2], 7.0f);
  EXPECT_FALSE(TransformPointByFieldList(list, 0, 3, in, out));
  EXPECT_EQ(out[1], 2.0f);  // copied through
}

}  // namespace
