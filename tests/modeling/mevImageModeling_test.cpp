/*
 * Checks the interpolating image models on small short images filled from a formula by
 * MakeShortImage. The linear model blends neighbours and repeats the border, the nearest model
 * rounds and mirrors, and the gradients are scaled by the voxel spacing. Each test builds an
 * image, hands it to a model with SetImage and then reads values. The B-spline model also needs
 * its degree set before ComputeCoefficients, and that call must come before any value is read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ModelingFixtures.h"
#include "modeling/mevImageModelingBsplineT.h"
#include "modeling/mevImageModelingLinearT.h"

namespace {

using Linear = mevImageModelingLinearT<short, float>;
using Nearest = mevImageModelingBaseT<short, float>;
using Bspline = mevImageModelingBsplineT<short, float>;

const int kSize[3] = {6, 5, 4};
const float kUnit[3] = {1, 1, 1};

TEST(LinearModel, BlendsNeighboursAndRepeatsTheBorder)
{
  mevImageDataT<short> image;
  // Voxel (x, y, z) holds 10 + 10x + 100y + 1000z. Trilinear blending reproduces a linear
  // function, so every in-range reading equals the formula at the fractional point.
  MakeShortImage(image, 3, kSize, kUnit, [](int x, int y, int z) { return 10 + 10 * x + 100 * y + 1000 * z; });
  Linear model;
  model.SetImage(&image);
  // A quarter of the way from x = 0 (value 10) to x = 1 (value 20) gives 12.5.
  EXPECT_FLOAT_EQ(model.GetPixelFloatValue(0.25f, 0, 0, 0), 12.5f);
  EXPECT_FLOAT_EQ(model.GetPixelFloatValue(1.5f, 2.5f, 1.25f, 0), 10 + 15 + 250 + 1250);
  // x = -3 is clamped to index 0, which holds 10.
  EXPECT_FLOAT_EQ(model.GetPixelFloatValue(-3, 0, 0, 0), 10.0f);
  // x = 10 lies past the last index 5 and reads voxel 5: 10 + 50 = 60.
  EXPECT_FLOAT_EQ(model.GetPixelFloatValue(5 + 5, 0, 0, 0), 60.0f);
  EXPECT_FLOAT_EQ(model.GetPixelFloatValueUnchecked(5, 4, 3), 60 + 400 + 3000);  // last index blends with itself
  EXPECT_FLOAT_EQ(model.GetPixelFloatValueUnchecked(-0.5f, 1), 110.0f);           // raised to 0
}

TEST(LinearModel, SingleVoxelAndTwoDimensionalImages)
{
  mevImageDataT<short> single;
  const int one[3] = {1, 1, 1};
  // With one voxel every coordinate, in range or not, reads 42.
  MakeShortImage(single, 3, one, kUnit, [](int, int, int) { return 42; });
  Linear model;
  model.SetImage(&single);
  EXPECT_EQ(model.GetPixelFloatValue(0.7f, -2, 3, 0), 42.0f);
  mevImageDataT<short> flat;
  MakeShortImage(flat, 2, kSize, kUnit, [](int x, int y, int) { return x + 10 * y; });
  model.SetImage(&flat);
  // For x + 10y at (2.5, 1.5) the blend gives 2.5 + 15 = 17.5.
  EXPECT_FLOAT_EQ(model.GetPixelFloatValue(2.5f, 1.5f, 7, 0), 17.5f);  // z ignored for a 2-D image
}

TEST(NearestModel, RoundsHalfAwayAndClamps)
{
  mevImageDataT<short> image;
  MakeShortImage(image, 3, kSize, kUnit, [](int x, int, int) { return x; });
  Nearest model;
  model.SetImage(&image);
  EXPECT_EQ(model.GetPixelFloatValue(1.5f, 0, 0, 0), 2.0f);
  EXPECT_EQ(model.GetPixelFloatValue(-1.5f, 0, 0, 0), 0.0f);
  EXPECT_EQ(model.GetPixelFloatValueUnchecked(2.49f, 0, 0), 2.0f);
  // Mirroring reflects about the end voxels: -1 reads index 1, and 6 reads index 4 in a row of six
  // (last index 5).
  EXPECT_EQ(model.GetPixelFloatValueMirrored(-1, 0, 0, 0), 1.0f);
  EXPECT_EQ(model.GetPixelFloatValueMirrored(6, 0, 0, 0), 4.0f);
}

TEST(ModelGradients, DifferencesInValuePerMillimetre)
{
  mevImageDataT<short> ramp;
  const float half[3] = {0.5f, 1, 1};
  // The values step by 2 per voxel along x, at 0.5 mm per voxel, so the slope is 2 / 0.5 = 4 per
  // millimetre.
  MakeShortImage(ramp, 3, kSize, half, [](int x, int, int) { return 2 * x; });
  Linear model;
  model.SetImage(&ramp);
  EXPECT_FLOAT_EQ(model.GetPartialDifferential(0, 2, 2, 2, 0), 4.0f);
  float g[4] = {0, 0, 0, 0};
  model.GetGradientAtGrid(g, 2, 2, 2, 0);
  EXPECT_FLOAT_EQ(g[0], 4.0f);
  EXPECT_FLOAT_EQ(g[1], 0.0f);
  EXPECT_FLOAT_EQ(model.GetGradientMagnitudeAtGrid(2, 2, 2, 0), 4.0f);
  EXPECT_FLOAT_EQ(model.GetMaxGradientMagnitude(), 4.0f);
  // The minimum of 2 comes from the border voxels, where the difference is one-sided and gives
  // half the interior value.
  EXPECT_FLOAT_EQ(model.GetMinGradientMagnitude(), 2.0f);  // one-sided at the borders
  Linear empty;
  // A model with no image returns 0 and writes the error to stderr rather than failing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(empty.GetPartialDifferential(0, 0, 0, 0, 0), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: have not set image before getting partial differential\n");
}

class BsplineDegrees : public testing::TestWithParam<int>
{
};

TEST_P(BsplineDegrees, ConstantImageStaysConstant)
{
  mevImageDataT<short> image;
  MakeShortImage(image, 3, kSize, kUnit, [](int, int, int) { return 77; });
  Bspline model;
  // The degree must be set before ComputeCoefficients, which builds the coefficients for that
  // degree.
  model.m_iSplineDegree = GetParam();
  model.SetImage(&image);
  ASSERT_TRUE(model.ComputeCoefficients());
  for (float x : {0.0f, 0.3f, 2.5f, 5.0f})
    EXPECT_NEAR(model.GetPixelFloatValue(x, 1.7f, 2.2f, 0), 77.0f, 1e-3f);
}

TEST_P(BsplineDegrees, InterpolatesSamplesAndStaysInRange)
{
  mevImageDataT<short> image;
  const int size[3] = {9, 8, 7};
  // Below x = 5 the values are x*y + z, from 0 to 34. From x = 5 on they jump to 1000, so every
  // valid reading lies in [0, 1000].
  MakeShortImage(image, 3, size, kUnit, [](int x, int y, int z) { return (x > 4) ? 1000 : (x * y + z); });
  Bspline model;
  model.m_iSplineDegree = GetParam();
  model.SetImage(&image);
  ASSERT_TRUE(model.ComputeCoefficients());
  // At grid points the spline reproduces the samples (the pre-filter's aim).
  for (int x : {0, 3, 8})
    EXPECT_NEAR(model.GetPixelFloatValue(x, 2, 3, 0), image.GetPixelByGreyscale(x, 2, 3), 0.05f) << x;
  // Around the step the spline overshoots; the value is clamped to the range.
  for (float x = 3.0f; x <= 6.0f; x += 0.1f) {
    const float v = model.GetPixelFloatValue(x, 2.5f, 3.5f, 0);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1000.0f);
  }
}

// Runs both parameterised tests for degrees 2, 3, 4 and 5.
INSTANTIATE_TEST_SUITE_P(Degrees2To5, BsplineDegrees, testing::Values(2, 3, 4, 5));

TEST(BsplineModel, SingleSliceVolumeIsFilteredInPlane)
{
  mevImageDataT<short> image;
  const int size[3] = {6, 6, 1};
  MakeShortImage(image, 3, size, kUnit, [](int x, int y, int) { return 10 * x + y; });
  Bspline model;
  // The default degree is used here; the volume is a single slice thick.
  model.SetImage(&image);
  ASSERT_TRUE(model.ComputeCoefficients());
  EXPECT_NEAR(model.GetPixelFloatValue(2, 3, 0, 0), 23.0f, 1e-3f);
  // Values follow 10x + y, so the point (2.5, 3) gives 25 + 3 = 28.
  EXPECT_NEAR(model.GetPixelFloatValue(2.5f, 3, 0, 0), 28.0f, 1e-3f);  // a linear ramp is reproduced
}

TEST(BsplineModelDeathTest, ValuesNeedCoefficientsAndAValidDegree)
{
  mevImageDataT<short> image;
  MakeShortImage(image, 3, kSize, kUnit, [](int, int, int) { return 1; });
  Bspline model;
  model.SetImage(&image);
  // Reading before ComputeCoefficients ends the process with exit code 255.
  EXPECT_EXIT(model.GetPixelFloatValue(1, 1, 1, 0), testing::ExitedWithCode(255),
              "error: wrong usage of bspline interpolation modeling, should call compute coefficient first");
  // A degree outside the accepted ones makes ComputeCoefficients exit with code 1.
  model.m_iSplineDegree = 7;
  EXPECT_EXIT(model.ComputeCoefficients(), testing::ExitedWithCode(1), "error: Invalid spline degree");
}

}  // namespace
