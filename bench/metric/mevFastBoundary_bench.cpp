// The boundary measure on a white-matter map made in code (an ellipsoid
// with a ripple on a 1 mm 160 x 192 x 160 grid, about the size of a head's
// white matter): the points and normals of the map, and one value pass
// (value and gradient together) over 20000 points for 1 and 2 threads. The
// counter gives the wall time per point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "metric/mevBoundaryPoints.h"
#include "metric/mevFastBoundary.h"

namespace {

void Fill(mevImageDataT<short>& image, const int size[3], double (*value)(double, double, double))
{
  const int s[4] = {size[0], size[1], size[2], 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  image.NewImage(3, s, spacing, &orientation);
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(value(x, y, z)));
}

double Radius(double x, double y, double z)
{
  const double dx = (x - 80) / 60, dy = (y - 96) / 75, dz = (z - 80) / 55;
  return std::sqrt(dx * dx + dy * dy + dz * dz) + 0.08 * std::sin(0.3 * x) * std::cos(0.25 * y + 0.2 * z);
}

struct Scene
{
  mevImageDataT<short> map, ref;
  std::vector<mevBoundaryPoint> points;
  Scene()
  {
    const int size[3] = {160, 192, 160};
    Fill(map, size, [](double x, double y, double z) { return Radius(x, y, z) <= 1.0 ? 1.0 : 0.0; });
    Fill(ref, size, [](double x, double y, double z) {
      return 6000 + 500 / (1 + std::exp(-(Radius(x, y, z) - 1) * 40)) + 100 * std::sin(0.2 * x);
    });
    points = ThinBoundary(WhiteMatterBoundary(map), 20000);
  }
};

Scene& Shared()
{
  static Scene scene;
  return scene;
}

void BM_WhiteMatterBoundary(benchmark::State& state)
{
  Scene& scene = Shared();
  for (auto _ : state)
    benchmark::DoNotOptimize(WhiteMatterBoundary(scene.map).size());
}
BENCHMARK(BM_WhiteMatterBoundary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastBoundaryValue(benchmark::State& state)
{
  Scene& scene = Shared();
  mevFastBoundary measure;
  measure.SetNumberOfThreads(static_cast<int>(state.range(0)));
  measure.Prepare(scene.points, &scene.ref, mevBoundarySettings());
  const double matrix[12] = {1, 0.01, 0, 0.5, -0.01, 1, 0, -0.3, 0, 0, 1, 0.2};
  for (auto _ : state)
    benchmark::DoNotOptimize(measure.Value(matrix));
  const double points = static_cast<double>(measure.GetNumberOfPoints());
  using benchmark::Counter;
  state.counters["ns_per_point"] = Counter(points * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_FastBoundaryValue)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
