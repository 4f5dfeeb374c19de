/*
 * Checks mevImageProcessGaussianT, which is configured through m_fSigma per axis, given images by
 * SetImages and applied by Run. An impulse reveals the normalised kernel weights and their reach.
 * A narrow width leaves the data untouched. Constants survive, borders included. A 2-D image
 * ignores the z width and filters in place. Borders repeat the edge voxel, and Run fails without
 * images.
 */
#include "process/mevImageProcessGaussianT.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/console.h"
#include "VerbosityGuard.h"

namespace {

template <class T>
void MakeImage(mevImageDataT<T>& image, int dimension, int nx, int ny, int nz, T value)
{
  const int size[4] = {nx, ny, nz, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image.NewImage(dimension, size, spacing, &orientation);
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, value);
}

TEST(GaussianFilter, OneVoxelSigmaGivesTheNormalisedFiveTapKernel)
{
  mevImageDataT<float> impulse, out;
  MakeImage(impulse, 3, 9, 1, 1, 0.0f);
  impulse.SetPixelByGreyscale(4, 0, 0, 0, 1.0f);
  mevImageProcessGaussianT<float, float> filter;
  filter.m_fSigma[0] = 1.0f;
  filter.SetImages(&impulse, &out);
  ASSERT_TRUE(filter.Run());
  // With sigma 1, the kernel spans offsets -2..2 with weights exp(-d²/2). Their sum is about
  // 2.484, so the centre tap is about 0.403.
  double sum = 0;
  for (int d = -2; d <= 2; ++d)
    sum += std::exp(-0.5 * d * d);
  for (int d = -2; d <= 2; ++d)
    EXPECT_NEAR(out.GetPixelByGreyscale(4 + d, 0, 0), std::exp(-0.5 * d * d) / sum, 1e-6) << d;
  // Voxel 1 is three away from the impulse, beyond the kernel's reach, so it stays exactly 0.
  EXPECT_EQ(out.GetPixelByGreyscale(1, 0, 0), 0.0f);
}

TEST(GaussianFilter, NarrowSigmaSkipsTheAxisAndReportsKernelSizeOne)
{
  mevImageDataT<float> image, out;
  MakeImage(image, 3, 5, 5, 5, 0.0f);
  image.SetPixelByGreyscale(2, 2, 2, 0, 8.0f);
  mevImageProcessGaussianT<float, float> filter;
  // Sigma 0.4 reduces each axis to a single tap, reported at debug verbosity, so the spike of 8
  // passes unchanged.
  filter.m_fSigma[0] = filter.m_fSigma[1] = filter.m_fSigma[2] = 0.4f;
  filter.SetImages(&image, &out);
  const VerbosityGuard debug(2);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(filter.Run());
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("debug: dimension 0 kernal size 1\n"), std::string::npos);
  EXPECT_EQ(out.GetPixelByGreyscale(2, 2, 2), 8.0f);
}

TEST(GaussianFilter, ConstantImagesStayConstantIncludingBorders)
{
  // Negative constants are included, to check that rounding back to short keeps their exact value.
  for (short value : {7, -7, -1000}) {
    SCOPED_TRACE(value);
    mevImageDataT<short> constant, out;
    MakeImage<short>(constant, 3, 6, 5, 4, value);
    mevImageProcessGaussianT<short, short> filter;
    filter.m_fSigma[0] = filter.m_fSigma[1] = filter.m_fSigma[2] = 1.7f;
    filter.SetImages(&constant, &out);
    ASSERT_TRUE(filter.Run());
    EXPECT_TRUE(out.SameDimSizeSpacing(&constant));  // re-created with the input's grid
    for (int i = 0; i < out.GetNumberOfPixels(); ++i)
      ASSERT_EQ(out.GetPixelByIndex(i), value) << i;
  }
}

TEST(GaussianFilter, TwoDimensionalImageIgnoresTheZSigma)
{
  mevImageDataT<float> flat;
  MakeImage(flat, 2, 7, 7, 1, 0.0f);
  flat.SetPixelByGreyscale(3, 3, 0, 0, 1.0f);
  mevImageProcessGaussianT<float, float> filter;
  filter.m_fSigma[0] = filter.m_fSigma[1] = 1.0f;
  filter.m_fSigma[2] = 5.0f;
  filter.SetImages(&flat, &flat);  // in place
  ASSERT_TRUE(filter.Run());
  double total = 0;
  for (int i = 0; i < flat.GetNumberOfPixels(); ++i)
    total += flat.GetPixelByIndex(i);
  // The impulse sits three voxels from every edge, beyond the radius-2 kernel, so no weight is
  // repeated at a border and the total stays 1. The neighbour one voxel away is lower by exactly
  // exp(-0.5).
  EXPECT_NEAR(total, 1.0, 1e-5);
  EXPECT_NEAR(flat.GetPixelByGreyscale(3, 3), flat.GetPixelByGreyscale(3, 4) * std::exp(0.5), 1e-6);
}

TEST(GaussianFilter, BorderRepeatsTheEdgeVoxel)
{
  mevImageDataT<float> step, out;
  MakeImage(step, 3, 6, 1, 1, 0.0f);
  step.SetPixelByGreyscale(0, 0, 0, 0, 10.0f);
  mevImageProcessGaussianT<float, float> filter;
  filter.m_fSigma[0] = 1.0f;
  filter.SetImages(&step, &out);
  ASSERT_TRUE(filter.Run());
  double sum = 0, edge = 0;
  for (int d = -2; d <= 2; ++d) {
    sum += std::exp(-0.5 * d * d);
    if (d <= 0)
      edge += std::exp(-0.5 * d * d);  // offsets -2, -1 read voxel 0 again
  }
  // The edge weight is 1 + e^-0.5 + e^-2 out of the full sum, all applied to the value 10 at voxel
  // 0.
  EXPECT_NEAR(out.GetPixelByGreyscale(0, 0, 0), 10.0 * edge / sum, 1e-5);
  mevImageProcessGaussianT<float, float> nothing;
  // No images are set, so Run returns false instead of filtering.
  EXPECT_FALSE(nothing.Run());
}

}  // namespace
