// The symmetric fast NMI on the real 0.88 mm brain volume: both sides read
// on a 3 mm halfway grid over the volume (each side moved half of a few
// degrees and millimetres, in opposite senses), the value pass and the
// value-and-gradient pass, for 1 and 2 threads. The counters give the wall
// time per sample, beside the one-sided fast NMI's bench. Skipped when
// ../shared/data is absent.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "base/console.h"
#include "base/mevFileName.h"
#include "metric/mevFastSymmetricNMI.h"

namespace {

// RAZOZO_SHARED_DATA in the environment overrides the folder built in.
const std::string kVolume = std::string(std::getenv("RAZOZO_SHARED_DATA") ? std::getenv("RAZOZO_SHARED_DATA")
                                                                           : RAZOZO_SHARED_DATA)
                          + "/niivue_chris_t1.nii.gz";

// Loads the volume once and prepares the symmetric engine with that one image on both sides,
// sampled on a 3 mm world grid over the image's extent. It then builds two opposite half-motions;
// ready stays false, and every benchmark skips, when the file is missing, unreadable or Prepare
// fails.
struct SymmetricRegistration
{
  mevImageDataT<short> image;
  mevFastSymmetricNMI fast;
  // Each is a 3 x 4 matrix stored row by row, with row r in entries 4r to 4r+3 and the translation
  // last.
  double toTarget[12] = {}, toSource[12] = {};
  bool ready = false;

  SymmetricRegistration()
  {
    g_iVerbose = 0;
    if (!FileExists(kVolume) || !image.OpenImage(kVolume))
      return;
    mevSymmetricNMISetup setup;
    setup.image[0] = setup.image[1] = &image;
    setup.low[0] = setup.low[1] = image.GetPixelMin();
    setup.high[0] = setup.high[1] = static_cast<short>(image.GetPixelMax() + 1);
    // The first and last voxel corners are mapped to world space; an axis may flip, so the loop
    // below uses fmin and fabs rather than assuming low < high.
    float low[4] = {0, 0, 0, 0};
    float high[4] = {image.m_ImageInfo.m_iSize[0] - 1.0f, image.m_ImageInfo.m_iSize[1] - 1.0f,
                     image.m_ImageInfo.m_iSize[2] - 1.0f, 0};
    image.ImageToWorld(low);
    image.ImageToWorld(high);
    float centre[3];
    for (int a = 0; a < 3; ++a) {
      // The origin snaps down to a multiple of 3 mm, e.g. a low corner at -90.2 gives
      // floor(-30.07) * 3 = -93; a span of 180 mm gives 180 / 3 + 1 = 61 samples.
      setup.origin[a] = std::floor(std::fmin(low[a], high[a]) / 3.0) * 3.0;
      setup.step[a] = 3.0;
      setup.count[a] = static_cast<int>(std::fabs(high[a] - low[a]) / 3.0) + 1;
      centre[a] = 0.5f * (low[a] + high[a]);
    }
    if (!fast.Prepare(setup))
      return;
    // A rotation of 0.03 rad, a shear of 0.015 and a shift of (1, -0.5, 1.5) are half of the
    // one-sided bench's 0.06, 0.03 and (2, -1, 3); side 0 takes them with sign -1, side 1 with +1.
    const double a = 0.03, c = std::cos(a), s = std::sin(a);
    for (int side = 0; side < 2; ++side) {
      const double sign = side == 0 ? -1.0 : 1.0;
      const double linear[9] = {c, -sign * s, 0, sign * s, c, sign * 0.015, 0, -sign * 0.015, 1};
      const double shift[3] = {sign * 1.0, -sign * 0.5, sign * 1.5};
      double* m = side == 0 ? toTarget : toSource;
      for (int r = 0; r < 3; ++r) {
        double v = 0;
        for (int k = 0; k < 3; ++k) {
          m[4 * r + k] = linear[3 * r + k];
          v += linear[3 * r + k] * centre[k];
        }
        // Solving linear * centre + t = centre + shift for t turns each side about the grid's
        // centre and then shifts it.
        m[4 * r + 3] = centre[r] - v + shift[r];
      }
    }
    ready = true;
  }
};

// The static is built on first use, outside any timed loop, and every benchmark here then shares
// the same prepared engine.
SymmetricRegistration& Shared()
{
  static SymmetricRegistration registration;
  return registration;
}

bool Ready(benchmark::State& state, SymmetricRegistration& r)
{
  if (!r.ready) {
    state.SkipWithError(("shared data file " + kVolume + " is not available").c_str());
    return false;
  }
  // The shared engine's thread count is set for each run from the first argument.
  r.fast.SetNumberOfThreads(static_cast<int>(state.range(0)));
  return true;
}

void Count(benchmark::State& state, const SymmetricRegistration& r)
{
  const double samples = static_cast<double>(r.fast.GetNumberOfSamples());
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * samples));
  state.counters["samples"] = samples;
  using benchmark::Counter;
  // Inverting the rate turns samples per second into time per sample; the 1e-9 factor makes it
  // nanoseconds, e.g. 1e6 samples in 10 ms give 10 ns.
  state.counters["ns_per_sample"] = Counter(samples * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void BM_SymmetricNMIValue(benchmark::State& state)
{
  SymmetricRegistration& r = Shared();
  if (!Ready(state, r))
    return;
  for (auto _ : state)
    benchmark::DoNotOptimize(r.fast.Value(r.toTarget, r.toSource));
  Count(state, r);
}
BENCHMARK(BM_SymmetricNMIValue)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SymmetricNMIValueAndGradient(benchmark::State& state)
{
  SymmetricRegistration& r = Shared();
  if (!Ready(state, r))
    return;
  double gt[12], gs[12];
  for (auto _ : state) {
    // Value runs on every iteration before GradientOfLastValue, so the timed work is a full value
    // pass plus the gradient step.
    benchmark::DoNotOptimize(r.fast.Value(r.toTarget, r.toSource));
    r.fast.GradientOfLastValue(gt, gs);
  }
  Count(state, r);
}
BENCHMARK(BM_SymmetricNMIValueAndGradient)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
