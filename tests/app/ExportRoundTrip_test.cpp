// The exported transformations applied by an independent resampler written
// here, following each tool's own convention, must reproduce the source
// image that razozo resampled into the target grid. The target is stored
// with a positive determinant and the source with a negative one, so a
// missing x mirror or LPS flip shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "AppFixtures.h"
#include "base/console.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

using Matrix = double[4][4];

// Test intensity in world millimetres: a Gaussian bump of height 900 centred at (2, -3, 1) on a
// base of 600, plus a ramp in x and y. Any swapped or mirrored axis therefore changes the values.
// At the centre it gives 600 + 900 + 30 + 24 = 1554.
double Phantom(double x, double y, double z)
{
  return 600.0 + 900.0 * std::exp(-((x - 2) * (x - 2) + (y + 3) * (y + 3) + (z - 1) * (z - 1)) / 120.0)
       + 15.0 * x - 8.0 * y;
}

// Uses only the upper 3x4 of the homogeneous matrix and ignores the last row, so it is right only
// for affine matrices.
void Apply(const Matrix m, const double in[3], double out[3])
{
  for (int r = 0; r < 3; ++r)
    out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3];
}

// Inverts an affine matrix. The 3x3 part is the adjugate divided by the determinant, then the
// translation becomes -A⁻¹t. It needs the bottom row 0 0 0 1 and a nonzero determinant.
void Invert(const Matrix m, Matrix out)
{
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                   + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cyclic indices give each cofactor with its sign already built in, and reading m at column
      // c, row r transposes them into the adjugate.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  // Maps the old translation back through the inverted 3x3, so out applied to m's translation
  // gives the origin.
  for (int r = 0; r < 3; ++r)
    out[r][3] = -(out[r][0] * m[0][3] + out[r][1] * m[1][3] + out[r][2] * m[2][3]);
  out[3][0] = out[3][1] = out[3][2] = 0.0;
  out[3][3] = 1.0;
}

// Copies the image's voxel-to-world matrix into doubles, so the checks below run in double
// precision.
void Geometry(const mevImageDataT<short>& image, Matrix G)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      G[r][c] = image.m_ImageInfo.m_fImageToWorldMatrix[r][c];
}

// A missing file gives an empty string rather than a failure.
std::string Text(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads 16 whitespace-separated numbers row by row. On a short file the ASSERT returns early and
// leaves the remaining entries unset.
void ReadRows(const std::string& path, Matrix m)
{
  std::istringstream in(Text(path));
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(in >> m[i / 4][i % 4]) << path;
}

// Trilinear value of the source at a voxel position; NaN outside.
double Sample(const mevImageDataT<short>& image, const double v[3])
{
  const int* s = image.m_ImageInfo.m_iSize;
  const int x0 = static_cast<int>(std::floor(v[0])), y0 = static_cast<int>(std::floor(v[1])),
            z0 = static_cast<int>(std::floor(v[2]));
  // All eight neighbours must exist, so a position on an axis's last index counts as outside. For
  // example, x = 27.0 in a 28-wide image is outside.
  if (x0 < 0 || y0 < 0 || z0 < 0 || x0 + 1 >= s[0] || y0 + 1 >= s[1] || z0 + 1 >= s[2])
    return NAN;
  // For v[0] = 3.25: x0 = 3 and fx = 0.25, giving weight 0.75 to x = 3 and 0.25 to x = 4.
  const double fx = v[0] - x0, fy = v[1] - y0, fz = v[2] - z0;
  double sum = 0.0;
  for (int k = 0; k < 8; ++k) {
    // Each bit of k picks the low or high corner along one axis, so k = 0..7 visits all eight
    // corners once.
    const int dx = k & 1, dy = (k >> 1) & 1, dz = (k >> 2) & 1;
    const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
    sum += w * image.GetPixelByGreyscale(x0 + dx, y0 + dy, z0 + dz);
  }
  return sum;
}

class ExportRoundTrip : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolder();
    // Target: identity directions (determinant > 0), 2 mm voxels.
    const int targetSize[4] = {20, 18, 14, 1};
    const float targetSpacing[4] = {2, 2, 2, 1};
    mevImageInfo targetOrientation;
    // With 2 mm voxels and sizes 20, 18, 14, these offsets centre the grid on the origin: x runs
    // from -19 to +19 mm.
    targetOrientation.m_fQuaternOffset[0] = -19, targetOrientation.m_fQuaternOffset[1] = -17;
    targetOrientation.m_fQuaternOffset[2] = -13;
    targetOrientation.UpdateOrientation(kOrientationFromQuaternion);
    Fill(target, 3, targetSize, targetSpacing, targetOrientation);
    // Source: x and z reversed with qfac -1 (determinant < 0), 1.5 mm voxels.
    const int sourceSize[4] = {28, 26, 20, 1};
    const float sourceSpacing[4] = {1.5f, 1.5f, 2, 1};
    mevImageInfo sourceOrientation;
    sourceOrientation.m_fQuaternFac = -1, sourceOrientation.m_fQuaternC = 1;
    sourceOrientation.m_fQuaternOffset[0] = 20, sourceOrientation.m_fQuaternOffset[1] = -19;
    sourceOrientation.m_fQuaternOffset[2] = -19;
    sourceOrientation.UpdateOrientation(kOrientationFromQuaternion);
    Fill(source, 3, sourceSize, sourceSpacing, sourceOrientation);
    // Both images are written before the run, and the in-memory source is what Sample reads later,
    // so razozo and the check see the same voxels.
    ASSERT_TRUE(SaveImage(&target, 15, folder + "target.nii"));
    ASSERT_TRUE(SaveImage(&source, 15, folder + "source.nii"));
    // The transformation to export: a rotation about x and y and a shift.
    mevTransformAffine K;
    K.m_iDimension = 3;
    const float angles[4] = {8, -5, 0, 0}, shift[4] = {2.5f, -1.5f, 1, 0};
    K.SetRotationAngles(angles);
    K.SetTranslation(shift);
    ASSERT_TRUE(K.SaveTransform(folder + "K"));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        M[r][c] = K.m_fMatrix[r][c];
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output

  void Fill(mevImageDataT<short>& image, int dimension, const int size[4], const float spacing[4],
            const mevImageInfo& orientation)
  {
    // Every voxel holds the phantom at its own world position. Source and target therefore agree
    // wherever they overlap in space, whatever their grids.
    image.NewImage(dimension, size, spacing, &orientation);
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
          image.ImageToWorld(p);
          image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(std::lround(Phantom(p[0], p[1], p[2]))));
        }
  }

  // Compares razozo's resampled source with the source sampled through
  // `toSourceVoxel` at every target voxel whose sample lies inside.
  void ExpectSameResampling(const std::function<void(const double[3], double[3])>& toSourceVoxel)
  {
    mevImageDataT<short> resampled;
    ASSERT_TRUE(resampled.OpenImage(folder + "out.nii.gz"));
    int compared = 0;
    double largest = 0.0;
    // Walks the target grid because the resampled output shares it.
    const int* s = target.m_ImageInfo.m_iSize;
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) {
          const double v[3] = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
          double u[3];
          toSourceVoxel(v, u);
          const double expected = Sample(source, u);
          if (std::isnan(expected))
            continue;
          // Keeps the worst absolute difference over the voxels whose source sample falls inside
          // the source.
          largest = std::fmax(largest, std::fabs(expected - resampled.GetPixelByGreyscale(x, y, z)));
          ++compared;
        }
    // With 20 x 18 x 14 = 5040 target voxels, more than 2520 must be compared, so a mapping that
    // misses the source cannot pass trivially.
    EXPECT_GT(compared, s[0] * s[1] * s[2] / 2);
    EXPECT_LE(largest, 1.0);  // rounding to the stored integers
  }

  mevImageDataT<short> target, source;
  Matrix M;
  std::string folder;
};

TEST_F(ExportRoundTrip, EachExportReproducesTheResampledSource)
{
  // With "-pre 0 K.AFF" and "-steps 0", the run ends at K. Each export then describes K, and
  // out.nii.gz is the source resampled through it.
  const std::string command = std::string(RAZOZO_BINARY) + " -target " + folder + "target.nii -source " + folder
                            + "source.nii -pre 0 " + folder + "K.AFF -steps 0 -v 0 -o " + folder + "out -export-itk "
                            + folder + "itk.txt -export-fsl " + folder + "flirt.mat -export-ras " + folder
                            + "world.txt > " + folder + "log 2>&1";
  // On failure the run's captured log is shown.
  ASSERT_EQ(std::system(command.c_str()), 0) << Text(folder + "log");
  Matrix Gt, Gs, GsInverse;
  Geometry(target, Gt);
  Geometry(source, Gs);
  // GsInverse takes a source world point back to source voxel indices; all three checks end with
  // it.
  Invert(Gs, GsInverse);

  SCOPED_TRACE("ITK: fixed LPS point to moving LPS point");
  std::istringstream itk(Text(folder + "itk.txt"));
  std::string line, parameters;
  // Keeps the last line that starts with the prefix; 12 is the length of "Parameters: ".
  while (std::getline(itk, line))
    if (line.rfind("Parameters: ", 0) == 0)
      parameters = line.substr(12);
  std::istringstream values(parameters);
  // The loop below reads the first nine values as the 3x3 matrix row by row and the last three as
  // the translation.
  double p[12];
  for (double& v : p)
    ASSERT_TRUE(values >> v) << parameters;
  ExpectSameResampling([&](const double v[3], double u[3]) {
    double ras[3];
    Apply(Gt, v, ras);
    const double lps[3] = {-ras[0], -ras[1], ras[2]};
    double moved[3];
    for (int r = 0; r < 3; ++r)
      moved[r] = p[r * 3] * lps[0] + p[r * 3 + 1] * lps[1] + p[r * 3 + 2] * lps[2] + p[9 + r];
    const double back[3] = {-moved[0], -moved[1], moved[2]};
    Apply(GsInverse, back, u);
  });

  SCOPED_TRACE("FLIRT: source scaled voxel to target scaled voxel");
  Matrix X, XInverse;
  ReadRows(folder + "flirt.mat", X);
  Invert(X, XInverse);
  ExpectSameResampling([&](const double v[3], double u[3]) {
    // Target det > 0: x mirrored; source det < 0: plain voxel sizes.
    const double scaled[3] = {(target.m_ImageInfo.m_iSize[0] - 1 - v[0]) * 2.0, v[1] * 2.0, v[2] * 2.0};
    double s[3];
    // flirt.mat maps source scaled voxels to target scaled voxels, so its inverse is needed to go
    // from the target to the source.
    Apply(XInverse, scaled, s);
    // Divides by the source voxel sizes 1.5, 1.5 and 2 mm to get voxel indices.
    u[0] = s[0] / 1.5, u[1] = s[1] / 1.5, u[2] = s[2] / 2.0;
  });

  SCOPED_TRACE("world matrix: target world to source world");
  Matrix N;
  ReadRows(folder + "world.txt", N);
  ExpectSameResampling([&](const double v[3], double u[3]) {
    double w[3], moved[3];
    Apply(Gt, v, w);
    // world.txt maps target world points to source world points directly, with no axis flips.
    Apply(N, w, moved);
    Apply(GsInverse, moved, u);
  });
}

TEST_F(ExportRoundTrip, AnItkExportNotNamedTxtOrTfmIsRefused)
{
  const std::string command = std::string(RAZOZO_BINARY) + " -target " + folder + "target.nii -source " + folder
                            + "source.nii -steps 0 -o " + folder + "out -export-itk " + folder + "itk.mat > " + folder
                            + "log 2>&1";
  // A refused option ends the run with status 255; WEXITSTATUS unpacks it from the system()
  // result.
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 255);
  EXPECT_NE(Text(folder + "log").find("error: -export-itk needs a file name ending in .txt or .tfm"), std::string::npos);
}

}  // namespace
