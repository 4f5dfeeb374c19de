/*
 * Tests for the label morphology and distance-map functions on short volumes. DilateImage grows
 * each non-zero label by a ball of the given radius in voxels, and a negative radius or ErodeImage
 * shrinks it. The tests pin the ball sizes, how the image border is treated, labels that touch and
 * growth near faces. ComputeDistanceMap fills a float image with millimetre distances, optionally
 * squared or measured from inside the region, and is checked against a brute-force minimum.
 */
#include "image/mevImageMorphology.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void MakeVolume(mevImageDataT<short>& image, int nx, int ny, int nz, const float spacing[3] = nullptr)
{
  const int size[4] = {nx, ny, nz, 1};
  const float unit[4] = {1, 1, 1, 1};
  float s[4] = {1, 1, 1, 1};
  if (spacing)
    s[0] = spacing[0], s[1] = spacing[1], s[2] = spacing[2];
  mevImageInfo orientation;
  // Volumes with nz == 1 are made two-dimensional. Without a spacing, unit spacing is used. The
  // bool result of NewImage is ignored here.
  image.NewImage(nz > 1 ? 3 : 2, size, spacing ? s : unit, &orientation);
}

int CountValue(const mevImageDataT<short>& image, short value)
{
  int count = 0;
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    count += image.GetPixelByIndex(i) == value ? 1 : 0;
  return count;
}

TEST(Morphology, BallSizesOfGrowingASingleVoxel)
{
  const struct
  {
    float radius;
    int voxels;
  } cases[] = {{1.0f, 7}, {1.5f, 19}, {2.0f, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radius);
    mevImageDataT<short> image;
    MakeVolume(image, 11, 11, 11);
    image.SetPixelByGreyscale(5, 5, 5, 0, 5);
    ASSERT_TRUE(DilateImage(&image, c.radius, 0));
    EXPECT_EQ(CountValue(image, 5), c.voxels);
  }
}

TEST(Morphology, RadiusBelowOneIsRefusedAndNegativeRadiusShrinks)
{
  mevImageDataT<short> image;
  MakeVolume(image, 7, 7, 7);
  for (int z = 1; z <= 5; ++z)
    for (int y = 1; y <= 5; ++y)
      for (int x = 1; x <= 5; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, 2);
  // A radius of 0.5 is refused, and the 5³ = 125 cube is left as it was.
  EXPECT_FALSE(DilateImage(&image, 0.5f, 0));
  EXPECT_EQ(CountValue(image, 2), 125);
  // A negative radius shrinks the 5³ cube to 3³.
  ASSERT_TRUE(DilateImage(&image, -1.0f, 0));
  EXPECT_EQ(CountValue(image, 2), 27);  // the boundary layer is removed
  EXPECT_FALSE(ErodeImage(nullptr, 2.0f, 0));
}

TEST(Morphology, ShrinkingClearsTheOutermostVoxels)
{
  mevImageDataT<short> image;
  MakeVolume(image, 5, 5, 5);
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, 1);
  // Even though the whole volume is 1, the outermost layer is cleared, so the border of the image
  // counts as background.
  ASSERT_TRUE(ErodeImage(&image, 1.0f, 0));
  EXPECT_EQ(CountValue(image, 1), 27);
  EXPECT_EQ(image.GetPixelByGreyscale(0, 2, 2), 0);
}

TEST(Morphology, TouchingLabelsDoNotOverwriteEachOther)
{
  mevImageDataT<short> image;
  MakeVolume(image, 9, 9, 9);
  image.SetPixelByGreyscale(3, 4, 4, 0, 1);
  image.SetPixelByGreyscale(4, 4, 4, 0, 2);
  // Each label grows only into background, so the two seeds keep their values and each spreads
  // outward on its own side.
  ASSERT_TRUE(DilateImage(&image, 1.0f, 0));
  EXPECT_EQ(image.GetPixelByGreyscale(3, 4, 4), 1);
  EXPECT_EQ(image.GetPixelByGreyscale(4, 4, 4), 2);
  EXPECT_EQ(image.GetPixelByGreyscale(2, 4, 4), 1);
  EXPECT_EQ(image.GetPixelByGreyscale(5, 4, 4), 2);
}

TEST(Morphology, GrowingWrapsAcrossRowsNearAFace)
{
  mevImageDataT<short> image;
  MakeVolume(image, 10, 10, 10);
  image.SetPixelByGreyscale(9, 4, 4, 0, 3);
  // Radius 2 reaches linear offsets up to ±2 from x = 9.
  ASSERT_TRUE(DilateImage(&image, 2.0f, 0));
  // Linear offsets +1 and +2 from x = 9 land on x = 0 and 1 of the next row.
  EXPECT_EQ(image.GetPixelByGreyscale(0, 5, 4), 3);
  EXPECT_EQ(image.GetPixelByGreyscale(1, 5, 4), 3);
}

TEST(Morphology, TwoDimensionalBorderPixelsNeverSpread)
{
  mevImageDataT<short> image;
  MakeVolume(image, 6, 6, 1);
  // The interior pixel gains its 4 in-plane neighbours, so 5 pixels, while the pixel on column 0
  // stays alone: 6 in all.
  image.SetPixelByGreyscale(0, 3, 0, 0, 4);  // on the outermost column
  image.SetPixelByGreyscale(3, 3, 0, 0, 4);
  ASSERT_TRUE(DilateImage(&image, 1.0f, 0));
  EXPECT_EQ(CountValue(image, 4), 1 + 5);
}

TEST(DistanceMap, AnisotropicSpacingGivesMillimetres)
{
  mevImageDataT<short> image;
  const float spacing[3] = {2, 1, 1};
  MakeVolume(image, 7, 7, 7, spacing);
  image.SetPixelByGreyscale(3, 3, 3, 0, 10);
  mevImageDataT<float> distance;
  // Without the two flags, each voxel gets its distance in millimetres to the nearest voxel of
  // value 10.
  ASSERT_TRUE(ComputeDistanceMap(&image, &distance, 1, 32000, false, false));
  EXPECT_EQ(distance.GetPixelByGreyscale(3, 3, 3), 0.0f);
  // One step along x is 2 mm, one step along y is 1 mm.
  EXPECT_FLOAT_EQ(distance.GetPixelByGreyscale(4, 3, 3), 2.0f);
  EXPECT_FLOAT_EQ(distance.GetPixelByGreyscale(3, 4, 3), 1.0f);
  // An offset of (2, 2, 1) voxels is (4, 2, 1) mm, giving √21.
  EXPECT_FLOAT_EQ(distance.GetPixelByGreyscale(5, 5, 4), std::sqrt(16.0f + 4.0f + 1.0f));
  // The last flag gives squared distances: voxel zero is (3, 3, 3) voxels, or (6, 3, 3) mm, away,
  // giving 36 + 9 + 9.
  ASSERT_TRUE(ComputeDistanceMap(&image, &distance, 1, 32000, false, true));
  EXPECT_FLOAT_EQ(distance.GetPixelByGreyscale(0, 0, 0), 36.0f + 9.0f + 9.0f);
  // Inside-is-one: distance from the region's voxels to the outside.
  ASSERT_TRUE(ComputeDistanceMap(&image, &distance, 1, 32000, true, false));
  // Measured from inside, the single region voxel is 1 mm from its nearest outside neighbour along
  // y, and voxels outside the region read 0.
  EXPECT_FLOAT_EQ(distance.GetPixelByGreyscale(3, 3, 3), 1.0f);
  EXPECT_EQ(distance.GetPixelByGreyscale(0, 0, 0), 0.0f);
}

TEST(DistanceMap, MatchesBruteForceOnAnIrregularRegion)
{
  mevImageDataT<short> image;
  const float spacing[3] = {1.5f, 1, 2.5f};
  MakeVolume(image, 9, 8, 6, spacing);
  const int seeds[][3] = {{1, 1, 1}, {7, 2, 4}, {4, 6, 0}, {2, 5, 5}};
  for (const auto& s : seeds)
    image.SetPixelByGreyscale(s[0], s[1], s[2], 0, 1);
  mevImageDataT<float> distance;
  // Squared distances are compared directly with the brute force below.
  ASSERT_TRUE(ComputeDistanceMap(&image, &distance, 1, 1, false, true));
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        // Brute force: the smallest squared millimetre distance to any seed.
        double best = 1e30;
        for (const auto& s : seeds) {
          const double dx = (x - s[0]) * 1.5, dy = (y - s[1]) * 1.0, dz = (z - s[2]) * 2.5;
          best = std::min(best, dx * dx + dy * dy + dz * dz);
        }
        ASSERT_NEAR(distance.GetPixelByGreyscale(x, y, z), best, 1e-4) << x << "," << y << "," << z;
      }
}

}  // namespace
