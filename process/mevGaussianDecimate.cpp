#include "process/mevGaussianDecimate.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "image/mevPixelConversion.h"

#define RAZOZO_AVX2 __attribute__((target("avx2")))

namespace {

std::vector<float> Kernel(float sigma)
{
  const int radius = sigma > 0.0f ? static_cast<int>(std::floor(2.0f * sigma)) : 0;
  std::vector<float> k(static_cast<size_t>(2 * radius + 1));
  double sum = 0.0;
  for (int d = -radius; d <= radius; ++d) {
    const double v = radius ? std::exp(-0.5 * d * d / (static_cast<double>(sigma) * sigma)) : 1.0;
    k[static_cast<size_t>(d + radius)] = static_cast<float>(v);
    sum += v;
  }
  for (float& v : k)
    v = static_cast<float>(v / sum);
  return k;
}

int Clamp(int j, int n)
{
  return j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
}

// One axis pass over a buffer: `outer` blocks of n positions along the
// axis, each position a row of `run` contiguous voxels (1 for x); keeps
// every factor-th position. Every kept voxel is 0 plus the products of its
// clamped neighbours and the kernel taps, added in tap order, in both builds.
struct AxisPass
{
  const float* in;
  float* out;
  long long outer;
  int n, kept;
  long long run;
  const float* k;
  int radius, factor;
};

void SumAlongX(const AxisPass& p, const float* source, float* target)
{
  for (int i = 0; i < p.kept; ++i) {
    const int centre = i * p.factor;
    float sum = 0.0f;
    for (int d = -p.radius; d <= p.radius; ++d)
      sum += source[Clamp(centre + d, p.n)] * p.k[d + p.radius];
    target[i] = sum;
  }
}

// A pass is cut into units, each written by one call only: a row along x,
// or one kept position of one block for the other axes.
long long Units(const AxisPass& p)
{
  return p.run == 1 ? p.outer : p.outer * p.kept;
}

void PassPortable(const AxisPass& p, long long begin, long long end)
{
  if (p.run == 1) {
    for (long long o = begin; o < end; ++o)
      SumAlongX(p, p.in + o * p.n, p.out + o * p.kept);
    return;
  }
  for (long long unit = begin; unit < end; ++unit) {
    const long long o = unit / p.kept;
    const int i = static_cast<int>(unit % p.kept);
    const float* source = p.in + o * p.n * p.run;
    float* row = p.out + unit * p.run;
    for (long long b = 0; b < p.run; ++b)
      row[b] = 0.0f;
    for (int d = -p.radius; d <= p.radius; ++d) {
      const float* line = source + Clamp(i * p.factor + d, p.n) * p.run;
      const float w = p.k[d + p.radius];
      for (long long b = 0; b < p.run; ++b)
        row[b] += line[b] * w;
    }
  }
}

// Eight kept voxels along x at once, from a copy of the row with its edge
// voxels repeated (neighbours loaded, or gathered when factor > 1).
RAZOZO_AVX2 void PassAlongXAVX2(const AxisPass& p, long long begin, long long end)
{
  const int taps = 2 * p.radius + 1;
  const int groups = (p.kept + 7) / 8;
  const int padded = (8 * groups - 1) * p.factor + taps;
  std::vector<float> row(static_cast<size_t>(padded)), sums(static_cast<size_t>(8 * groups));
  const __m256i stride = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(p.factor));
  for (long long o = begin; o < end; ++o) {
    const float* source = p.in + o * p.n;
    const int middle = std::min(p.n, padded - p.radius);
    std::fill(row.begin(), row.begin() + p.radius, source[0]);
    std::copy(source, source + middle, row.begin() + p.radius);
    std::fill(row.begin() + p.radius + middle, row.end(), source[p.n - 1]);
    for (int g = 0; g < groups; ++g) {
      const float* window = row.data() + 8 * g * p.factor;
      __m256 sum = _mm256_setzero_ps();
      if (p.factor == 1) {
        for (int t = 0; t < taps; ++t)
          sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(window + t), _mm256_set1_ps(p.k[t])));
      } else {
        for (int t = 0; t < taps; ++t)
          sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_i32gather_ps(window + t, stride, 4), _mm256_set1_ps(p.k[t])));
      }
      _mm256_storeu_ps(sums.data() + 8 * g, sum);
    }
    std::copy(sums.begin(), sums.begin() + p.kept, p.out + o * p.kept);
  }
}

// Eight voxels of a row at once, the taps summed in a register.
RAZOZO_AVX2 void PassAlongRowsAVX2(const AxisPass& p, long long begin, long long end)
{
  const int taps = 2 * p.radius + 1;
  std::vector<const float*> lines(static_cast<size_t>(taps));
  for (long long unit = begin; unit < end; ++unit) {
    const long long o = unit / p.kept;
    const int i = static_cast<int>(unit % p.kept);
    const float* source = p.in + o * p.n * p.run;
    for (int t = 0; t < taps; ++t)
      lines[static_cast<size_t>(t)] = source + Clamp(i * p.factor + t - p.radius, p.n) * p.run;
    float* row = p.out + unit * p.run;
    long long b = 0;
    for (; b + 8 <= p.run; b += 8) {
      __m256 sum = _mm256_setzero_ps();
      for (int t = 0; t < taps; ++t)
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(lines[static_cast<size_t>(t)] + b),
                                               _mm256_set1_ps(p.k[t])));
      _mm256_storeu_ps(row + b, sum);
    }
    for (; b < p.run; ++b) {
      float sum = 0.0f;
      for (int t = 0; t < taps; ++t)
        sum += lines[static_cast<size_t>(t)][b] * p.k[t];
      row[b] = sum;
    }
  }
}

void PassRange(const AxisPass& p, bool vector, long long begin, long long end)
{
  if (!vector)
    PassPortable(p, begin, end);
  else if (p.run == 1)
    PassAlongXAVX2(p, begin, end);
  else
    PassAlongRowsAVX2(p, begin, end);
}

// The units in `threads` consecutive shares, the first on this thread.
void Pass(const AxisPass& p, bool vector, int threads)
{
  if (threads <= 0)
    threads = static_cast<int>(std::thread::hardware_concurrency());
  const long long units = Units(p);
  const long long shares = std::max(1LL, std::min<long long>(threads, units));
  std::vector<std::thread> helpers;
  for (long long t = 1; t < shares; ++t)
    helpers.emplace_back(PassRange, std::cref(p), vector, units * t / shares, units * (t + 1) / shares);
  PassRange(p, vector, 0, units / shares);
  for (std::thread& helper : helpers)
    helper.join();
}

RAZOZO_AVX2 void ToFloatAVX2(const short* in, float* out, long long count)
{
  long long i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)))));
  for (; i < count; ++i)
    out[i] = in[i];
}

// RoundToShort of eight values at once: half away from zero in double,
// clamped into the short range, NaN to 0.
RAZOZO_AVX2 __m128i RoundFour(__m128 v4)
{
  const __m256d v = _mm256_cvtps_pd(v4), zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
  const __m256d up = _mm256_floor_pd(_mm256_add_pd(v, half)), down = _mm256_ceil_pd(_mm256_sub_pd(v, half));
  __m256d r = _mm256_blendv_pd(down, up, _mm256_cmp_pd(v, zero, _CMP_GE_OQ));
  r = _mm256_min_pd(_mm256_max_pd(r, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
  r = _mm256_and_pd(r, _mm256_cmp_pd(v, v, _CMP_ORD_Q));
  return _mm256_cvttpd_epi32(r);
}

RAZOZO_AVX2 void ToShortAVX2(const float* in, short* out, long long count)
{
  long long i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packs_epi32(RoundFour(_mm_loadu_ps(in + i)), RoundFour(_mm_loadu_ps(in + i + 4))));
  for (; i < count; ++i)
    out[i] = RoundToShort(in[i]);
}

}  // namespace

bool GaussianDecimateVectorPathAvailable()
{
  return __builtin_cpu_supports("avx2");
}

bool SmoothAndDecimate(const mevImageDataT<short>& input, const float sigma[3], int factor,
                       mevImageDataT<short>& output, bool vectorPath, int threads)
{
  if (input.IsEmpty() || input.GetDimension() != 3 || factor < 1)
    return false;
  const bool vector = vectorPath && GaussianDecimateVectorPathAvailable();
  const int* size = input.m_ImageInfo.m_iSize;
  int kept[3];
  for (int a = 0; a < 3; ++a)
    kept[a] = (size[a] - 1) / factor + 1;
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2];
  // Every voxel of a buffer is written before it is read.
  std::unique_ptr<float[]> a(new float[static_cast<size_t>(count)]), b(new float[static_cast<size_t>(count)]);
  const short* pixels = input.m_pImageData;
  if (vector) {
    ToFloatAVX2(pixels, a.get(), count);
  } else {
    for (long long i = 0; i < count; ++i)
      a[static_cast<size_t>(i)] = pixels[i];
  }
  const std::vector<float> kernel[3] = {Kernel(sigma[0]), Kernel(sigma[1]), Kernel(sigma[2])};
  auto pass = [&](const float* in, float* out, long long outer, int axis, long long run) {
    const std::vector<float>& k = kernel[axis];
    Pass({in, out, outer, size[axis], kept[axis], run, k.data(), static_cast<int>(k.size() / 2), factor}, vector,
         threads);
  };
  // x: rows of one voxel; then y over rows of kept x; then z over slices.
  pass(a.get(), b.get(), static_cast<long long>(size[1]) * size[2], 0, 1);
  pass(b.get(), a.get(), size[2], 1, kept[0]);
  pass(a.get(), b.get(), 1, 2, static_cast<long long>(kept[0]) * kept[1]);

  mevImageInfo info;
  input.GetImageInfo(&info);
  const int newSize[4] = {kept[0], kept[1], kept[2], 1};
  const float spacing[4] = {info.m_fSpacing[0] * factor, info.m_fSpacing[1] * factor, info.m_fSpacing[2] * factor,
                            info.m_fSpacing[3]};
  info.SetSizeAndSpacing(newSize, spacing);
  if (!output.NewImage(&info))
    return false;
  short* out = output.m_pImageData;
  const long long outCount = static_cast<long long>(kept[0]) * kept[1] * kept[2];
  if (vector) {
    ToShortAVX2(b.get(), out, outCount);
  } else {
    for (long long i = 0; i < outCount; ++i)
      out[i] = RoundToShort(b[static_cast<size_t>(i)]);
  }
  return true;
}
