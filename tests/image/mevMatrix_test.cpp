/*
 * Tests for the dense matrix template, the 3-D point, the 3×3 helpers (determinant, inverse,
 * Newton square root) and the flat 4×4 affine helpers. Data is stored row-major, so the expected
 * products are written out element by element. Some inputs end the process: mismatched sizes and
 * division by zero, checked in death tests. Other bad inputs are refused with an error message: a
 * near-singular inverse, and a singular affine inverse that writes zeros.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "image/mevMatrix3D.h"
#include "image/mevMatrixArray.h"
#include "image/mevMatrixT.h"
#include "image/mevPointT.h"

namespace {

// Newton/Denman-Beavers iterations stop below this residual; results are
// compared at ten times it.
constexpr float kRootTolerance = 1e-5f;

mevMatrixT<float> Diagonal(float a, float b, float c)
{
  // Values are row-major, so entries 0, 4 and 8 form the diagonal.
  const float values[9] = {a, 0, 0, 0, b, 0, 0, 0, c};
  return mevMatrixT<float>(values, 3, 3);
}

TEST(mevMatrixT, ProductSumAndScaleFollowRowMajorOrder)
{
  const float a[6] = {1, 2, 3, 4, 5, 6};     // 2x3
  const float b[6] = {7, 8, 9, 10, 11, 12};  // 3x2
  // A 2×3 times 3×2 gives 2×2: 1·7 + 2·9 + 3·11 = 58 and 4·8 + 5·10 + 6·12 = 154.
  mevMatrixT<float> p = mevMatrixT<float>(a, 2, 3) * mevMatrixT<float>(b, 3, 2);
  ASSERT_EQ(p.m_iRows, 2);
  ASSERT_EQ(p.m_iColumns, 2);
  EXPECT_FLOAT_EQ(p.m_pData[0], 58);
  EXPECT_FLOAT_EQ(p.m_pData[1], 64);
  EXPECT_FLOAT_EQ(p.m_pData[2], 139);
  EXPECT_FLOAT_EQ(p.m_pData[3], 154);
  // a − 2a = −a, so the last element is −6.
  mevMatrixT<float> d = (mevMatrixT<float>(a, 2, 3) - mevMatrixT<float>(a, 2, 3) * 2.0f);
  EXPECT_FLOAT_EQ(d.m_pData[5], -6);
}

TEST(mevMatrixT, AssigningAnEmptyMatrixLeavesAnEmptyMatrix)
{
  mevMatrixT<float> m = Diagonal(1, 2, 3);
  mevMatrixT<float> empty;
  // Assigning an empty matrix leaves zero rows and null data.
  m = empty;
  EXPECT_EQ(m.m_iRows, 0);
  EXPECT_EQ(m.m_pData, nullptr);
  // Null data is refused.
  EXPECT_FALSE(m.SetMatrix(nullptr, 0, 3));
}

TEST(mevMatrixTDeathTest, SizeMismatchEndsTheProcess)
{
  mevMatrixT<float> a(2, 3), b(2, 3);
  // The inner dimensions differ (3 against 2), so the product ends the process.
  EXPECT_DEATH(a * b, "Dimension not matched");
}

TEST(mevPointT, CrossProductAndDivision)
{
  const mevPointT<long double> x(1, 0, 0), y(0, 1, 0);
  const mevPointT<long double> z = x.CrossProduct(y);
  EXPECT_EQ(z.z, 1.0L);
  EXPECT_EQ((z * 4.0L / 2.0L).z, 2.0L);
  // Dividing by zero exits with code 1 and the message.
  EXPECT_EXIT(z / 0.0L, testing::ExitedWithCode(1), "the m should not be zero");
}

TEST(Matrix3D, InverseRefusesDeterminantBelowTheLimitOnly)
{
  mevMatrixT<float> out(3, 3);
  const mevMatrixT<float> tiny = Diagonal(1e-7f, 1e-7f, 1e-7f);  // determinant 1e-21
  testing::internal::CaptureStderr();
  // The determinant 1e-21 lies below the limit, so the inverse is refused with this exact message.
  EXPECT_FALSE(ComputeInvertOfMatrix3D(&out, &tiny));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: can not invert a matrix with zero determinant, ComputeInvertOfMatrix3D failed\n");
  // The determinant 1e-19 is accepted, so the limit lies between 1e-21 and 1e-19. The inverse's
  // first entry is 1e19.
  const mevMatrixT<float> small = Diagonal(1e-19f, 1, 1);
  EXPECT_TRUE(ComputeInvertOfMatrix3D(&out, &small));
  EXPECT_FLOAT_EQ(out.m_pData[0], 1e19f);
}

TEST(Matrix3D, InverseTimesMatrixIsIdentity)
{
  const float values[9] = {2, 1, 0, -1, 3, 1, 0.5f, 0, 4};
  mevMatrixT<float> m(values, 3, 3), inverse(3, 3);
  // Expanding along the first row: 2·(12 − 0) − 1·(−4 − 0.5) + 0 = 28.5.
  EXPECT_FLOAT_EQ(GetDeterminantOfMatrix3D(&m), 2 * 12 - 1 * (-4.5f) + 0);
  ASSERT_TRUE(ComputeInvertOfMatrix3D(&inverse, &m));
  mevMatrixT<float> product = m * inverse;
  // Entries 0, 4 and 8 are the diagonal of a row-major 3×3.
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(product.m_pData[i], (i % 4 == 0) ? 1.0f : 0.0f, 1e-6f);
}

TEST(Matrix3D, SquareRootOfDiagonal)
{
  const mevMatrixT<float> a = Diagonal(4, 9, 16);
  mevMatrixT<float> root(3, 3);
  // The iteration stops below kRootTolerance, so the roots 2, 3, 4 are checked at ten times it.
  ASSERT_TRUE(ComputeSquareRootOfMatrix3D(&root, &a, kRootTolerance));
  EXPECT_NEAR(root.m_pData[0], 2.0f, 10 * kRootTolerance);
  EXPECT_NEAR(root.m_pData[4], 3.0f, 10 * kRootTolerance);
  EXPECT_NEAR(root.m_pData[8], 4.0f, 10 * kRootTolerance);
}

TEST(Matrix3D, AffineSquareRootOfTranslationAndRotation)
{
  const float translation[16] = {1, 0, 0, 4, 0, 1, 0, -6, 0, 0, 1, 2, 0, 0, 0, 1};
  float root[16];
  // The root of a pure translation by (4, −6, 2) is half of it.
  ASSERT_TRUE(ComputeSquareRootOfAffineMatrix(root, translation, kRootTolerance));
  EXPECT_NEAR(root[3], 2.0f, 1e-5f);
  EXPECT_NEAR(root[7], -3.0f, 1e-5f);
  EXPECT_NEAR(root[11], 1.0f, 1e-5f);

  const float rotation90[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The root of a 90° turn about z is a 45° turn, with cos = sin = √0.5.
  ASSERT_TRUE(ComputeSquareRootOfAffineMatrix(root, rotation90, kRootTolerance));
  const float c = std::sqrt(0.5f);
  const float expected[16] = {c, -c, 0, 0, c, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(root[i], expected[i], 1e-4f) << i;
}

TEST(MatrixArray, AffineInverseUndoesTheMap)
{
  const float m[16] = {0, -2, 0, 5, 1, 0, 0, -3, 0, 0, 3, 1, 0, 0, 0, 1};
  float inverse[16];
  // The identity is set beforehand because the singular case below shows that InvertAffineMatrix
  // can leave the last row untouched.
  SetIdentityMatrix(inverse, 4);
  InvertAffineMatrix(inverse, m, 4);
  float product[16];
  // Entries 0, 5, 10 and 15 are the diagonal of a row-major 4×4.
  MultiplyMatrix(product, inverse, m, 4);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
  float v[4] = {1, 2, 3, 1};
  // Input and output are the same array: m·(1, 2, 3, 1) = (−4 + 5, 1 − 3, 9 + 1).
  MultiplyMatrixVector(v, m, v, 4);  // in place
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], -2.0f);
  EXPECT_FLOAT_EQ(v[2], 10.0f);
}

TEST(MatrixArray, SingularAffineInverseZeroesRowsAndKeepsTheLastRow)
{
  // Row 1 is twice row 0, so the linear part has no inverse.
  const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  float out[16];
  for (float& v : out)
    v = 7.0f;
  // Filling the output with 7 beforehand shows that the first three rows are zeroed while the last
  // row is left alone.
  InvertAffineMatrix(out, singular, 4);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(out[i], 0.0f);
  for (int i = 12; i < 16; ++i)
    EXPECT_EQ(out[i], 7.0f);
}

}  // namespace
