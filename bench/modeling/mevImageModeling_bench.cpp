// Linear interpolation and whole-image resampling through an affine
// transformation: what every registration's output step and in-place
// resampling repeat. BM_ResampleAffineGeneric runs the same resampling
// through the virtual interface (a transformation class the fast path does
// not recognise), so the two give the speed-up of the direct path.
#include <benchmark/benchmark.h>

#include <random>

#include "base/mevProcessor.h"
#include "modeling/mevImageModelingLinearT.h"
#include "modeling/mevLinearResample.h"
#include "modeling/mevLinearSampler.h"
#include "transform/mevTransformAffine.h"

namespace {

// Builds an n^3 volume with unequal spacing and a slight quaternion tilt, so the orientation is
// not the identity, filled with values in -1000..3000 from a fixed seed so every run sees the same
// data.
void MakeVolume(mevImageDataT<short>& image, int n)
{
  const int size[4] = {n, n, n, 1};
  const float spacing[4] = {1.1f, 0.9f, 1.3f, 1};
  mevImageInfo orientation;
  orientation.m_fQuaternC = 0.05f;
  // Derives the orientation from the quaternion component set just above before the image is
  // created with it.
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  image.NewImage(3, size, spacing, &orientation);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> values(-1000, 3000);
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<short>(values(random)));
}

// A rotation of a few degrees plus a shift about (35, 30, 40), inside the 64-voxel volume, so most
// resampled voxels fall inside the source.
mevTransformAffine SmallRotation()
{
  mevTransformAffine t;
  t.m_iDimension = 3;
  const float angles[4] = {3, -2, 5, 0}, shift[4] = {2.5f, -1, 0.7f, 0}, centre[4] = {35, 30, 40, 0};
  t.SetRotationAngles(angles);
  t.SetTranslation(shift);
  t.SetRotationCenter(centre);
  return t;
}

// Same mapping, but a class of its own: resampling takes the generic path.
class OpaqueAffine : public mevTransformAffine
{
};

// Coordinates lie in [0, 62.9), so the upper neighbour of any point is at most voxel 63, the last
// of 64; the unchecked sampler relies on that.
void BM_LinearInterpolationUnchecked(benchmark::State& state)
{
  mevImageDataT<short> image;
  MakeVolume(image, 64);
  const mevLinearSampler<short> sampler(image);
  // Both interpolation benchmarks use seed 3 and the same volume, so they read identical points
  // and differ only in the call path.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> coordinate(0.0f, 62.9f);
  std::vector<float> points(3 * 4096);
  for (float& p : points)
    p = coordinate(random);
  for (auto _ : state) {
    float sum = 0.0f;
    for (size_t i = 0; i < points.size(); i += 3)
      sum += sampler.Value3D(points[i], points[i + 1], points[i + 2]);
    benchmark::DoNotOptimize(sum);
  }
  // Items are the 4096 points sampled per iteration, so items_per_second is the sampling rate.
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_LinearInterpolationUnchecked);

void BM_LinearInterpolationVirtual(benchmark::State& state)
{
  mevImageDataT<short> image;
  MakeVolume(image, 64);
  mevImageModelingLinearT<short, float> linear;
  linear.SetImage(&image);
  // Calling through the base class reference goes through the virtual, checked lookup, with 0.0f
  // as the value outside the image.
  const mevImageModelingBaseT<short, float>& model = linear;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> coordinate(0.0f, 62.9f);
  std::vector<float> points(3 * 4096);
  for (float& p : points)
    p = coordinate(random);
  for (auto _ : state) {
    float sum = 0.0f;
    for (size_t i = 0; i < points.size(); i += 3)
      sum += model.GetPixelFloatValueWithCheck(points[i], points[i + 1], points[i + 2], 0.0f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_LinearInterpolationVirtual);

template <class Transform>
void ResampleAffine(benchmark::State& state)
{
  mevImageDataT<short> image, out;
  MakeVolume(image, 64);
  // The output takes the source's size, spacing and orientation.
  out.NewImage(&image.m_ImageInfo);
  mevImageModelingLinearT<short, float> model;
  model.SetImage(&image);
  Transform t;
  // Only the mevTransformAffine part is assigned, so both template types carry the same matrix and
  // differ only in their class.
  static_cast<mevTransformAffine&>(t) = SmallRotation();
  for (auto _ : state) {
    model.TransformImage(&out, &t);
    benchmark::DoNotOptimize(out.GetImageData());
  }
  state.SetItemsProcessed(state.iterations() * out.GetNumberOfPixels());
}

void BM_ResampleAffine(benchmark::State& state) { ResampleAffine<mevTransformAffine>(state); }
void BM_ResampleAffineGeneric(benchmark::State& state) { ResampleAffine<OpaqueAffine>(state); }
BENCHMARK(BM_ResampleAffine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleAffineGeneric)->Unit(benchmark::kMillisecond);

// The output step of a registration: a 181x217x181 1 mm source resampled
// into a grid of that size through a small rotation (most voxels inside),
// on one thread, by each build; the per_voxel times of the two runs
// give the speed-up of the AVX2 build.
void ResampleOutput(benchmark::State& state, mevResamplePath path)
{
  // The skip comes before the large volume is built, so a processor without AVX2 costs nothing.
  if (path == mevResamplePath::AVX2 && !ProcessorHasAVX2()) {
    state.SkipWithError("the processor has no AVX2");
    return;
  }
  mevImageDataT<short> source, out;
  const int size[4] = {181, 217, 181, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  source.NewImage(3, size, spacing, &orientation);
  std::mt19937 random(5);
  std::uniform_int_distribution<int> values(0, 1000);
  for (int i = 0; i < source.GetNumberOfPixels(); ++i)
    source.SetPixelByIndex(i, static_cast<short>(values(random)));
  out.NewImage(&source.m_ImageInfo);
  mevTransformAffine t = SmallRotation();
  // The centre moves to the middle of the 181 x 217 x 181 grid; SmallRotation's centre suits the
  // 64-voxel volume.
  const float centre[4] = {90, 108, 90, 0};
  t.SetRotationCenter(centre);
  // The box covers every output voxel, so the whole grid is resampled on each iteration.
  const mevVoxelBox whole = WholeGrid(out.m_ImageInfo);
  for (auto _ : state) {
    ResampleLinear(source, out.m_ImageInfo, whole, out.GetImageData(), t.GetMatrixPointer(), true, 0.0f, path);
    benchmark::DoNotOptimize(out.GetImageData());
  }
  // An inverted iteration-invariant rate of voxels gives the time per output voxel.
  state.counters["per_voxel"] =
      benchmark::Counter(static_cast<double>(out.GetNumberOfPixels()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ResampleOutputPortable(benchmark::State& state) { ResampleOutput(state, mevResamplePath::Portable); }
void BM_ResampleOutputAVX2(benchmark::State& state) { ResampleOutput(state, mevResamplePath::AVX2); }
BENCHMARK(BM_ResampleOutputPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleOutputAVX2)->Unit(benchmark::kMillisecond);

void BM_AffineMapPoint(benchmark::State& state)
{
  const mevTransformAffine t = SmallRotation();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < 4096; ++i) {
      // i & 63 and i >> 6 walk a 64 x 64 slab at z = 7; summing the mapped points keeps the
      // mapping from being optimised away.
      const float p[4] = {static_cast<float>(i & 63), static_cast<float>(i >> 6), 7.0f, 0.0f};
      float q[4];
      t.MapPoint(p, q);
      sum += q[0] + q[1] + q[2];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_AffineMapPoint);

}  // namespace
