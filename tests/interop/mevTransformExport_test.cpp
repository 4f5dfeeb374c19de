// The exports against the worked example of the conventions (all numbers
// exact) and against the closed-form voxel-to-voxel identities each format
// must satisfy, with images stored both ways round (determinant > 0 and < 0)
// and with an sform that differs from the qform.
#include "interop/mevTransformExport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace {

using Matrix = double[4][4];

// Target world (RAS) to source world: rotation about x (cos 0.8, sin 0.6),
// then a shift of (10, -5, 2).
const Matrix kM = {{1, 0, 0, 10}, {0, 0.8, -0.6, -5}, {0, 0.6, 0.8, 2}, {0, 0, 0, 1}};

mevExportGeometry Geometry(const Matrix G, int nx, int ny, int nz, double px, double py, double pz)
{
  mevExportGeometry g;
  std::memcpy(g.G, G, sizeof(g.G));
  std::memcpy(g.W, G, sizeof(g.W));
  g.size[0] = nx, g.size[1] = ny, g.size[2] = nz;
  g.spacing[0] = px, g.spacing[1] = py, g.spacing[2] = pz;
  return g;
}

// Target: determinant > 0; source: determinant < 0.
mevExportGeometry Target()
{
  const Matrix G = {{2, 0, 0, -9}, {0, 2, 0, -11}, {0, 0, 3, -10.5}, {0, 0, 0, 1}};
  return Geometry(G, 10, 12, 8, 2, 2, 3);
}

mevExportGeometry Source()
{
  const Matrix G = {{-1.5, 0, 0, 12}, {0, 1.5, 0, -12}, {0, 0, 2, -9}, {0, 0, 0, 1}};
  return Geometry(G, 16, 16, 10, 1.5, 1.5, 2);
}

std::vector<double> Numbers(const std::string& text)
{
  std::istringstream in(text);
  std::vector<double> values;
  double v;
  while (in >> v)
    values.push_back(v);
  return values;
}

void Apply(const Matrix m, const double in[3], double out[3])
{
  for (int r = 0; r < 3; ++r)
    out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3];
}

void FromRows(const std::vector<double>& v, Matrix m)
{
  ASSERT_EQ(v.size(), 16u);
  for (int i = 0; i < 16; ++i)
    m[i / 4][i % 4] = v[i];
}

// Solves m x = y for an affine m (by Cramer on the 3x3 block).
void Solve(const Matrix m, const double y[3], double x[3])
{
  const double b[3] = {y[0] - m[0][3], y[1] - m[1][3], y[2] - m[2][3]};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
         + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      a[r][c] = m[r][c];
  const double d = det(a);
  for (int k = 0; k < 3; ++k) {
    double ak[3][3];
    std::memcpy(ak, a, sizeof(a));
    for (int r = 0; r < 3; ++r)
      ak[r][k] = b[r];
    x[k] = det(ak) / d;
  }
}

TEST(TransformExport, ItkTextOfTheWorkedExample)
{
  EXPECT_EQ(FormatItkAffine(kM, 3),
            "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n"
            "Parameters: 1 0 0 0 0.8 0.6 0 -0.6 0.8 -10 5 2\nFixedParameters: 0 0 0\n");
  // 2-D: F = diag(-1, -1) keeps the block and flips the shift.
  const Matrix planar = {{0.8, -0.6, 0, 3}, {0.6, 0.8, 0, -4}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_EQ(FormatItkAffine(planar, 2),
            "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_2_2\n"
            "Parameters: 0.8 -0.6 0.6 0.8 -3 4\nFixedParameters: 0 0\n");
}

TEST(TransformExport, FlirtMatrixOfTheWorkedExample)
{
  EXPECT_EQ(FormatFlirtMatrix(kM, Target(), Source()), "1 0 0 7\n0 0.8 0.6 -1.2\n0 -0.6 0.8 5.9\n0 0 0 1\n");
  EXPECT_EQ(FormatWorldMatrix(kM, Target(), Source()), "1 0 0 10\n0 0.8 -0.6 -5\n0 0.6 0.8 2\n0 0 0 1\n");
}

double Determinant(const mevExportGeometry& g)
{
  const Matrix& w = g.W;
  return w[0][0] * (w[1][1] * w[2][2] - w[1][2] * w[2][1]) - w[0][1] * (w[1][0] * w[2][2] - w[1][2] * w[2][0])
       + w[0][2] * (w[1][0] * w[2][1] - w[1][1] * w[2][0]);
}

// FSL's scaled voxel of voxel v and back (x mirrored when det > 0).
double ScaledX(const mevExportGeometry& g, double x)
{
  return Determinant(g) > 0 ? (g.size[0] - 1 - x) * g.spacing[0] : x * g.spacing[0];
}

double VoxelX(const mevExportGeometry& g, double scaled)
{
  return Determinant(g) > 0 ? g.size[0] - 1 - scaled / g.spacing[0] : scaled / g.spacing[0];
}

// S_t^-1 X S_s v must equal G_t^-1 M^-1 G_s v for every source voxel v, for
// each way round of the two determinants.
TEST(TransformExport, FlirtMatrixMapsSourceVoxelsAsOurMatrixDoes)
{
  const mevExportGeometry a = Target(), b = Source();
  for (const auto& pair : {std::make_pair(a, b), std::make_pair(b, a), std::make_pair(a, a)}) {
    const mevExportGeometry &target = pair.first, &source = pair.second;
    Matrix X;
    FromRows(Numbers(FormatFlirtMatrix(kM, target, source)), X);
    const double voxels[3][3] = {{2, 3, 4}, {0, 0, 0}, {7.5, 1.25, 9}};
    for (const auto& v : voxels) {
      const double s[3] = {ScaledX(source, v[0]), v[1] * source.spacing[1], v[2] * source.spacing[2]};
      double xs[3], sourceWorld[3], targetWorld[3], expected[3];
      Apply(X, s, xs);
      const double got[3] = {VoxelX(target, xs[0]), xs[1] / target.spacing[1], xs[2] / target.spacing[2]};
      Apply(source.G, v, sourceWorld);
      Solve(kM, sourceWorld, targetWorld);
      Solve(target.G, targetWorld, expected);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-9) << "axis " << k;
    }
  }
}

// With an sform other than the qform, the world matrix is written in the
// sform world: W_s^-1 N W_t must equal G_s^-1 M G_t on target voxels.
TEST(TransformExport, WorldMatrixFollowsTheSformOfEachImage)
{
  mevExportGeometry target = Target(), source = Source();
  const Matrix targetSform = {{0, -2, 0, 30}, {2, 0, 0, -4}, {0, 0, 3, 7}, {0, 0, 0, 1}};
  const Matrix sourceSform = {{1.5, 0, 0, -3}, {0, 0, 2, 5}, {0, -1.5, 0, 8}, {0, 0, 0, 1}};
  std::memcpy(target.W, targetSform, sizeof(target.W));
  std::memcpy(source.W, sourceSform, sizeof(source.W));
  Matrix N;
  FromRows(Numbers(FormatWorldMatrix(kM, target, source)), N);
  const double voxels[3][3] = {{2, 3, 4}, {0, 0, 0}, {9, 11, 7}};
  for (const auto& v : voxels) {
    double w[3], n[3], viaN[3], g[3], m[3], viaM[3];
    Apply(target.W, v, w);
    Apply(N, w, n);
    Solve(source.W, n, viaN);
    Apply(target.G, v, g);
    Apply(kM, g, m);
    Solve(source.G, m, viaM);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(viaN[k], viaM[k], 1e-7) << "axis " << k;
  }
}

TEST(TransformExport, OnlyTextSuffixesAreItkNames)
{
  EXPECT_TRUE(IsItkTransformFileName("out/affine.txt"));
  EXPECT_TRUE(IsItkTransformFileName("affine.tfm"));
  EXPECT_FALSE(IsItkTransformFileName("affine.mat"));
  EXPECT_FALSE(IsItkTransformFileName(".txt"));
}

}  // namespace
