// Unchecked pixel access and grid/world mapping: the innermost operations of
// every interpolation, filter and metric loop.
#include <benchmark/benchmark.h>

#include "image/mevImageDataT.h"

namespace {

// Builds an n by n by n single-frame volume with unequal spacing and an orientation taken from
// quaternion fields and an offset.
void FillVolume(mevImageDataT<short>& image, int n)
{
  const int size[4] = {n, n, n, 1};
  const float spacing[4] = {1.2f, 0.9f, 2.0f, 1.0f};
  mevImageInfo orientation;
  orientation.m_fQuaternB = 0.1f;
  orientation.m_fQuaternOffset[0] = -40.0f;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  image.NewImage(3, size, spacing, &orientation);
  // Values i % 1000 stay in 0..999, so they fit in a short.
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<short>(i % 1000));
}

void BM_GetPixelByGreyscale(benchmark::State& state)
{
  const int n = 64;
  mevImageDataT<short> image;
  FillVolume(image, n);
  for (auto _ : state) {
    long sum = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          sum += image.GetPixelByGreyscale(x, y, z);
    // Keeping sum observable stops the compiler from dropping the pixel loop.
    benchmark::DoNotOptimize(sum);
  }
  // Each iteration reads every voxel once: 64 cubed is 262144 items.
  state.SetItemsProcessed(state.iterations() * n * n * n);
}
BENCHMARK(BM_GetPixelByGreyscale);

void BM_WorldToImage(benchmark::State& state)
{
  mevImageDataT<short> image;
  FillVolume(image, 8);
  const mevImageInfo& info = image.m_ImageInfo;
  const int count = 4096;
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
      // The points sweep x over 0..63 and y over 0..63 (4096 / 64) at a fixed z of 3.5;
      // WorldToImage rewrites p in place.
      float p[4] = {static_cast<float>(i % 64), static_cast<float>(i / 64), 3.5f, 0.0f};
      info.WorldToImage(p);
      sum += p[0] + p[1] + p[2];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WorldToImage);

}  // namespace
