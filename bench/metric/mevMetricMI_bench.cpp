// One NMI evaluation and one full finite-difference derivative (rigid: six
// parameters, 13 evaluations) on the real 1 mm brain volume at 3 mm
// sampling, for 1 and 2 threads; and the same value and rigid derivative by
// the matrix MI metric (every voxel of the resampled target, analytic
// derivative), single-threaded. Items are samples, so items_per_second
// gives the throughput and its inverse the time per sample. Skipped when
// ../shared/data is absent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "base/console.h"
#include "base/mevFileName.h"
#include "metric/mevMetricMIConstraint.h"
#include "metric/mevMetricMIMatrix.h"
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevTransformAffine.h"

namespace {

const std::string kVolume = std::string(RAZOZO_SHARED_DATA) + (std::getenv("RAZOZO_BENCH_VOLUME") ? std::getenv("RAZOZO_BENCH_VOLUME") : "/niivue_chris_t1.nii.gz");

template <class Metric>
struct Registration
{
  mevImageDataT<short> target, source;
  mevTransformAffine transform, steps;
  Metric metric;
  bool ready = false;

  Registration()
  {
    g_iVerbose = 0;
    if (!FileExists(kVolume) || !target.OpenImage(kVolume))
      return;
    source.CloneFrom(&target);
    transform.m_iDimension = 3;
    const float angles[4] = {3, -2, 4, 0}, shift[4] = {2, -1, 3, 0};
    transform.SetRotationAngles(angles);
    transform.SetTranslation(shift);
    steps.m_iDimension = 3;
    transform.SetDifferentialSteps(nullptr, &steps, 1.0f, 1.0f, 0.0f, 1.0f);
    for (float& skew : steps.m_fSkew)
      skew = 0.0f;
    mevImageModelingLinearT<short, float> linear;
    metric.SetDimension(3);
    metric.SetImages(&target, &source);
    metric.SetImageModeling(&linear, &linear);
    metric.SetTransform(&transform);
    metric.SetSamplingSpacing(3, 3, 3, 3);
    ready = true;
  }
};

template <class Metric = mevMetricMIConstraint>
Registration<Metric>& Shared()
{
  static Registration<Metric> registration;
  return registration;
}

// Skips the benchmark, saying why, when the volume could not be read.
template <class Metric>
bool Ready(benchmark::State& state, const Registration<Metric>& r)
{
  if (!r.ready)
    state.SkipWithError(("shared data file " + kVolume + " is not available").c_str());
  return r.ready;
}

void BM_NMIValue(benchmark::State& state)
{
  auto& r = Shared();
  if (!Ready(state, r))
    return;
  r.metric.SetNumberOfThreads(static_cast<int>(state.range(0)));
  double value = 0;
  const int samples = r.metric.GetValue(value);
  for (auto _ : state) {
    r.metric.GetValue(value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * samples);
  state.counters["samples"] = samples;
}
BENCHMARK(BM_NMIValue)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NMIDerivative(benchmark::State& state)
{
  auto& r = Shared();
  if (!Ready(state, r))
    return;
  r.metric.SetNumberOfThreads(static_cast<int>(state.range(0)));
  mevTransformAffine derivative;
  derivative.m_iDimension = 3;
  double value = 0;
  int count = 0;
  const int samples = r.metric.GetValue(value);
  for (auto _ : state) {
    r.metric.GetDerivativeAndValue(&derivative, value, count, &r.steps);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * samples * 13);
}
BENCHMARK(BM_NMIDerivative)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatrixNMIValueAndDerivative(benchmark::State& state)
{
  auto& r = Shared<mevMetricMIMatrix>();
  if (!Ready(state, r))
    return;
  mevTransformAffine derivative;
  derivative.m_iDimension = 3;
  double value = 0;
  int count = 0;
  const int samples = r.metric.GetValue(value);
  for (auto _ : state) {
    if (state.range(0) == 0)
      r.metric.GetValue(value);
    else
      r.metric.GetDerivativeAndValue(&derivative, value, count, &r.steps);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * samples);
  state.counters["samples"] = samples;
}
// Argument 0: value only; 1: value and analytic derivative.
BENCHMARK(BM_MatrixNMIValueAndDerivative)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
