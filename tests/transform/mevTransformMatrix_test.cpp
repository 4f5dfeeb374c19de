/*
 * Tests the matrix transformation, whose twelve parameters are the entries of the top three rows
 * of its 4x4 matrix. Rotated builds a rotated and shifted affine transformation about (1, 2, 3)
 * and loads its matrix with SetParametersFromMatrix. The tests check that centre-aware results,
 * composition, vector arithmetic, saving by extension and step sizes all agree with direct
 * mapping.
 */
#include "transform/mevTransformMatrix.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr float kTolerance = 1e-4f;

// The affine transformation and the matrix transformation share the same centre, so the loaded
// matrix keeps that centre.
mevTransformMatrix Rotated()
{
  mevTransformMatrix t;
  t.m_iDimension = 3;
  const float centre[4] = {1, 2, 3, 0};
  t.m_fRotationCenter[0] = centre[0], t.m_fRotationCenter[1] = centre[1], t.m_fRotationCenter[2] = centre[2];
  mevTransformAffine a;
  a.m_iDimension = 3;
  const float angles[4] = {10, 20, -15, 0}, shift[4] = {2, -1, 4, 0};
  a.SetRotationCenter(centre);
  a.SetRotationAngles(angles);
  a.SetTranslation(shift);
  t.SetParametersFromMatrix(a.GetMatrixPointer(), centre, 1e-7f);
  return t;
}

// Entry 0 is the top-left 1 of the identity. Index 12 reads as 0, and writing it fails. Entry 3 is
// the x shift, so (1, 2, 3) maps to x = 1 + 5 = 6.
TEST(mevTransformMatrix, TwelveMatrixEntriesAreTheParameters)
{
  mevTransformMatrix t;
  t.SetIdentity();
  EXPECT_EQ(t.GetNumberOfParameters(), 12);
  EXPECT_EQ(t.GetNumberOfActiveParameters(), 12);
  EXPECT_EQ(t.GetParameterValue(0), 1.0f);
  EXPECT_EQ(t.GetParameterValue(12), 0.0f);
  EXPECT_FALSE(t.SetParameterValue(12, 1.0f));
  ASSERT_TRUE(t.SetParameterValue(3, 5.0f));
  const float p[4] = {1, 2, 3, 0};
  float q[4];
  t.TransformWorldToWorld(p, q);
  EXPECT_FLOAT_EQ(q[0], 6.0f);
  EXPECT_FLOAT_EQ(t.m_fTranslation[0], 5.0f);  // re-derived with the centre in force
  EXPECT_EQ(t.m_iDimension, 3);
}

// The composition must equal applying first and then second to the same point.
TEST(mevTransformMatrix, CompositionAppliesFirstThenSecond)
{
  const mevTransformMatrix first = Rotated();
  mevTransformAffine second;
  second.m_iDimension = 3;
  const float scaling[4] = {1.1f, 0.9f, 1.0f, 1}, shift[4] = {-3, 0, 1, 0};
  second.SetScaling(scaling);
  second.SetTranslation(shift);
  mevTransformMatrix both;
  both.SetMatrixToComposition(&first, &second);
  const float p[4] = {7, -4, 12, 0};
  float a[4], b[4], c[4];
  first.TransformWorldToWorld(p, a);
  second.TransformWorldToWorld(a, b);
  both.TransformWorldToWorld(p, c);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(c[i], b[i], kTolerance);
}

// Two equal matrices sum entry by entry. Twelve entries of 0.5 have norm √(12 × 0.25) = √3.
// Doubled, every entry reaches 1, and the count includes equality, so all 12 count.
TEST(mevTransformMatrix, VectorArithmeticOnTheEntries)
{
  mevTransformMatrix a = Rotated(), b = Rotated(), sum;
  sum.Add(&a, &b);
  EXPECT_NEAR(sum.GetParameterValue(3), 2 * a.GetParameterValue(3), kTolerance);
  mevTransformMatrix steps;
  steps.SetAllParameters(0.5f);
  EXPECT_FLOAT_EQ(steps.GetNorm(), std::sqrt(12 * 0.25f));
  steps.Multiply(2.0f);
  EXPECT_EQ(steps.GetParameterValue(7), 1.0f);
  EXPECT_EQ(steps.CountParametersAtLeast(1.0f), 12);
}

// The extension picks the format: .mtx writes four rows of six-decimal entries, each followed by a
// tab, while .AFF writes the parameter text starting "#dimension#". A name with no extension is
// saved with .AFF appended.
TEST(mevTransformMatrix, SavedAsMatrixTextOrAffineText)
{
  const std::string folder = ScratchFolderNamed("matrix_save");
  mevTransformMatrix t;
  t.SetIdentity();
  ASSERT_TRUE(t.SaveTransform(folder + "out.mtx"));
  std::ifstream matrix(folder + "out.mtx");
  std::stringstream text;
  text << matrix.rdbuf();
  EXPECT_EQ(text.str(), "1.000000\t0.000000\t0.000000\t0.000000\t\n0.000000\t1.000000\t0.000000\t0.000000\t\n"
                        "0.000000\t0.000000\t1.000000\t0.000000\t\n0.000000\t0.000000\t0.000000\t1.000000\t\n");
  ASSERT_TRUE(t.SaveTransform(folder + "out.AFF"));
  std::ifstream affine(folder + "out.AFF");
  std::string first;
  std::getline(affine, first);
  EXPECT_EQ(first, "#dimension#");
  ASSERT_TRUE(t.SaveTransform(folder + "plain"));
  EXPECT_TRUE(std::filesystem::exists(folder + "plain.AFF"));
}

// The steps are stored in the calling object itself, so both object arguments may be null. Entry 0
// gets 0.5 × 0.1 = 0.05 and entry 3 gets 2 × 0.1 = 0.2; the 99 shows in neither.
TEST(mevTransformMatrix, StepsGoIntoTheCallingObject)
{
  mevTransformMatrix steps;
  steps.SetDifferentialSteps(nullptr, nullptr, 2.0f, 99.0f, 0.5f, 0.1f);
  EXPECT_FLOAT_EQ(steps.GetParameterValue(0), 0.05f);
  EXPECT_FLOAT_EQ(steps.GetParameterValue(3), 0.2f);
}

}  // namespace
