// The imports as the inverses of the exports (every determinant pairing,
// sforms that differ from the qforms), against the worked example of the
// conventions read from its exact texts, against hand-derived matrices for
// each ITK transform type, and on malformed texts.
#include "interop/mevTransformImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Matrix = double[4][4];

// Target world (RAS) to source world: rotation about x (cos 0.8, sin 0.6),
// then a shift of (10, -5, 2).
const Matrix kM = {{1, 0, 0, 10}, {0, 0.8, -0.6, -5}, {0, 0.6, 0.8, 2}, {0, 0, 0, 1}};

mevExportGeometry Geometry(const Matrix G, const Matrix W, int nx, double px, double py, double pz)
{
  mevExportGeometry g;
  std::memcpy(g.G, G, sizeof(g.G));
  std::memcpy(g.W, W, sizeof(g.W));
  g.size[0] = nx, g.size[1] = 12, g.size[2] = 8;
  g.spacing[0] = px, g.spacing[1] = py, g.spacing[2] = pz;
  return g;
}

// The two images of the worked example: the first stored with a positive
// determinant, the second with a negative one.
const Matrix kPositive = {{2, 0, 0, -9}, {0, 2, 0, -11}, {0, 0, 3, -10.5}, {0, 0, 0, 1}};
const Matrix kNegative = {{-1.5, 0, 0, 12}, {0, 1.5, 0, -12}, {0, 0, 2, -9}, {0, 0, 0, 1}};
// Oblique qforms with sforms of their own (same handedness as the qform).
const Matrix kObliquePositive = {{0, -2, 0, 30}, {2, 0, 0, -4}, {0, 0, 3, 7}, {0, 0, 0, 1}};
const Matrix kSformPositive = {{1.9, -0.4, 0, 25}, {0.4, 1.9, 0, -6}, {0, 0, 3, 2}, {0, 0, 0, 1}};
const Matrix kObliqueNegative = {{-1.5, 0, 0, -3}, {0, 0, 2, 5}, {0, -1.5, 0, 8}, {0, 0, 0, 1}};
const Matrix kSformNegative = {{-1.5, 0, 0, 14}, {0, 1.4, 0.5, -10}, {0, -0.5, 1.9, -7}, {0, 0, 0, 1}};

mevExportGeometry Positive() { return Geometry(kPositive, kPositive, 10, 2, 2, 3); }
mevExportGeometry Negative() { return Geometry(kNegative, kNegative, 16, 1.5, 1.5, 2); }
mevExportGeometry PositiveWithSform() { return Geometry(kObliquePositive, kSformPositive, 10, 2, 2, 3); }
mevExportGeometry NegativeWithSform() { return Geometry(kObliqueNegative, kSformNegative, 16, 1.5, 1.5, 2); }

void ExpectMatrixNear(const Matrix got, const Matrix expected, double tolerance)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[r][c], expected[r][c], tolerance) << "entry " << r << "," << c;
}

double Determinant(const Matrix m)
{
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

struct Pairing
{
  const char* label;
  mevExportGeometry target, source;
};

// Export then import gives M back for each format and each way round of
// the determinants; FLIRT text carries 10 digits, so 1e-6 leaves room for
// the inversions on entries of size 10 to 100.
TEST(TransformImport, ImportUndoesExportForEveryDeterminantPairing)
{
  const std::vector<Pairing> pairings = {
      {"target det > 0, source det > 0", Positive(), Positive()},
      {"target det > 0, source det < 0", Positive(), Negative()},
      {"target det < 0, source det > 0", Negative(), Positive()},
      {"target det < 0, source det < 0", Negative(), Negative()},
      {"sforms other than the qforms, det > 0 / det < 0", PositiveWithSform(), NegativeWithSform()},
      {"sforms other than the qforms, det < 0 / det > 0", NegativeWithSform(), PositiveWithSform()},
  };
  ASSERT_TRUE(Determinant(kPositive) > 0 && Determinant(kSformPositive) > 0 && Determinant(kObliquePositive) > 0);
  ASSERT_TRUE(Determinant(kNegative) < 0 && Determinant(kSformNegative) < 0 && Determinant(kObliqueNegative) < 0);
  // A rigid result and a general affine one (scaling, skew, mirror-free).
  const Matrix affine = {{1.1, 0.2, -0.05, 4.5}, {-0.1, 0.9, 0.3, -7}, {0.08, -0.25, 1.2, 12.25}, {0, 0, 0, 1}};
  for (const Pairing& p : pairings)
    for (const Matrix* M : {&kM, &affine}) {
      SCOPED_TRACE(p.label);
      Matrix got;
      std::string why;
      int dimension = 0;
      ASSERT_TRUE(ImportItkTransform(FormatItkAffine(*M, 3), got, &dimension, why)) << why;
      EXPECT_EQ(dimension, 3);
      ExpectMatrixNear(got, *M, 1e-12);
      ASSERT_TRUE(ImportFlirtMatrix(FormatFlirtMatrix(*M, p.target, p.source), p.target, p.source, got, why)) << why;
      ExpectMatrixNear(got, *M, 1e-6);
      ASSERT_TRUE(ImportWorldMatrix(FormatWorldMatrix(*M, p.target, p.source), p.target, p.source, got, why)) << why;
      ExpectMatrixNear(got, *M, 1e-6);
    }
}

std::string ItkText(const std::string& type, const std::string& parameters, const std::string& fixed)
{
  return "#Insight Transform File V1.0\n#Transform 0\nTransform: " + type + "\nParameters: " + parameters
       + "\nFixedParameters: " + fixed + "\n";
}

// The texts of the worked example, exactly as the other tools write them.
TEST(TransformImport, WorkedExampleTextsGiveItsMatrix)
{
  const std::string itk = ItkText("AffineTransform_double_3_3", "1 0 0 0 0.8 0.6 0 -0.6 0.8 -10 5 2", "0 0 0");
  const std::string centred = ItkText("AffineTransform_double_3_3", "1 0 0 0 0.8 0.6 0 -0.6 0.8 -10 7 -2", "5 5 5");
  const std::string flirt = "1 0 0 7\n0 0.8 0.6 -1.2\n0 -0.6 0.8 5.9\n0 0 0 1\n";
  const std::string niftyreg = "1 0 0 10\n0 0.8 -0.6 -5\n0 0.6 0.8 2\n0 0 0 1\n";
  Matrix got;
  std::string why;
  int dimension = 0;
  for (const std::string& text : {itk, centred}) {
    ASSERT_TRUE(ImportItkTransform(text, got, &dimension, why)) << why;
    ExpectMatrixNear(got, kM, 1e-12);
  }
  // FLIRT: target det > 0 (x mirrored), source det < 0.
  ASSERT_TRUE(ImportFlirtMatrix(flirt, Positive(), Negative(), got, why)) << why;
  ExpectMatrixNear(got, kM, 1e-12);
  ASSERT_TRUE(ImportWorldMatrix(niftyreg, Positive(), Negative(), got, why)) << why;
  ExpectMatrixNear(got, kM, 1e-12);
}

struct SameMapping
{
  const char* label;
  std::string text, asAffine;  // the affine text derived by hand
};

// Each ITK type read here against the affine text of the same mapping,
// worked out by hand (90 degree turns keep the numbers exact).
TEST(TransformImport, EachItkTypeMapsAsItsAffineEquivalent)
{
  auto text = [](double value) {
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%.17g", value);
    return std::string(digits);
  };
  const std::string versorZ = "0 0 " + text(std::sqrt(0.5));  // a 90 degree turn about z
  const std::string halfPi = text(M_PI / 2);
  const std::vector<SameMapping> cases = {
      // Euler3D: R = Rz Rx Ry; Rx(90) Ry(90) = [0 0 1; 1 0 0; 0 1 0].
      {"Euler3DTransform", ItkText("Euler3DTransform_double_3_3", halfPi + " " + halfPi + " 0 1 2 3", "4 5 6"),
       ItkText("AffineTransform_double_3_3", "0 0 1 1 0 0 0 1 0 1 2 3", "4 5 6")},
      // With the ComputeZYX flag: R = Rz Ry Rx; Ry(90) Rx(90) = [0 1 0; 0 0 -1; -1 0 0].
      {"Euler3DTransform ZYX", ItkText("Euler3DTransform_double_3_3", halfPi + " " + halfPi + " 0 1 2 3", "4 5 6 1"),
       ItkText("AffineTransform_double_3_3", "0 1 0 0 0 -1 -1 0 0 1 2 3", "4 5 6")},
      {"VersorRigid3DTransform", ItkText("VersorRigid3DTransform_double_3_3", versorZ + " 1 2 3", "4 5 6"),
       ItkText("AffineTransform_double_3_3", "0 -1 0 1 0 0 0 0 1 1 2 3", "4 5 6")},
      {"Similarity3DTransform", ItkText("Similarity3DTransform_double_3_3", versorZ + " 1 2 3 2", "4 5 6"),
       ItkText("AffineTransform_double_3_3", "0 -2 0 2 0 0 0 0 2 1 2 3", "4 5 6")},
      {"Rigid3DTransform", ItkText("Rigid3DTransform_double_3_3", "0 -1 0 1 0 0 0 0 1 1 2 3", "4 5 6"),
       ItkText("AffineTransform_double_3_3", "0 -1 0 1 0 0 0 0 1 1 2 3", "4 5 6")},
      {"MatrixOffsetTransformBase float", ItkText("MatrixOffsetTransformBase_float_3_3", "0 -1 0 1 0 0 0 0 1 1 2 3",
                                                  "4 5 6"),
       ItkText("AffineTransform_float_3_3", "0 -1 0 1 0 0 0 0 1 1 2 3", "4 5 6")},
      {"Euler2DTransform", ItkText("Euler2DTransform_double_2_2", halfPi + " 1 2", "3 4"),
       ItkText("AffineTransform_double_2_2", "0 -1 1 0 1 2", "3 4")},
      {"Rigid2DTransform", ItkText("Rigid2DTransform_double_2_2", halfPi + " 1 2", "3 4"),
       ItkText("AffineTransform_double_2_2", "0 -1 1 0 1 2", "3 4")},
      {"Similarity2DTransform", ItkText("Similarity2DTransform_double_2_2", "2 " + halfPi + " 1 2", "3 4"),
       ItkText("AffineTransform_double_2_2", "0 -2 2 0 1 2", "3 4")},
  };
  for (const SameMapping& c : cases) {
    SCOPED_TRACE(c.label);
    Matrix got, expected;
    std::string why;
    int dimension = 0, expectedDimension = 0;
    ASSERT_TRUE(ImportItkTransform(c.text, got, &dimension, why)) << why;
    ASSERT_TRUE(ImportItkTransform(c.asAffine, expected, &expectedDimension, why)) << why;
    EXPECT_EQ(dimension, expectedDimension);
    ExpectMatrixNear(got, expected, 1e-12);
  }
}

// The hand-derived affine texts themselves: the 2-D export read back, and
// a centre that moves the offset by c - A c.
TEST(TransformImport, ItkAffineTextsMapAsWritten)
{
  const Matrix planar = {{0.8, -0.6, 0, 3}, {0.6, 0.8, 0, -4}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  Matrix got;
  std::string why;
  int dimension = 0;
  ASSERT_TRUE(ImportItkTransform(FormatItkAffine(planar, 2), got, &dimension, why)) << why;
  EXPECT_EQ(dimension, 2);
  ExpectMatrixNear(got, planar, 1e-12);
  // LPS x -> [0 -1 0; 1 0 0; 0 0 1] (x - c) + c + t with c = (4, 5, 6),
  // t = (1, 2, 3): offset (10, 3, 3); in RAS the flips give M below.
  ASSERT_TRUE(ImportItkTransform(ItkText("AffineTransform_double_3_3", "0 -1 0 1 0 0 0 0 1 1 2 3", "4 5 6"), got,
                                 &dimension, why))
      << why;
  const Matrix expected = {{0, -1, 0, -10}, {1, 0, 0, -3}, {0, 0, 1, 3}, {0, 0, 0, 1}};
  ExpectMatrixNear(got, expected, 1e-12);
}

struct Malformed
{
  const char* label;
  char format;  // 'i' ITK, 'f' FLIRT, 'r' world matrix
  std::string text;
  const char* why;
};

TEST(TransformImport, MalformedTextsAreRefusedWithTheirReason)
{
  const std::string rows = "1 0 0 7\n0 0.8 0.6 -1.2\n0 -0.6 0.8 5.9\n";
  const std::vector<Malformed> cases = {
      {"unknown ITK type", 'i', ItkText("BSplineTransform_double_3_3", "1 2 3", "0 0 0"),
       "BSplineTransform_double_3_3"},
      {"composite ITK file", 'i', ItkText("AffineTransform_double_3_3", "1 0 0 0 1 0 0 0 1 0 0 0", "0 0 0")
                                      + ItkText("AffineTransform_double_3_3", "1 0 0 0 1 0 0 0 1 0 0 0", "0 0 0"),
       "holds 2 transforms"},
      {"ITK parameter missing", 'i', ItkText("AffineTransform_double_3_3", "1 0 0 0 1 0 0 0 1 0 0", "0 0 0"),
       "Parameters holds 11 numbers"},
      {"ITK centre missing", 'i', ItkText("AffineTransform_double_3_3", "1 0 0 0 1 0 0 0 1 0 0 0", "0 0"),
       "FixedParameters holds 2 numbers"},
      {"ITK NaN", 'i', ItkText("AffineTransform_double_3_3", "1 0 0 0 nan 0 0 0 1 0 0 0", "0 0 0"), "not a finite"},
      {"ITK singular", 'i', ItkText("AffineTransform_double_3_3", "1 0 0 2 0 0 0 0 1 0 0 0", "0 0 0"), "singular"},
      {"ITK versor too long", 'i', ItkText("VersorRigid3DTransform_double_3_3", "1 1 0 0 0 0", "0 0 0"),
       "longer than 1"},
      {"ITK line without a name", 'i', "#Insight Transform File V1.0\nAffineTransform_double_3_3\n", "line 2"},
      {"FLIRT row missing", 'f', rows, "3 rows"},
      {"FLIRT number missing", 'f', "1 0 0 7\n0 0.8 0.6\n0 -0.6 0.8 5.9\n0 0 0 1\n", "line 2 holds 3 numbers"},
      {"FLIRT infinity", 'f', rows + "0 0 inf 1\n", "not a finite"},
      {"FLIRT word", 'f', rows + "0 0 zero 1\n", "\"zero\" is not a number"},
      {"FLIRT projective row", 'f', rows + "0 0 0.5 1\n", "last row"},
      {"world matrix singular", 'r', "1 0 0 1\n2 0 0 1\n0 0 1 1\n0 0 0 1\n", "singular"},
      {"world matrix fifth row", 'r', rows + "0 0 0 1\n0 0 0 1\n", "more than 4 rows"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.label);
    Matrix untouched = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}}, got;
    std::memcpy(got, untouched, sizeof(got));
    std::string why;
    int dimension = 0;
    const bool read = c.format == 'i'   ? ImportItkTransform(c.text, got, &dimension, why)
                    : c.format == 'f' ? ImportFlirtMatrix(c.text, Positive(), Negative(), got, why)
                                      : ImportWorldMatrix(c.text, Positive(), Negative(), got, why);
    EXPECT_FALSE(read);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
    EXPECT_EQ(std::memcmp(got, untouched, sizeof(got)), 0);
  }
}

}  // namespace
