// Filters of a 256x256x180 short image: Gaussian smoothing, as the driver
// smooths the target and source at every level (sigma 1 or 2 voxels, radius
// factor 2), and the phase features of the feature-intensity registration.
#include <benchmark/benchmark.h>

#include "process/mevImageProcessGaussianT.h"
#include "process/mevImageProcessPhaseT.h"

namespace {

void MakeVolume(mevImageDataT<short>& image)
{
  const int size[4] = {256, 256, 180, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<short>((i * 7919) % 4000));
}

void BM_GaussianSmoothing256x256x180(benchmark::State& state)
{
  mevImageDataT<short> image, out;
  MakeVolume(image);
  mevImageProcessGaussianT<short, short> filter;
  filter.m_fSigma[0] = filter.m_fSigma[1] = filter.m_fSigma[2] = static_cast<float>(state.range(0));
  filter.m_fKernelRadiusFactor = 2.0f;
  filter.SetImages(&image, &out);
  for (auto _ : state) {
    filter.Run();
    benchmark::DoNotOptimize(out.GetImageData());
  }
  state.SetItemsProcessed(state.iterations() * image.GetNumberOfPixels());
}
BENCHMARK(BM_GaussianSmoothing256x256x180)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PhaseFeatures256x256x180(benchmark::State& state)
{
  mevImageDataT<short> image;
  mevImageDataT<float> out;
  MakeVolume(image);
  mevImageProcessPhaseT<short, float> filter;
  filter.SetScale(3.0f);
  filter.SetImages(&image, &out);
  for (auto _ : state) {
    filter.Run();
    benchmark::DoNotOptimize(out.GetImageData());
  }
  state.SetItemsProcessed(state.iterations() * image.GetNumberOfPixels());
}
BENCHMARK(BM_PhaseFeatures256x256x180)->Unit(benchmark::kMillisecond);

}  // namespace
