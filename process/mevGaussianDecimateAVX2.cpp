// AVX2 build of the decimating smoother's loops: eight voxels at once along
// every axis, the same products added in the same order as the portable
// build. Only called when the processor has AVX2; a build for another
// processor compiles none of it.
#include "process/mevGaussianDecimateKernel.h"

#include "base/mevProcessor.h"

#if RAZOZO_X86

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "image/mevPixelConversion.h"

namespace {

// Eight kept voxels along x at once, from a copy of the row with its edge
// voxels repeated (neighbours loaded, or gathered when factor > 1).
RAZOZO_AVX2 void PassAlongXAVX2(const mevAxisPass& p, long long begin, long long end)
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
RAZOZO_AVX2 void PassAlongRowsAVX2(const mevAxisPass& p, long long begin, long long end)
{
  const int taps = 2 * p.radius + 1;
  std::vector<const float*> lines(static_cast<size_t>(taps));
  for (long long unit = begin; unit < end; ++unit) {
    const long long o = unit / p.kept;
    const int i = static_cast<int>(unit % p.kept);
    const float* source = p.in + o * p.n * p.run;
    for (int t = 0; t < taps; ++t)
      lines[static_cast<size_t>(t)] = source + ClampToAxis(i * p.factor + t - p.radius, p.n) * p.run;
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

const mevDecimateKernels* DecimateKernelsAVX2()
{
  static const mevDecimateKernels kernels = {ToFloatAVX2, PassAlongXAVX2, PassAlongRowsAVX2, ToShortAVX2};
  return &kernels;
}

#else

const mevDecimateKernels* DecimateKernelsAVX2()
{
  return nullptr;
}

#endif
