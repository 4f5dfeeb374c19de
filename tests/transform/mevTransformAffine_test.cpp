/*
 * Unit tests for the affine transformation: they set its angles, scalings, translation, centre and
 * skews, map points forward and back, and compare the results with numbers worked by hand. Other
 * tests turn a matrix back into parameters and check inversion and square roots. They also treat
 * the parameters as a vector, with add, norm, normalise and step sizes that count only the
 * parameters active in the current dimension. Most tests start from Affine3D and compare mapped
 * points through ExpectMaps with kPointTolerance.
 */
#include "transform/mevTransformAffine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Mapped points of magnitude ~10-100 mm carry float rounding of the matrix
// rebuild (sin/cos of pi taken as 3.14159): a few 1e-5 mm.
constexpr float kPointTolerance = 1e-4f;
// Parameters recovered through a matrix decomposition: float rounding of
// the matrix entries amplified by atan/asin.
constexpr float kAngleTolerance = 1e-3f;

// Sets the dimension on the field directly, so every test built on it works in 3-D whatever
// dimension the object starts with.
mevTransformAffine Affine3D()
{
  mevTransformAffine t;
  t.m_iDimension = 3;
  return t;
}

// Pads the input with zeros up to four components and checks only as many output components as the
// expected list holds; any later components go unchecked.
void ExpectMaps(const mevTransformAffine& t, std::initializer_list<float> in, std::initializer_list<float> expected)
{
  float p[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0};
  std::copy(in.begin(), in.end(), p);
  t.TransformWorldToWorld(p, out);
  int i = 0;
  for (float e : expected)
    EXPECT_NEAR(out[i++], e, kPointTolerance) << "component " << i - 1;
}

// A 90 degree turn about z around (10, 0, 0) leaves the centre fixed. The offset (1, 0, 0) of the
// second point goes to (0, -1, 0), so (11, 0, 0) lands on (10, -1, 0).
TEST(mevTransformAffine, RotationAboutACentreKeepsTheCentre)
{
  mevTransformAffine t = Affine3D();
  const float angles[4] = {0, 0, 90, 0}, centre[4] = {10, 0, 0, 0};
  t.SetRotationAngles(angles);
  t.SetRotationCenter(centre);
  ExpectMaps(t, {10, 0, 0}, {10, 0, 0});
  ExpectMaps(t, {11, 0, 0}, {10, -1, 0});
}

// The centre does not change a pure translation: (5, 6, 7) + (1, 2, 3) = (6, 8, 10). Scaling x by
// 2 about x = 5 sends 6 to 5 + 2 × (6 − 5) = 7.
TEST(mevTransformAffine, TranslationAndScalingAboutACentre)
{
  mevTransformAffine t = Affine3D();
  const float shift[4] = {1, 2, 3, 0}, centre[4] = {7, -3, 2, 0};
  t.SetRotationCenter(centre);
  t.SetTranslation(shift);
  ExpectMaps(t, {5, 6, 7}, {6, 8, 10});
  mevTransformAffine s = Affine3D();
  const float scaling[4] = {2, 1, 1, 1}, scaleCentre[4] = {5, 0, 0, 0};
  s.SetRotationCenter(scaleCentre);
  s.SetScaling(scaling);
  ExpectMaps(s, {6, 0, 0}, {7, 0, 0});
}

// Forward, the fourth component 3 becomes 2 × 3 + 1 = 7. The inverse is expected to pass the same
// input 3 through unchanged.
TEST(mevTransformAffine, FourthAxisIsScaledAndShiftedForwardOnly)
{
  mevTransformAffine t;
  t.m_iDimension = 4;
  const float scaling[4] = {1, 1, 1, 2}, shift[4] = {0, 0, 0, 1};
  t.SetScaling(scaling);
  t.SetTranslation(shift);
  const float p[4] = {0, 0, 0, 3};
  float out[4];
  t.TransformWorldToWorld(p, out);
  EXPECT_EQ(out[3], 7.0f);
  t.TransformWorldToWorldInverse(p, out);
  EXPECT_EQ(out[3], 3.0f);
}

// Uses every kind of parameter at once, including a skew, so that the inverse matrix must undo
// rotation, scaling, skew, shift and centre together.
TEST(mevTransformAffine, InverseMatrixUndoesTheMapping)
{
  mevTransformAffine t = Affine3D();
  const float angles[4] = {10, -20, 30, 0}, scaling[4] = {1.2f, 0.9f, 1.1f, 1}, shift[4] = {5, -3, 2, 0};
  const float centre[4] = {4, 5, 6, 0}, skew[2] = {0, 3};
  t.SetRotationAngles(angles);
  t.SetScaling(scaling);
  t.SetTranslation(shift);
  t.SetRotationCenter(centre);
  t.SetSkewXY(skew);
  const float p[4] = {12, -7, 30, 0};
  float mapped[4], back[4];
  t.TransformWorldToWorld(p, mapped);
  t.TransformWorldToWorldInverse(mapped, back);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(back[i], p[i], kPointTolerance);
}

// Writes the parameters straight into the fields and rebuilds the matrix with UpdateMatrix. It
// then reads them back through SetParametersFromMatrix with the same centre, case by case,
// including a 170 degree angle and scalings below and above 1.
TEST(mevTransformAffine, ParametersSurviveTheMatrixDecomposition)
{
  struct Case
  {
    float angles[3], scaling[3], skew[6];
  };
  const Case cases[] = {
    {{10, -20, 30}, {1.2f, 0.9f, 1.1f}, {0, 2, -3, 0, 0, 4}},
    {{-45, 5, 170}, {1, 1, 1}, {0, 0, 0, 0, 0, 0}},
    {{0, 0, 0}, {0.5f, 2, 1.5f}, {0, -5, 1, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    mevTransformAffine t = Affine3D();
    std::copy(c.angles, c.angles + 3, t.m_fRotationAngle);
    std::copy(c.scaling, c.scaling + 3, t.m_fScaling);
    std::copy(c.skew, c.skew + 6, t.m_fSkew);
    t.m_fTranslation[0] = 3, t.m_fTranslation[1] = -8, t.m_fTranslation[2] = 1;
    t.m_fRotationCenter[0] = 10, t.m_fRotationCenter[1] = 20;
    ASSERT_TRUE(t.UpdateMatrix());
    mevTransformAffine read = Affine3D();
    ASSERT_TRUE(read.SetParametersFromMatrix(t.GetMatrixPointer(), t.m_fRotationCenter, 1e-7f));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(read.m_fRotationAngle[i], c.angles[i], kAngleTolerance);
      EXPECT_NEAR(read.m_fScaling[i], c.scaling[i], 1e-5f);
      EXPECT_NEAR(read.m_fTranslation[i], t.m_fTranslation[i], kPointTolerance);
    }
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(read.m_fSkew[i], c.skew[i], kAngleTolerance);
  }
}

// The x mirror comes back with all three scalings negative, and the mapping is still checked to
// flip only x. At 90 degrees about y (gimbal lock) the z angle is expected to come back as 0, with
// the same mapping within 1e-3. In the last matrix the first row and column of the 3x3 part are
// zero, so the decomposition must report failure.
TEST(mevTransformAffine, MirrorGivesNegativeScalingsAndGimbalLockIsHandled)
{
  const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  mevTransformAffine t;
  ASSERT_TRUE(t.SetParametersFromMatrix(mirror, nullptr, 1e-7f));
  EXPECT_EQ(t.m_iDimension, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_LT(t.m_fScaling[i], 0.0f);
  ExpectMaps(t, {2, 3, 4}, {-2, 3, 4});

  mevTransformAffine locked = Affine3D();
  const float angles[4] = {30, 90, 0, 0};
  locked.SetRotationAngles(angles);
  mevTransformAffine read;
  ASSERT_TRUE(read.SetParametersFromMatrix(locked.GetMatrixPointer(), nullptr, 1e-3f));
  EXPECT_EQ(read.m_fRotationAngle[2], 0.0f);
  const float p[4] = {1, 2, 3, 0};
  float a[4], b[4];
  locked.TransformWorldToWorld(p, a);
  read.TransformWorldToWorld(p, b);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], 1e-3f);

  const float singular[16] = {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(read.SetParametersFromMatrix(singular, nullptr, 1e-7f));
}

// Invert must give what TransformWorldToWorldInverse gives on the same point. A 2-D object is
// expected to come out of Invert as 3-D. The square root of a pure shift by 4 is a shift by 2, and
// a general root applied twice must equal the whole transformation.
TEST(mevTransformAffine, InvertAndSquareRoot)
{
  mevTransformAffine t = Affine3D();
  const float angles[4] = {5, 10, -15, 0}, shift[4] = {4, 0, -2, 0}, centre[4] = {1, 2, 3, 0};
  t.SetRotationAngles(angles);
  t.SetTranslation(shift);
  t.SetRotationCenter(centre);
  const float p[4] = {7, 8, 9, 0};
  float expected[4];
  t.TransformWorldToWorldInverse(p, expected);
  mevTransformAffine inverted = t;
  ASSERT_TRUE(inverted.Invert());
  ExpectMaps(inverted, {7, 8, 9}, {expected[0], expected[1], expected[2]});

  mevTransformAffine twoD;
  twoD.m_iDimension = 2;
  twoD.UpdateMatrix();
  ASSERT_TRUE(twoD.Invert());
  EXPECT_EQ(twoD.m_iDimension, 3);

  mevTransformAffine translation = Affine3D();
  const float four[4] = {4, 0, 0, 0};
  translation.SetTranslation(four);
  ASSERT_TRUE(translation.SquareRoot());
  EXPECT_NEAR(translation.m_fTranslation[0], 2.0f, 1e-5f);

  mevTransformAffine root = t;
  ASSERT_TRUE(root.SquareRoot());
  float once[4], twice[4], direct[4];
  root.TransformWorldToWorld(p, once);
  root.TransformWorldToWorld(once, twice);
  t.TransformWorldToWorld(p, direct);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(twice[i], direct[i], 1e-3f);
}

// In 2-D, Add touches only the active parameters: the z angles add to 7, but the z translation 100
// is not carried over. The 22 parameters shrink to 7 active ones. In the 3-D part the norm √(3² +
// 4²) = 5 mixes a translation with a rotation-centre entry and ignores the inactive fourth
// translation. SetSignOf turns 3 into 1 and the zero into −1.
TEST(mevTransformAffine, GroupArithmeticUsesTheActiveParametersOnly)
{
  mevTransformAffine a, b;
  a.m_iDimension = b.m_iDimension = 2;
  a.m_fRotationAngle[2] = 3;
  b.m_fRotationAngle[2] = 4;
  b.m_fTranslation[2] = 100;  // z translation is not active in 2-D
  a.Add(&b);
  EXPECT_EQ(a.m_fRotationAngle[2], 7.0f);
  EXPECT_EQ(a.m_fTranslation[2], 0.0f);
  EXPECT_EQ(a.GetNumberOfParameters(), 22);
  EXPECT_EQ(a.GetNumberOfActiveParameters(), 7);

  mevTransformAffine v = Affine3D();
  v.SetAllParameters(0.0f);
  v.m_fTranslation[0] = 3;
  v.m_fRotationCenter[1] = 4;
  v.m_fTranslation[3] = 50;  // inactive in 3-D
  EXPECT_FLOAT_EQ(v.GetNorm(), 5.0f);
  EXPECT_FLOAT_EQ(v.GetMaxAbsParameter(), 4.0f);
  EXPECT_EQ(v.CountParametersAtLeast(3.0f), 2);
  v.SetSignOf(1.0f);
  EXPECT_EQ(v.m_fTranslation[0], 1.0f);
  EXPECT_EQ(v.m_fTranslation[1], -1.0f);
  EXPECT_EQ(v.m_fTranslation[3], 50.0f);
}

// The 5 returned here is the translation group's length, not that of the whole vector, √29.25.
// Each group is divided by its own length: 3/5 = 0.6, 2/2 = 1, 0.5/0.5 = 1. The all-zero scaling
// group stays at zero.
TEST(mevTransformAffine, NormalisePerGroupScalesEachGroupToUnitLength)
{
  mevTransformAffine v = Affine3D();
  v.SetAllParameters(0.0f);
  v.m_fTranslation[0] = 3, v.m_fTranslation[1] = 4;
  v.m_fRotationAngle[2] = 2;
  v.m_fSkew[1] = 0.5f;
  EXPECT_FLOAT_EQ(v.Normalise(true), 5.0f);
  EXPECT_FLOAT_EQ(v.m_fTranslation[0], 0.6f);
  EXPECT_FLOAT_EQ(v.m_fRotationAngle[2], 1.0f);
  EXPECT_FLOAT_EQ(v.m_fSkew[1], 1.0f);
  EXPECT_EQ(v.m_fScaling[0], 0.0f);
}

// Steps go to translation, angles and skews but not scalings. With nine positive entries of 2/3
// each, the step vector has length √(9 × 4/9) = 2, the last argument. The skew slot 0 gets no
// step.
TEST(mevTransformAffine, DifferentialStepsHaveTheRequestedLength)
{
  mevTransformAffine t = Affine3D(), steps = Affine3D();
  t.SetDifferentialSteps(nullptr, &steps, 1.0f, 1.0f, 0.0f, 2.0f);
  const float third = 2.0f / 3.0f;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(steps.m_fTranslation[i], third, 1e-6f);
    EXPECT_NEAR(steps.m_fRotationAngle[i], third, 1e-6f);
    EXPECT_EQ(steps.m_fScaling[i], 0.0f);
  }
  EXPECT_NEAR(steps.m_fSkew[1], third, 1e-6f);
  EXPECT_NEAR(steps.m_fSkew[5], third, 1e-6f);
  EXPECT_EQ(steps.m_fSkew[0], 0.0f);
  EXPECT_EQ(steps.GetNumberOfPositiveParameters(), 9);
}

// The keyword is matched with case: "Centre" fails and "centre" works. The x shift is the
// reference centre 7 + 10 minus the test centre 5, which gives 12; y has no offset, so 10 − 5 = 5.
// Without images, alignment fails.
TEST(mevTransformAffine, AlignCentresMatchesGridCentres)
{
  mevImageDataT<short> test, ref;
  const int small[4] = {11, 11, 11, 1}, large[4] = {21, 21, 21, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  test.NewImage(3, small, spacing, &orientation);
  orientation.m_fQuaternOffset[0] = 7;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  ref.NewImage(3, large, spacing, &orientation);
  mevTransformAffine t;
  t.SetTransformImages(&test, &ref);
  EXPECT_FALSE(t.AlignCentresByKeyword("Centre"));
  ASSERT_TRUE(t.AlignCentresByKeyword("centre"));
  EXPECT_FLOAT_EQ(t.m_fTranslation[0], 7 + 10 - 5);
  EXPECT_FLOAT_EQ(t.m_fTranslation[1], 5.0f);
  mevTransformAffine noImages;
  EXPECT_FALSE(noImages.AlignCentres(2));
}

// The step object is required: passing null fails and prints the shown line on stderr.
TEST(mevTransformAffine, GradientByDifferenceNeedsAStepObject)
{
  mevTransformAffine t;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(t.ComputeGradientByDifference(nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: affine gradient should be given the affine object as differential step\n");
}

// A zero scaling makes UpdateMatrix fail and keep the earlier matrix, so the x shift there is
// still 1 and not the new 9.
TEST(mevTransformAffine, ZeroScalingLeavesTheMatricesStale)
{
  mevTransformAffine t = Affine3D();
  const float shift[4] = {1, 1, 1, 0};
  t.SetTranslation(shift);
  t.m_fScaling[1] = 0.0f;
  t.m_fTranslation[0] = 9;
  EXPECT_FALSE(t.UpdateMatrix());
  EXPECT_EQ(t.m_fMatrix[0][3], 1.0f);
}

// CloneTo allocates a new object when handed null; the caller owns it, hence the unique_ptr. The
// copy keeps the parameters, the matrix and the gradient scale.
TEST(mevTransformAffine, CloneCopiesEverything)
{
  mevTransformAffine t = Affine3D();
  const float angles[4] = {1, 2, 3, 0};
  t.SetRotationAngles(angles);
  t.m_fGradientScale = 0.5f;
  mevTransformBase* copy = nullptr;
  t.CloneTo(copy);
  std::unique_ptr<mevTransformBase> owned(copy);
  auto* affine = dynamic_cast<mevTransformAffine*>(copy);
  ASSERT_NE(affine, nullptr);
  EXPECT_EQ(affine->m_fRotationAngle[2], 3.0f);
  EXPECT_EQ(affine->m_fMatrix[0][1], t.m_fMatrix[0][1]);
  EXPECT_EQ(affine->m_fGradientScale, 0.5f);
  EXPECT_TRUE(IsAffineTransform(copy));
}

}  // namespace
