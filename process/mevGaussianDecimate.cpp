/*
 * Smooths and subsamples a 3-D short image. The input is widened to float, and three separable
 * Gaussian passes each compute only the kept outputs along their axis, alternating between two
 * full-size buffers. The result is rounded back to short in a new image with scaled spacing. The
 * loops come from a table of kernels, portable or AVX2, and every pass and conversion is split
 * into consecutive shares over the runner's threads.
 */
#include "process/mevGaussianDecimate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/mevProcessor.h"
#include "image/mevPixelConversion.h"
#include "process/mevGaussianDecimateKernel.h"

namespace {

std::vector<float> Kernel(float sigma)
{
  // Radius floor(2 sigma): sigma 1.5 gives 7 taps, while any sigma below 0.5, including 0, gives
  // the single weight 1.
  const int radius = sigma > 0.0f ? static_cast<int>(std::floor(2.0f * sigma)) : 0;
  std::vector<float> k(static_cast<size_t>(2 * radius + 1));
  double sum = 0.0;
  for (int d = -radius; d <= radius; ++d) {
    const double v = radius ? std::exp(-0.5 * d * d / (static_cast<double>(sigma) * sigma)) : 1.0;
    k[static_cast<size_t>(d + radius)] = static_cast<float>(v);
    sum += v;
  }
  // Normalised so the weights sum to 1 and a constant image keeps its value up to rounding.
  for (float& v : k)
    v = static_cast<float>(v / sum);
  return k;
}

void SumAlongX(const mevAxisPass& p, const float* source, float* target)
{
  for (int i = 0; i < p.kept; ++i) {
    // Output i is centred on input voxel i * factor, and ClampToAxis repeats the edge voxels.
    const int centre = i * p.factor;
    float sum = 0.0f;
    for (int d = -p.radius; d <= p.radius; ++d)
      sum += source[ClampToAxis(centre + d, p.n)] * p.k[d + p.radius];
    target[i] = sum;
  }
}

void PassAlongXPortable(const mevAxisPass& p, long long begin, long long end)
{
  for (long long o = begin; o < end; ++o)
    SumAlongX(p, p.in + o * p.n, p.out + o * p.kept);
}

void PassAlongRowsPortable(const mevAxisPass& p, long long begin, long long end)
{
  for (long long unit = begin; unit < end; ++unit) {
    // A unit is one kept index i within outer block o. It writes a run of p.run contiguous
    // outputs, and its tap lines lie p.run apart.
    const long long o = unit / p.kept;
    const int i = static_cast<int>(unit % p.kept);
    const float* source = p.in + o * p.n * p.run;
    float* row = p.out + unit * p.run;
    for (long long b = 0; b < p.run; ++b)
      row[b] = 0.0f;
    // For every b, taps are added from -radius upwards, the same order the AVX2 build keeps.
    for (int d = -p.radius; d <= p.radius; ++d) {
      const float* line = source + ClampToAxis(i * p.factor + d, p.n) * p.run;
      const float w = p.k[d + p.radius];
      for (long long b = 0; b < p.run; ++b)
        row[b] += line[b] * w;
    }
  }
}

void ToFloatPortable(const short* in, float* out, long long count)
{
  for (long long i = 0; i < count; ++i)
    out[i] = in[i];
}

void ToShortPortable(const float* in, short* out, long long count)
{
  for (long long i = 0; i < count; ++i)
    out[i] = RoundToShort(in[i]);
}

// work(begin, end) over [0, units) in near-equal consecutive shares, one a
// thread of the runner and each of at least `least` units (the calling
// thread alone without a runner). Every unit is computed alone, so the
// shares change no value.
template <class Work>
void InShares(long long units, long long least, mevBlockRunner* runner, Work work)
{
  const int threads = runner ? runner->GetNumberOfThreads() : 1;
  // Shares equal the thread count, but no more than units / least and at least 1. Example: 4
  // threads, 10000 units and least 4096 give 2 shares, [0, 5000) and [5000, 10000).
  const int shares = static_cast<int>(std::max(1LL, std::min<long long>(threads, units / least)));
  if (!runner || shares == 1) {
    work(0LL, units);
    return;
  }
  runner->Run(shares, [&](int share) { work(units * share / shares, units * (share + 1) / shares); });
}

void Pass(const mevAxisPass& p, const mevDecimateKernels& kernels, mevBlockRunner* runner)
{
  // A run of 1 means the axis is contiguous, which is the x pass; the other passes walk rows of a
  // run.
  const auto range = p.run == 1 ? kernels.passAlongX : kernels.passAlongRows;
  InShares(PassUnits(p), 1, runner, [&](long long begin, long long end) { range(p, begin, end); });
}

// A conversion of every value on the runner's threads like the passes; the
// shares also touch the fresh pages of a large buffer in parallel.
template <class In, class Out>
void ConvertInShares(void (*convert)(const In*, Out*, long long), const In* in, Out* out, long long count,
                     mevBlockRunner* runner)
{
  InShares(count, 4096, runner,
           [&](long long begin, long long end) { convert(in + begin, out + begin, end - begin); });
}

}  // namespace

const mevDecimateKernels kDecimateKernelsPortable = {ToFloatPortable, PassAlongXPortable, PassAlongRowsPortable,
                                                     ToShortPortable};

bool GaussianDecimateVectorPathAvailable()
{
  return ProcessorHasAVX2() && DecimateKernelsAVX2();
}

bool SmoothAndDecimate(const mevImageDataT<short>& input, const float sigma[3], int factor,
                       mevImageDataT<short>& output, bool vectorPath, mevBlockRunner* runner)
{
  if (input.IsEmpty() || input.GetDimension() != 3 || factor < 1)
    return false;
  // Portable when vectorPath is false or when the processor or the build lacks AVX2; in the second
  // case DecimateKernelsAVX2 returns null.
  const mevDecimateKernels& kernels =
      vectorPath && GaussianDecimateVectorPathAvailable() ? *DecimateKernelsAVX2() : kDecimateKernelsPortable;
  const int* size = input.m_ImageInfo.m_iSize;
  int kept[3];
  for (int a = 0; a < 3; ++a)
    kept[a] = (size[a] - 1) / factor + 1;
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2];
  // Every voxel of a buffer is written before it is read.
  std::unique_ptr<float[]> a(new float[static_cast<size_t>(count)]), b(new float[static_cast<size_t>(count)]);
  // Both buffers are full size for the first pass; later passes use less of them.
  ConvertInShares(kernels.toFloat, input.m_pImageData, a.get(), count, runner);
  const std::vector<float> kernel[3] = {Kernel(sigma[0]), Kernel(sigma[1]), Kernel(sigma[2])};
  auto pass = [&](const float* in, float* out, long long outer, int axis, long long run) {
    const std::vector<float>& k = kernel[axis];
    Pass({in, out, outer, size[axis], kept[axis], run, k.data(), static_cast<int>(k.size() / 2), factor}, kernels,
         runner);
  };
  // x: rows of one voxel; then y over rows of kept x; then z over slices.
  pass(a.get(), b.get(), static_cast<long long>(size[1]) * size[2], 0, 1);
  // Buffers alternate a to b, b to a, then a to b, so the result ends in b, which the final
  // conversion reads. This y pass treats each of the size[2] slices as rows of kept[0] values.
  pass(b.get(), a.get(), size[2], 1, kept[0]);
  pass(a.get(), b.get(), 1, 2, static_cast<long long>(kept[0]) * kept[1]);

  mevImageInfo info;
  input.GetImageInfo(&info);
  const int newSize[4] = {kept[0], kept[1], kept[2], 1};
  // The fourth spacing is kept unchanged.
  const float spacing[4] = {info.m_fSpacing[0] * factor, info.m_fSpacing[1] * factor, info.m_fSpacing[2] * factor,
                            info.m_fSpacing[3]};
  info.SetSizeAndSpacing(newSize, spacing);
  if (!output.NewImage(&info))
    return false;
  ConvertInShares(kernels.toShort, static_cast<const float*>(b.get()), output.m_pImageData,
                  static_cast<long long>(kept[0]) * kept[1] * kept[2], runner);
  return true;
}
