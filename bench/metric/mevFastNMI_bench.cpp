// The fast NMI engine on the real 1 mm brain volume at 3 mm sampling: the
// value pass and the value-and-gradient pass, for 1 and 2 threads, on the
// AVX2 build (second argument 1) and the portable one (0). The counters
// give the wall time per sample and that time times the thread count (the
// work per sample and thread). Skipped when ../shared/data is absent.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "base/console.h"
#include "base/mevFileName.h"
#include "metric/mevFastNMI.h"

namespace {

const std::string kVolume = std::string(RAZOZO_SHARED_DATA) + (std::getenv("RAZOZO_BENCH_VOLUME") ? std::getenv("RAZOZO_BENCH_VOLUME") : "/niivue_chris_t1.nii.gz");

struct FastRegistration
{
  mevImageDataT<short> target;
  mevFastNMI fast;
  double matrix[12] = {};
  bool ready = false;

  FastRegistration()
  {
    g_iVerbose = 0;
    if (!FileExists(kVolume) || !target.OpenImage(kVolume))
      return;
    mevFastNMISetup setup;
    setup.test = setup.ref = &target;
    for (int a = 0; a < 3; ++a) {
      setup.to[a] = static_cast<float>(target.m_ImageInfo.m_iSize[a] - 1);
      setup.step[a] = 3.0f / target.m_ImageInfo.m_fSpacing[a];
    }
    setup.testMin = setup.refMin = target.GetPixelMin();
    setup.testMax = setup.refMax = static_cast<short>(target.GetPixelMax() + 1);
    if (!fast.Prepare(setup))
      return;
    // A few degrees and millimetres about the volume's centre.
    float centre[4] = {target.m_ImageInfo.m_iSize[0] * 0.5f, target.m_ImageInfo.m_iSize[1] * 0.5f,
                       target.m_ImageInfo.m_iSize[2] * 0.5f, 0};
    target.ImageToWorld(centre);
    const double a = 0.06, c = std::cos(a), s = std::sin(a);
    const double linear[9] = {c, -s, 0, s, c, 0.03, 0, -0.03, 1};
    const double shift[3] = {2, -1, 3};
    for (int r = 0; r < 3; ++r) {
      double v = 0;
      for (int k = 0; k < 3; ++k) {
        matrix[4 * r + k] = linear[3 * r + k];
        v += linear[3 * r + k] * centre[k];
      }
      matrix[4 * r + 3] = centre[r] - v + shift[r];
    }
    ready = true;
  }
};

FastRegistration& Shared()
{
  static FastRegistration registration;
  return registration;
}

bool Ready(benchmark::State& state, FastRegistration& r)
{
  if (!r.ready) {
    state.SkipWithError(("shared data file " + kVolume + " is not available").c_str());
    return false;
  }
  if (state.range(1) && !mevFastNMI::VectorPathAvailable()) {
    state.SkipWithError("no AVX2 on this processor");
    return false;
  }
  r.fast.SetNumberOfThreads(static_cast<int>(state.range(0)));
  r.fast.SetVectorPath(state.range(1) != 0);
  return true;
}

void Count(benchmark::State& state, const FastRegistration& r)
{
  const double samples = static_cast<double>(r.fast.GetNumberOfSamples());
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * samples));
  state.counters["samples"] = samples;
  using benchmark::Counter;
  state.counters["ns_per_sample"] = Counter(samples * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
  state.counters["ns_per_sample_thread"] =
      Counter(samples * 1e-9 / static_cast<double>(state.range(0)), Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void BM_FastNMIValue(benchmark::State& state)
{
  FastRegistration& r = Shared();
  if (!Ready(state, r))
    return;
  for (auto _ : state)
    benchmark::DoNotOptimize(r.fast.Value(r.matrix));
  Count(state, r);
}
BENCHMARK(BM_FastNMIValue)->ArgsProduct({{1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastNMIValueAndGradient(benchmark::State& state)
{
  FastRegistration& r = Shared();
  if (!Ready(state, r))
    return;
  double gradient[12];
  for (auto _ : state)
    benchmark::DoNotOptimize(r.fast.ValueAndGradient(r.matrix, gradient));
  Count(state, r);
}
BENCHMARK(BM_FastNMIValueAndGradient)->ArgsProduct({{1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
