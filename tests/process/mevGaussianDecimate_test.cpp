/*
 * Checks SmoothAndDecimate, which smooths a 3-D short image with one Gaussian width per axis and
 * keeps every factor-th voxel. Its output must match the full-resolution mevImageProcessGaussianT
 * result sampled at the same indices, to within one grey level. Each kept voxel must also map to
 * the same world point as its source voxel. Results must be byte-identical across thread counts
 * and across the portable and AVX2 builds. 2-D and empty inputs must be refused.
 */
#include "process/mevGaussianDecimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "process/mevImageProcessGaussianT.h"

namespace {

// An anisotropic 3-D grid filled with smooth structure and some texture.
void MakeVolume(mevImageDataT<short>& image)
{
  // Anisotropic spacing makes a spacing mix-up show in the world-position check. Values stay
  // within 1000 ± 400 + 750 + 200, inside a short.
  const int size[4] = {37, 30, 26, 1};
  const float spacing[4] = {0.9f, 1.1f, 1.3f, 1};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x)
        image.SetPixelByGreyscale(x, y, z, 0,
                                  static_cast<short>(1000 + 400 * std::sin(x * 0.3) * std::cos(y * 0.2) + 30 * z
                                                     + ((x * 7 + y * 13 + z * 5) % 11) * 20));
}

}  // namespace

TEST(GaussianDecimate, KeptVoxelsLieOnTheInputGridAndCarryItsSmoothedValues)
{
  mevImageDataT<short> input, smoothed, kept;
  MakeVolume(input);
  // The default filter at full resolution with the same widths.
  const float sigma[3] = {2.0f, 1.5f, 1.0f};
  mevImageProcessGaussianT<short, short> filter;
  for (int a = 0; a < 3; ++a)
    filter.m_fSigma[a] = sigma[a];
  filter.m_fKernelRadiusFactor = 2.0f;
  filter.SetImages(&input, &smoothed);
  ASSERT_TRUE(filter.Run());
  for (int factor : {1, 2, 3}) {
    ASSERT_TRUE(SmoothAndDecimate(input, sigma, factor, kept)) << factor;
    const int* size = kept.m_ImageInfo.m_iSize;
    // Kept indices cover input indices 0..36 in steps of factor. Example: factor 3 gives 36/3 + 1
    // = 13 voxels along x, and 25/3 + 1 = 9 along z.
    EXPECT_EQ(size[0], 36 / factor + 1);
    EXPECT_EQ(size[2], 25 / factor + 1);
    int worst = 0;
    double worstDistance = 0.0;
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          // Kept voxel (x, y, z) is compared with the full-resolution result at (factor·x,
          // factor·y, factor·z).
          worst = std::max(worst, std::abs(kept.GetPixelByGreyscale(x, y, z, 0)
                                           - smoothed.GetPixelByGreyscale(factor * x, factor * y, factor * z, 0)));
          float a[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
          float b[4] = {static_cast<float>(factor * x), static_cast<float>(factor * y), static_cast<float>(factor * z), 0};
          // ImageToWorld converts in place. Agreement proves that the kept image's origin and
          // spacing put voxel x at the world point of input voxel factor·x.
          kept.ImageToWorld(a);
          input.ImageToWorld(b);
          worstDistance = std::fmax(worstDistance, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
        }
    EXPECT_LE(worst, 1) << "factor " << factor;  // rounding of the two kernels' float sums
    EXPECT_LT(worstDistance, 1e-3) << "factor " << factor;
  }
}

TEST(GaussianDecimate, BothBuildsAndEveryThreadCountGiveTheSameVoxels)
{
  mevImageDataT<short> input, first, other;
  MakeVolume(input);
  // Widths whose kernels reach past the edges of the 26-voxel axis, and none.
  const float sigmas[][3] = {{2.0f, 1.5f, 1.0f}, {4.6f, 4.6f, 1.7f}, {0.0f, 0.4f, 7.0f}};
  const bool vector = GaussianDecimateVectorPathAvailable();
  for (const auto& sigma : sigmas)
    for (int factor : {1, 2, 3, 4}) {
      // The reference is the portable build with no runner; every threaded and AVX2 run must
      // reproduce its bytes.
      ASSERT_TRUE(SmoothAndDecimate(input, sigma, factor, first, false));
      const size_t bytes = sizeof(short) * static_cast<size_t>(first.m_iVolumeSize);
      for (int threads : {1, 2, 3})
        for (bool build : {false, vector}) {
          mevBlockRunner runner;
          runner.SetNumberOfThreads(threads);
          ASSERT_TRUE(SmoothAndDecimate(input, sigma, factor, other, build, &runner));
          ASSERT_EQ(other.m_iVolumeSize, first.m_iVolumeSize);
          EXPECT_EQ(std::memcmp(other.m_pImageData, first.m_pImageData, bytes), 0)
              << "sigma " << sigma[0] << " factor " << factor << " threads " << threads << " AVX2 " << build;
        }
    }
  // The skip is reported only after all comparisons have run, so the portable results are still
  // checked.
  if (!vector)
    GTEST_SKIP() << "no AVX2 on this processor: only the portable build was compared";
}

TEST(GaussianDecimate, RefusesPlanarAndEmptyImages)
{
  mevImageDataT<short> planar, empty, out;
  const int size[4] = {8, 8, 1, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  planar.NewImage(2, size, spacing, &orientation);
  const float sigma[3] = {1, 1, 1};
  // A 2-D 8×8 image is refused. The empty image was never allocated, and it is refused as well.
  EXPECT_FALSE(SmoothAndDecimate(planar, sigma, 2, out));
  EXPECT_FALSE(SmoothAndDecimate(empty, sigma, 2, out));
}
