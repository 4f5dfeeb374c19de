// The volume resampler's row loop per interpolation, one thread: a 1 mm
// brain-sized volume (181 x 217 x 181) through a turned and scaled matrix
// onto a grid of its size, by the portable build and, where there is one,
// the AVX2 build. Reported per output voxel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "modeling/mevVolumeResampler.h"

namespace {

void Resample(benchmark::State& state)
{
  const auto kind = static_cast<mevInterpolation>(state.range(0));
  const auto path = static_cast<mevResamplePath>(state.range(1));
  const int size[3] = {181, 217, 181};
  const size_t n = 181ull * 217 * 181;
  std::vector<float> in(n), out(n);
  if (kind == mevInterpolation::kLabel) {
    // Labels in boxes of 9 x 11 x 8 voxels, as an atlas's regions: most
    // voxels' eight neighbours agree, those on the faces vote.
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x)
          in[x + size[0] * (y + static_cast<size_t>(size[1]) * z)] =
              static_cast<float>((x / 9 + 3 * (y / 11) + 7 * (z / 8)) % 50);
  } else {
    for (size_t i = 0; i < n; ++i)  // smooth values with a few hundred label-like plateaus
      in[i] = static_cast<float>(static_cast<int>(60 + 50 * std::sin(i * 1e-3) + 40 * std::cos(i * 7e-6)));
  }
  const double a = 0.15;
  const double A[12] = {std::cos(a), -std::sin(a), 0.05, 12, std::sin(a), std::cos(a), -0.1, -9, 0.02, 0.1, 1.03, 4};
  mevVolumeResampler resampler(in.data(), size, kind);
  if (!resampler.Resample(A, size, 0.0f, out.data(), 1, path)) {
    state.SkipWithError("no AVX2 build for this case or processor");
    return;
  }
  for (auto _ : state) {
    resampler.Resample(A, size, 0.0f, out.data(), 1, path);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetLabel(std::string(InterpolationName(kind)) + (path == mevResamplePath::AVX2 ? " AVX2" : " portable"));
}

// (kind, path): every kind portable, then nearest, linear and label by AVX2.
BENCHMARK(Resample)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), {static_cast<int>(mevResamplePath::Portable)}})
    ->Args({static_cast<int>(mevInterpolation::kNearest), static_cast<int>(mevResamplePath::AVX2)})
    ->Args({static_cast<int>(mevInterpolation::kLinear), static_cast<int>(mevResamplePath::AVX2)})
    ->Args({static_cast<int>(mevInterpolation::kLabel), static_cast<int>(mevResamplePath::AVX2)})
    ->Unit(benchmark::kMillisecond);

}  // namespace
