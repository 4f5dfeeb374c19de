#include "process/mevImageProcessPhaseT.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/console.h"

namespace {

void MakeImage(mevImageDataT<short>& image, int nx, int ny, int nz, short (*value)(int, int, int))
{
  const int size[4] = {nx, ny, nz, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image.NewImage(nz > 1 ? 3 : 2, size, spacing, &orientation);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, value(x, y, z));
}

float PhaseAt(const mevImageDataT<short>& input, int x, int y, int z, float scale, bool multiSlice = false)
{
  mevImageDataT<float> phase;
  mevImageProcessPhaseT<short, float> filter;
  filter.SetScale(scale);
  filter.SetMultiSlice(multiSlice);
  filter.SetImages(const_cast<mevImageDataT<short>*>(&input), &phase);
  EXPECT_TRUE(filter.Run());
  return phase.GetPixelByGreyscale(x, y, z);
}

TEST(PhaseFilter, BrightLineNearZeroDarkLineNearPi)
{
  const float pi = 3.14159265f;
  mevImageDataT<short> bright, dark;
  // A line three voxels wide (centred on x = 15), about half the wavelength.
  MakeImage(bright, 32, 24, 16, [](int x, int, int) -> short { return (x >= 14 && x <= 16) ? 1000 : 100; });
  MakeImage(dark, 32, 24, 16, [](int x, int, int) -> short { return (x >= 14 && x <= 16) ? 100 : 1000; });
  EXPECT_LT(PhaseAt(bright, 15, 12, 8, 2.0f), 0.3f);
  EXPECT_GT(PhaseAt(dark, 15, 12, 8, 2.0f), pi - 0.3f);
}

TEST(PhaseFilter, ConstantImageHasNearlyNoResponse)
{
  mevImageDataT<short> constant;
  MakeImage(constant, 16, 16, 8, [](int, int, int) -> short { return 500; });
  mevImageDataT<float> phase;
  mevImageProcessPhaseT<short, float> filter;
  filter.SetImages(&constant, &phase);
  ASSERT_TRUE(filter.Run());
  // The zero-frequency term is suppressed by G(r = 1), about 1e-9 for s = 3.
  float largest = 0.0f;
  for (int i = 0; i < constant.GetNumberOfPixels(); ++i) {
    largest = std::fmax(largest, std::fabs(filter.GetEvenImage()->GetPixelByIndex(i)));
    largest = std::fmax(largest, std::fabs(filter.GetOddImages()[0].GetPixelByIndex(i)));
  }
  EXPECT_LT(largest, 1e-4f);
  EXPECT_EQ(filter.GetMaskImage()->GetPixelByIndex(0), 1);
}

TEST(PhaseFilter, OddSizesAndSlicesWork)
{
  mevImageDataT<short> odd;
  MakeImage(odd, 31, 23, 15, [](int x, int, int) -> short { return (x == 15) ? 1000 : 100; });
  const float onLine = PhaseAt(odd, 15, 11, 7, 1.5f);
  EXPECT_TRUE(std::isfinite(onLine));
  EXPECT_LT(onLine, 0.5f);
  EXPECT_LT(PhaseAt(odd, 15, 11, 7, 1.5f, true), 0.5f);  // each slice in 2-D
  mevImageDataT<short> flat;
  MakeImage(flat, 32, 24, 1, [](int x, int, int) -> short { return (x >= 14 && x <= 16) ? 1000 : 100; });
  EXPECT_LT(PhaseAt(flat, 15, 12, 0, 2.0f), 0.3f);
}

TEST(PhaseFilterDeathTest, NeedsInputAndOutput)
{
  mevImageProcessPhaseT<short, float> filter;
  EXPECT_EXIT(filter.Run(), testing::ExitedWithCode(1),
              "error: evaluate image processing without setting image input and output");
}

}  // namespace
