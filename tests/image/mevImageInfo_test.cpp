/*
 * Tests for the geometry record: the image-to-world and world-to-image matrices, and how
 * UpdateOrientation rebuilds them from the quaternion, from the matrix, from rotation and origin,
 * or from spacing alone. ObliqueInfo provides an oblique, anisotropic, left-handed reference; each
 * method must reproduce it after its own inputs are cleared. Further tests cover spacing changes
 * and ROI growth, which both keep voxel zero in place, the time axis, the quaternion text round
 * trip, the bounding box and the saturating pixel count. Fields are set directly, so
 * UpdateOrientation must be called before the matrices are read.
 */
#include "image/mevImageInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <sstream>

namespace {

// Geometry is single precision; a few ulps of a 100 mm coordinate.
constexpr float kWorldTolerance = 1e-4f;

// Pass a tolerance of 0 to require exact equality.
void ExpectPoint(const float* p, float x, float y, float z, float tolerance = kWorldTolerance)
{
  EXPECT_NEAR(p[0], x, tolerance);
  EXPECT_NEAR(p[1], y, tolerance);
  EXPECT_NEAR(p[2], z, tolerance);
}

// An oblique, anisotropic, left-handed geometry set through the quaternion.
mevImageInfo ObliqueInfo()
{
  mevImageInfo info;
  info.m_iDimension = 3;
  info.m_iSize[0] = 20, info.m_iSize[1] = 16, info.m_iSize[2] = 9;
  info.m_fSpacing[0] = 1.5f, info.m_fSpacing[1] = 0.8f, info.m_fSpacing[2] = 3.0f;
  info.m_fQuaternB = 0.1f, info.m_fQuaternC = -0.2f, info.m_fQuaternD = 0.3f;
  info.m_fQuaternOffset[0] = 12, info.m_fQuaternOffset[1] = -30, info.m_fQuaternOffset[2] = 7;
  info.m_fQuaternFac = -1.0f;
  // The matrices are rebuilt only by this call, after all the quaternion fields have been written.
  info.UpdateOrientation(kOrientationFromQuaternion);
  return info;
}

void ExpectSameMatrices(const mevImageInfo& a, const mevImageInfo& b)
{
  // Only the three affine rows of each matrix are compared; the fourth row is not.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(a.m_fImageToWorldMatrix[i][j], b.m_fImageToWorldMatrix[i][j], kWorldTolerance) << i << j;
      EXPECT_NEAR(a.m_fWorldToImageMatrix[i][j], b.m_fWorldToImageMatrix[i][j], kWorldTolerance) << i << j;
    }
}

TEST(mevImageInfo, DefaultRecordIsTheIdentityAndRightHanded)
{
  mevImageInfo info;
  float p[4] = {3, 4, 5, 6};
  // The default record maps exactly both ways, with no rounding.
  info.ImageToWorld(p);
  ExpectPoint(p, 3, 4, 5, 0.0f);
  info.WorldToImage(p);
  ExpectPoint(p, 3, 4, 5, 0.0f);
  const std::string text = info.GetInfoString();
  EXPECT_NE(text.find("orientation method: 0; Right hand coordinate \n"), std::string::npos);
  // A default record prints an empty file name and dimension 0 at the start of its text.
  EXPECT_EQ(text.rfind("filename:\nproblem of dimension: 0\n", 0), 0u);
  EXPECT_FLOAT_EQ(info.m_fSpacing[3], 0.016666668f);
}

TEST(mevImageInfo, RotationAndOriginPlaceTheGridCentre)
{
  mevImageInfo info;
  info.m_iDimension = 3;
  for (int i = 0; i < 3; ++i) {
    // 11 voxels at 2 mm span 20 mm along each axis.
    info.m_iSize[i] = 11;
    info.m_fSpacing[i] = 2.0f;
  }
  // This method places the grid centre at m_fOrigin, which is 0 by default. So voxel 5 maps to 0
  // and voxel 0 to -10, and the quaternion offset is set to the world position of voxel zero.
  info.UpdateOrientation(kOrientationFromRotationOrigin);
  float centre[4] = {5, 5, 5, 0}, corner[4] = {0, 0, 0, 0};
  info.ImageToWorld(centre);
  info.ImageToWorld(corner);
  ExpectPoint(centre, 0, 0, 0);
  ExpectPoint(corner, -10, -10, -10);
  ExpectPoint(info.m_fQuaternOffset, -10, -10, -10);
  EXPECT_EQ(info.m_iOrientationMethod, kOrientationFromRotationOrigin);
}

TEST(mevImageInfo, NegativeQfacNegatesTheThirdColumn)
{
  mevImageInfo info;
  info.m_iDimension = 3;
  info.m_fSpacing[0] = 2, info.m_fSpacing[1] = 3, info.m_fSpacing[2] = 4;
  // A qfac of -1 flips only the third column, so the diagonal reads 2, 3, -4.
  info.m_fQuaternFac = -1;
  info.UpdateOrientation(kOrientationFromQuaternion);
  EXPECT_FLOAT_EQ(info.m_fImageToWorldMatrix[0][0], 2);
  EXPECT_FLOAT_EQ(info.m_fImageToWorldMatrix[1][1], 3);
  EXPECT_FLOAT_EQ(info.m_fImageToWorldMatrix[2][2], -4);
  EXPECT_NE(info.GetInfoString().find("Left hand coordinate"), std::string::npos);
}

TEST(mevImageInfo, EveryOrientationMethodRebuildsTheSameGeometry)
{
  const mevImageInfo reference = ObliqueInfo();
  // Invariants: inverse, spacing columns, offset and grid-centre origin.
  float centre[4] = {9.5f, 7.5f, 4.0f, 0};
  // The grid centre is (size−1)/2 on each axis: (19/2, 15/2, 8/2) = (9.5, 7.5, 4).
  reference.ImageToWorld(centre);
  ExpectPoint(reference.m_fOrigin, centre[0], centre[1], centre[2]);
  for (int j = 0; j < 3; ++j) {
    // Each column's length must equal that axis's spacing, so the rotation part holds no scaling
    // of its own.
    float norm = 0;
    for (int i = 0; i < 3; ++i)
      norm += reference.m_fImageToWorldMatrix[i][j] * reference.m_fImageToWorldMatrix[i][j];
    EXPECT_NEAR(std::sqrt(norm), reference.m_fSpacing[j], 1e-5f);
  }

  mevImageInfo fromMatrix = reference;
  // With the quaternion zeroed, the matrix method has to recover it, and the sign of qfac, from
  // the matrix alone.
  fromMatrix.m_fQuaternB = fromMatrix.m_fQuaternC = fromMatrix.m_fQuaternD = 0;
  fromMatrix.UpdateOrientation(kOrientationFromMatrix);
  ExpectSameMatrices(fromMatrix, reference);
  EXPECT_NEAR(fromMatrix.m_fQuaternB, reference.m_fQuaternB, 1e-5f);
  EXPECT_NEAR(fromMatrix.m_fQuaternD, reference.m_fQuaternD, 1e-5f);
  EXPECT_EQ(fromMatrix.m_fQuaternFac, -1.0f);

  mevImageInfo fromRotation = reference;
  // With the matrix zeroed, the rotation-and-origin method has to rebuild it entirely.
  for (auto& row : fromRotation.m_fImageToWorldMatrix)
    for (float& v : row)
      v = 0;
  fromRotation.UpdateOrientation(kOrientationFromRotationOrigin);
  ExpectSameMatrices(fromRotation, reference);

  mevImageInfo fromSpacing = reference;
  // The spacing method drops both rotation and offset: (2, 3, 4) maps to (2·1.5, 3·0.8, 4·3) = (3,
  // 2.4, 12).
  fromSpacing.UpdateOrientation(kOrientationFromSpacing);
  float p[4] = {2, 3, 4, 0};
  fromSpacing.ImageToWorld(p);
  ExpectPoint(p, 3.0f, 2.4f, 12.0f);
  EXPECT_EQ(fromSpacing.m_fQuaternOffset[0], 0.0f);
}

TEST(mevImageInfo, UndefinedMethodChangesNoMatrixButIsRecorded)
{
  mevImageInfo info = ObliqueInfo();
  const float before = info.m_fImageToWorldMatrix[0][1];
  testing::internal::CaptureStderr();
  // 7 names no method, so the matrices stay as they were, yet the number is still stored.
  info.UpdateOrientation(7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: undefined orientation method\n");
  EXPECT_EQ(info.m_fImageToWorldMatrix[0][1], before);
  EXPECT_EQ(info.m_iOrientationMethod, 7);
}

TEST(mevImageInfo, ChangeSpacingKeepsExtentAndVoxelZero)
{
  mevImageInfo info = ObliqueInfo();
  info.m_iSize[0] = 256;
  info.m_fSpacing[0] = 1;
  info.UpdateOrientation(kOrientationFromQuaternion);
  float before[4] = {0, 0, 0, 0};
  info.ImageToWorld(before);
  const float spacing[4] = {2, 0.8f, 3, 1};
  // The extent along x is 255 mm; 255/2 + 1 = 128.5, which rounds up to 129 voxels. The world
  // position of voxel zero is kept.
  ASSERT_TRUE(info.ChangeSpacing(spacing));
  EXPECT_EQ(info.m_iSize[0], 129);
  float after[4] = {0, 0, 0, 0};
  info.ImageToWorld(after);
  ExpectPoint(after, before[0], before[1], before[2]);
  // A null spacing array is refused.
  EXPECT_FALSE(info.ChangeSpacing(nullptr));
}

TEST(mevImageInfo, ExtendROIGrowsAroundAndRefusesEmptyAxes)
{
  mevImageInfo info = ObliqueInfo();
  info.m_iSize[0] = info.m_iSize[1] = info.m_iSize[2] = 10;
  info.UpdateOrientation(kOrientationFromQuaternion);
  float oldVoxelZero[4] = {0, 0, 0, 0};
  info.ImageToWorld(oldVoxelZero);
  const int grow[4] = {2, 2, 2, 0};
  // Each axis grows by 2 + 2, from 10 to 14. The old voxel zero now sits at voxel (2, 2, 2), at
  // the same world point.
  ASSERT_TRUE(info.ExtendROI(grow, grow));
  EXPECT_EQ(info.m_iSize[0], 14);
  EXPECT_EQ(info.m_iSize[2], 14);
  EXPECT_EQ(info.m_iDimension, 3);
  float p[4] = {2, 2, 2, 0};
  info.ImageToWorld(p);
  ExpectPoint(p, oldVoxelZero[0], oldVoxelZero[1], oldVoxelZero[2]);

  // Growing by -6 below and -5 above would leave 10 − 11 = -1 voxels, so the call warns and
  // changes nothing.
  const int lower[4] = {-6, 0, 0, 0}, upper[4] = {-5, 0, 0, 0};
  mevImageInfo small;
  small.m_iSize[0] = 10;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(small.ExtendROI(lower, upper));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: size of dimension 0 will be less than 1 if extend ROI, hence not action be applied\n");
  EXPECT_EQ(small.m_iSize[0], 10);
}

TEST(mevImageInfo, TimeCoordinatePassesUnlessFourDimensionalWithTimeStep)
{
  mevImageInfo info;
  info.m_iDimension = 3;
  info.m_fSpacing[3] = 2.0f;
  float p[4] = {0, 0, 0, 5};
  // With dimension 3, t passes through unchanged, whatever the time spacing.
  info.ImageToWorld(p);
  EXPECT_EQ(p[3], 5.0f);
  info.m_iDimension = 4;
  info.m_fOrigin[3] = 1.0f;
  // With dimension 4, t maps as t · spacing + origin: 5·2 + 1 = 11.
  info.ImageToWorld(p);
  EXPECT_EQ(p[3], 11.0f);
  info.WorldToImage(p);
  EXPECT_EQ(p[3], 5.0f);
  // With a zero time step, WorldToImage leaves t as it is rather than dividing by zero.
  info.m_fSpacing[3] = 0.0f;
  info.WorldToImage(p);
  EXPECT_EQ(p[3], 5.0f);
}

TEST(mevImageInfo, QuaternionTextRoundTrip)
{
  mevImageInfo written;
  written.m_fQuaternOffset[0] = 10, written.m_fQuaternOffset[1] = 20, written.m_fQuaternOffset[2] = 30;
  // The text is a header line, then qf, qb, qc, qd, qx, qy, qz as six-decimal numbers separated by
  // tabs.
  const std::string text = written.GetQuaternionString();
  EXPECT_EQ(text, "#quaternion qf,qb,qc,qd,qx,qy,qz#\n1.000000\t 0.000000\t0.000000\t0.000000\t 10.000000\t20.000000\t30.000000\n");
  mevImageInfo read = ObliqueInfo();
  // Unit spacing makes the rebuilt matrix show the bare rotation and the offsets.
  read.m_fSpacing[0] = read.m_fSpacing[1] = read.m_fSpacing[2] = 1;
  std::istringstream in(text);
  ASSERT_TRUE(read.ReadQuaternion(in));
  EXPECT_EQ(read.m_fQuaternFac, 1.0f);
  EXPECT_EQ(read.m_fQuaternB, 0.0f);
  EXPECT_EQ(read.m_fImageToWorldMatrix[0][0], 1.0f);
  EXPECT_EQ(read.m_fImageToWorldMatrix[1][2], 0.0f);
  EXPECT_EQ(read.m_fImageToWorldMatrix[0][3], 10.0f);
  EXPECT_EQ(read.m_fImageToWorldMatrix[1][3], 20.0f);
  EXPECT_EQ(read.m_fImageToWorldMatrix[2][3], 30.0f);

  // Numbers missing from a short line are read as 0, and the read still succeeds.
  std::istringstream partial("-1 0 0\n");
  ASSERT_TRUE(read.ReadQuaternion(partial));
  EXPECT_EQ(read.m_fQuaternFac, -1.0f);
  EXPECT_EQ(read.m_fQuaternOffset[2], 0.0f);  // missing numbers read as 0
  std::istringstream bad;
  // A stream already in a failed state is refused.
  bad.setstate(std::ios::failbit);
  EXPECT_FALSE(read.ReadQuaternion(bad));
}

TEST(mevImageInfo, BoundingBoxSortsTheTwoMappedCorners)
{
  mevImageInfo info;
  info.m_iDimension = 3;
  // The x extent is (5−1)·2 = 8 mm.
  info.m_iSize[0] = 5, info.m_iSize[1] = 3, info.m_iSize[2] = 2;
  info.m_fSpacing[0] = 2;
  info.m_fQuaternFac = -1;
  info.UpdateOrientation(kOrientationFromQuaternion);
  float low[4], high[4];
  // The corners at voxel zero and at voxel size−1 map to (0, 0, 0) and (8, 2, -1), because qfac
  // flips z. They are then sorted per axis into low and high.
  info.GetWorldBoundingBox(low, high);
  ExpectPoint(low, 0, 0, -1, 0);
  ExpectPoint(high, 8, 2, 0, 0);
  int size[4] = {0, 0, 0, 0};
  const float spacing[4] = {3, 1, 1, 1};
  // 8/3 + 1 ≈ 3.67, which rounds up to 4.
  info.SizeForSpacing(spacing, size);
  EXPECT_EQ(size[0], 4);  // ceil(8 / 3 + 1)
  // The voxel volume is the product of the three spacings: 2·1·1.
  EXPECT_FLOAT_EQ(info.GetPixelVolume(), 2.0f);
}

TEST(mevImageInfo, CopyOrientationNeedsASource)
{
  mevImageInfo info;
  testing::internal::CaptureStderr();
  // A null source is refused with an error.
  EXPECT_FALSE(info.CopyOrientationFrom(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: image info source is null in \n");
  const mevImageInfo source = ObliqueInfo();
  // Copying the orientation makes SameOrientation hold.
  EXPECT_TRUE(info.SetOrientationFrom(&source));
  EXPECT_TRUE(info.SameOrientation(&source));
  EXPECT_EQ(info.m_iDimension, 3);  // taken because 0 was out of range
  // The dimension, size and spacing check still fails against the source.
  EXPECT_FALSE(info.SameDimSizeSpacing(&source));
}

}  // namespace

// Damaged headers claim sizes whose product overflows even 64 bits; the
// count saturates instead (and reads as INT_MAX, which readers refuse).
TEST(ImageInfoCount, HugeSizesSaturateWithoutOverflow)
{
  mevImageInfo info;
  // The product of four INT_MAX values is far beyond 64 bits.
  const int huge[4] = {2147483647, 2147483647, 2147483647, 2147483647};
  std::copy(huge, huge + 4, info.m_iSize);
  EXPECT_EQ(info.GetNumberOfPixelsChecked(), mevImageInfo::kTooManyPixels);
  EXPECT_EQ(info.GetNumberOfPixels(), 2147483647);
  // One zero axis makes the count 0, even beside huge axes.
  const int empty[4] = {2147483647, 0, 2147483647, 1};
  std::copy(empty, empty + 4, info.m_iSize);
  EXPECT_EQ(info.GetNumberOfPixelsChecked(), 0);
  // All four axes are counted, time included: 4·5·6·2 = 240.
  const int plain[4] = {4, 5, 6, 2};
  std::copy(plain, plain + 4, info.m_iSize);
  EXPECT_EQ(info.GetNumberOfPixelsChecked(), 240);
}
