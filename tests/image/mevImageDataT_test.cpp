/*
 * Tests for the templated pixel container: allocation, pixel access by index, by coordinates,
 * clamped, mirrored and nearest, inside-image tests, the intensity-weighted centre, cloning, and
 * changes to the image-to-world header. Most tests start from MakeCountingImage, whose pixel
 * values encode their own coordinates, so each expected value can be read back as a position. Each
 * test builds its own images. The ones that check messages capture stderr around a single call.
 * Writing into an unallocated image ends the process, so that case runs as a death test in a child
 * process.
 */
#include "image/mevImageDataT.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Allowed difference between world coordinates computed along two paths in single precision.
constexpr float kWorldTolerance = 1e-4f;

// A 3-D short image whose pixel (x, y, z) holds x + 10 y + 100 z.
void MakeCountingImage(mevImageDataT<short>& image, int nx, int ny, int nz)
{
  const int size[4] = {nx, ny, nz, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  // A default mevImageInfo supplies the orientation. If NewImage refuses, the ASSERT only returns
  // from this void helper and leaves the caller's image empty.
  ASSERT_TRUE(image.NewImage(3, size, spacing, &orientation));
  // With x varying fastest, the value is x + 10y + 100z, so pixel (3, 2, 1) holds 123.
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(x + 10 * y + 100 * z));
}

TEST(mevImageDataT, NewContainerIsEmptyWithTypeDefaults)
{
  mevImageDataT<short> s;
  mevImageDataT<float> f;
  EXPECT_TRUE(s.IsEmpty());
  // The type codes and the user value are checked as exact numbers, so any change to them breaks
  // these lines.
  EXPECT_EQ(s.GetDataType(), 15);
  EXPECT_EQ(f.GetDataType(), 64);
  EXPECT_EQ(f.m_ImageInfo.m_iByteOfType, 4);
  // An empty container reports dimension 1 but zero pixels.
  EXPECT_EQ(s.GetDimension(), 1);
  EXPECT_EQ(s.GetNumberOfPixels(), 0);
  EXPECT_EQ(s.GetGiplUserValue(), 815);
}

TEST(mevImageDataT, IndexOrderAndClampedAccess)
{
  mevImageDataT<short> image;
  MakeCountingImage(image, 3, 2, 1);
  // On a 3-wide row, linear index 5 is 2 + 3·1, which is pixel (2, 1, 0) and holds 2 + 10 = 12.
  EXPECT_EQ(image.GetPixelByIndex(5), image.GetPixelByGreyscale(2, 1, 0, 0));
  EXPECT_EQ(image.GetPixelByIndex(5), 12);
  // Each axis is clamped separately, so (5, -1, 0) becomes (2, 0, 0) and reads 2.
  EXPECT_EQ(image.GetPixelClamped(5, -1, 0), 2);
  const int index[3] = {1, 1, 0};
  // The index array is read as (x, y, z): 1 + 10·1 = 11.
  EXPECT_EQ(image.GetPixelByIndexArray(index), 11);
  EXPECT_EQ(image.GetPixelMax(), 12);
  EXPECT_EQ(image.GetPixelMin(), 0);
}

TEST(mevImageDataT, MirroredAccessReflectsAboutTheEndVoxels)
{
  mevImageDataT<short> image;
  MakeCountingImage(image, 10, 1, 1);
  // Reflection is about the end voxels, which are not repeated: -3 gives 3, and 10 gives 2·9 − 10
  // = 8, so 12 gives 6.
  EXPECT_EQ(image.GetPixelMirrored(-3, 0, 0, 0), 3);
  EXPECT_EQ(image.GetPixelMirrored(10, 0, 0, 0), 8);
  EXPECT_EQ(image.GetPixelMirrored(12, 0, 0, 0), 6);
  // 25 reflects about 9 to -7, which then reflects about 0 to 7.
  EXPECT_EQ(image.GetPixelMirrored(25, 0, 0, 0), 7);  // reflected twice
  EXPECT_EQ(image.GetPixelMirrored(4, 5, -2, 0), 4);  // axes of size 1 map to 0
}

TEST(mevImageDataT, NearestRoundsHalfAwayFromZero)
{
  mevImageDataT<short> image;
  MakeCountingImage(image, 4, 4, 2);
  // Halves round away from zero: (1.5, 0.5) becomes (2, 1), which holds 2 + 10 = 12.
  EXPECT_EQ(image.GetPixelNearest(1.5f, 0.5f, 0, 0), 12);
  // (1.49, 0.4, 0.6) becomes (1, 0, 1), which holds 1 + 100 = 101.
  EXPECT_EQ(image.GetPixelNearest(1.49f, 0.4f, 0.6f, 0), 101);
  EXPECT_FALSE(image.InsideImage(-1, 0, 0, 0));  // where -0.5 rounds to
}

TEST(mevImageDataT, InsideTestsAndTolerance)
{
  mevImageDataT<short> image;
  MakeCountingImage(image, 4, 4, 4);
  // These four checks place the tolerated margin between 0.0009 and 0.0011 voxel, beyond both the
  // first and the last voxel.
  EXPECT_TRUE(image.InsideImageTolerant(-0.0009f, 0, 0, 0));
  EXPECT_FALSE(image.InsideImageTolerant(-0.0011f, 0, 0, 0));
  EXPECT_TRUE(image.InsideImageTolerant(3.0009f, 3, 3, 0));
  // On a 4-voxel axis the last index, 3, is inside, but 3.01 is not, because the plain test has no
  // margin.
  EXPECT_TRUE(image.InsideImage(3.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_FALSE(image.InsideImage(3.01f, 0.0f, 0.0f, 0.0f));
  const float world[4] = {1.5f, 2.5f, 2.5f, 0};
  // With unit spacing and the default orientation, world and voxel coordinates coincide, so this
  // point lies inside the 4³ grid.
  EXPECT_TRUE(image.InsideImageWorld(world));
  float x = -2, y = 9, z = 1.5f, t = 3;
  // Each coordinate is clamped to [0, size−1]. The time axis has size 1, so t becomes 0, and z is
  // already inside so it is kept.
  image.ClampToImage(x, y, z, t);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 3.0f);
  EXPECT_EQ(z, 1.5f);
  EXPECT_EQ(t, 0.0f);
  mevImageDataT<short> empty;
  // An empty image has no voxel, so even the origin is outside, with or without a margin.
  EXPECT_FALSE(empty.InsideImageTolerant(0, 0, 0, 0));
  EXPECT_FALSE(empty.InsideImage(0, 0, 0, 0));
}

TEST(mevImageDataT, GreyCentreIsTheIntensityWeightedMean)
{
  mevImageDataT<short> image;
  const int size[4] = {5, 4, 3, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  // Only two voxels are non-zero, with weights 3 and 1, so the total weight is 4.
  image.SetPixelByGreyscale(1, 1, 1, 0, 3);
  image.SetPixelByGreyscale(4, 3, 2, 0, 1);
  ASSERT_TRUE(image.ComputeGreyCentre(false));
  float x, y, z, t;
  image.GetGreyCentre(x, y, z, t);
  // x = (3·1 + 1·4) / 4 = 1.75; likewise y = 1.5 and z = 1.25.
  EXPECT_FLOAT_EQ(x, (3 * 1 + 1 * 4) / 4.0f);
  EXPECT_FLOAT_EQ(y, (3 * 1 + 1 * 3) / 4.0f);
  EXPECT_FLOAT_EQ(z, (3 * 1 + 1 * 2) / 4.0f);
  EXPECT_FALSE(image.ComputeGreyCentre(false));  // cached
}

TEST(mevImageDataT, GreyCentreOfAZeroImageWarnsAndIsZero)
{
  mevImageDataT<float> image;
  const int size[4] = {3, 3, 3, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  image.SetFileName("zero.nii");
  testing::internal::CaptureStderr();
  // A zero intensity sum still returns true, with a zero centre and a warning. The whole warning
  // text, including the file name, is matched exactly.
  EXPECT_TRUE(image.ComputeGreyCentre(false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: sum of image zero.niigrey level is zero\n");
  float x, y, z, t;
  image.GetGreyCentre(x, y, z, t);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(z, 0.0f);
}

TEST(mevImageDataT, NewImageWithTheSameCountKeepsTheBufferButZeroesIt)
{
  mevImageDataT<short> image;
  MakeCountingImage(image, 4, 3, 2);
  // The pointer is kept to check that the same buffer is reused.
  const short* before = image.GetImageData();
  const int size[4] = {2, 6, 2, 1};
  const float spacing[4] = {2, 2, 2, 1};
  // The pixel counts match (4·3·2 = 24 = 2·6·2), so the buffer is kept, yet every value is reset
  // to 0.
  ASSERT_TRUE(image.NewImage(3, size, spacing, &image.m_ImageInfo));
  EXPECT_EQ(image.GetImageData(), before);
  EXPECT_EQ(image.GetPixelMax(), 0);
  // The slice size is recomputed from the new shape: 2 · 6 = 12.
  EXPECT_EQ(image.m_iSliceSize, 12);
}

TEST(mevImageDataT, NewImageRefusesSizesBeyondIntIndexing)
{
  mevImageDataT<short> image;
  // 2000³ = 8·10⁹ pixels, which is more than 2147483647, the largest int.
  const int size[4] = {2000, 2000, 2000, 1};
  const float spacing[4] = {1, 1, 1, 1};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(image.NewImage(3, size, spacing, nullptr));
  // The refusal message must begin with "error: ".
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("error: ", 0), 0u);
  EXPECT_TRUE(image.IsEmpty());
}

TEST(mevImageDataT, CloneCopiesPixelsGeometryAndHeaderWords)
{
  mevImageDataT<short> image;
  MakeCountingImage(image, 4, 3, 2);
  image.SetGiplFlags(3);
  image.SetFileName("a.nii");
  mevImageDataT<short>* copy = nullptr;
  // CloneTo allocates into the null pointer. The test owns the copy and deletes it at the end.
  image.CloneTo(copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetImageData(), image.GetImageData());
  // The pixels are copied into a separate buffer, not shared: (3, 2, 1) still reads 3 + 20 + 100 =
  // 123.
  EXPECT_EQ(copy->GetPixelByGreyscale(3, 2, 1), 123);
  EXPECT_EQ(copy->GetGiplFlags(), 3);
  EXPECT_EQ(copy->GetFileName(), "a.nii");
  EXPECT_TRUE(copy->SameDimSizeSpacing(&image));
  mevImageDataT<short> empty;
  // Cloning from an empty image succeeds and leaves the copy empty.
  EXPECT_TRUE(copy->CloneFrom(&empty));
  EXPECT_TRUE(copy->IsEmpty());
  delete copy;
}

TEST(mevImageDataTDeathTest, WritingIntoAnEmptyImageEndsTheProcess)
{
  mevImageDataT<short> image;
  // EXPECT_EXIT runs the write in a child process and requires exit code 1 plus the error text.
  EXPECT_EXIT(image.SetPixelByGreyscale(0, 0, 0, 0, 1), testing::ExitedWithCode(1),
              "error: mevImageData does not have m_pImageData");
}

TEST(mevImageDataT, AlignToReferenceGridMatchesCentres)
{
  mevImageDataT<short> image, reference;
  MakeCountingImage(image, 10, 10, 10);
  MakeCountingImage(reference, 20, 20, 20);
  // Shifting the reference grid 5 mm along x checks that the alignment follows the reference's
  // offset.
  reference.m_ImageInfo.m_fQuaternOffset[0] = 5;
  reference.m_ImageInfo.UpdateOrientation(kOrientationFromQuaternion);
  // After alignment, the centre of the 10³ image (voxel 4.5) must land on the same world point as
  // the centre of the 20³ reference (voxel 9.5).
  image.AlignToReferenceGrid(&reference.m_ImageInfo, 1);
  float a[4] = {4.5f, 4.5f, 4.5f, 0}, b[4] = {9.5f, 9.5f, 9.5f, 0};
  image.ImageToWorld(a);
  reference.ImageToWorld(b);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], kWorldTolerance);
}

TEST(mevImageDataT, HeaderTransformsMoveTheImageAndUndoEachOther)
{
  mevImageDataT<short> image;
  MakeCountingImage(image, 6, 5, 4);
  // Rotation by 90 degrees about z, then a shift.
  const float m[16] = {0, -1, 0, 3, 1, 0, 0, -2, 0, 0, 1, 7, 0, 0, 0, 1};
  float before[4] = {2, 3, 1, 0};
  image.ImageToWorld(before);
  // Only the header changes, so a voxel's world point p becomes R·p + t: x' = −y + 3, y' = x − 2,
  // z' = z + 7.
  ASSERT_TRUE(TransformImageHeader(&image, m));
  float after[4] = {2, 3, 1, 0};
  image.ImageToWorld(after);
  EXPECT_NEAR(after[0], -before[1] + 3, kWorldTolerance);
  EXPECT_NEAR(after[1], before[0] - 2, kWorldTolerance);
  EXPECT_NEAR(after[2], before[2] + 7, kWorldTolerance);
  // Applying the inverse to the header returns every voxel to its first world position.
  ASSERT_TRUE(InverseTransformImageHeader(&image, m));
  float back[4] = {2, 3, 1, 0};
  image.ImageToWorld(back);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(back[i], before[i], kWorldTolerance);
  mevImageDataT<short> empty;
  // An image without data is refused.
  EXPECT_FALSE(TransformImageHeader(&empty, m));
}

}  // namespace
