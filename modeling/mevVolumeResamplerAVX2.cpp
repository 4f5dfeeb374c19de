// AVX2 build of the volume resampler's nearest, linear and label kinds: four
// output voxels along x at a time in double lanes, each lane doing the
// portable build's double operations in its order (no fused multiply-add:
// the functions are built for AVX2 alone), so every output float is the
// portable one.
//
// Nearest: the portable index clamp(floor(c + 0.5)) is min(floor(c + 0.5),
// n - 1) for a point inside (c + 0.5 in [0, n]); one masked gather takes
// the four samples, the pad where a lane is outside.
//
// Linear: the portable read clamps the corners' indices to the grid and
// weighs them by the fraction from the unclamped floor; inside the grid
// that is its unclamped branch with the same arithmetic, so one clamped
// formula covers both. One 64-bit gather brings both x neighbours of a corner row, from
// min(lower, nx - 2): a lane whose neighbours coincide (the first or last
// column) takes the half that holds its voxel for both, so no gather reads
// before the first or past the last sample. Lanes outside the input read
// nothing (masked gathers) and take the pad.
//
// Label: the same eight neighbours, compared as the portable build does;
// a voxel whose neighbours all equal the first takes it, and the few
// others call the portable vote. Only called when the processor has AVX2;
// a build for another processor compiles none of it.
#include "modeling/mevVolumeResampler.h"

#include "base/mevProcessor.h"
#include "image/mevInline.h"

#if RAZOZO_X86

#include <immintrin.h>

#include <cstring>

namespace {

constexpr int kLanes = 4;

// The two x neighbours of four corner rows: `offset` is where the pair
// starts, `lowIsHigh` the lanes whose lower neighbour is the pair's upper
// half, `same` those whose neighbours coincide (kEdge: some lane may be
// either). Lanes outside `inside` read nothing.
template <bool kEdge>
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Pair(const float* data, __m128i offset, __m256i inside, __m128 lowIsHigh,
                                           __m128 same, __m128& low, __m128& high)
{
  const __m256i pairs = _mm256_mask_i32gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(data),
                                                    offset, inside, 4);
  const __m256 split = _mm256_permutevar8x32_ps(_mm256_castsi256_ps(pairs), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  low = _mm256_castps256_ps128(split);
  high = _mm256_extractf128_ps(split, 1);
  if (kEdge) {
    low = _mm_blendv_ps(low, high, lowIsHigh);
    high = _mm_blendv_ps(high, low, same);
  }
}

// a + f (b - a), as the portable build writes it.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256d Lerp(__m256d a, __m256d b, __m256d f)
{
  return _mm256_add_pd(a, _mm256_mul_pd(f, _mm256_sub_pd(b, a)));
}

// An axis's corners for a lane inside the input (floor in [-1, n - 1]):
// lower = max(floor, 0), upper = min(floor + 1, n - 1), the portable
// build's clamped indices. Lanes outside get any index and read nothing.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Corners(__m256d floor, __m128i last, __m128i& lower, __m128i& upper)
{
  const __m128i i = _mm256_cvttpd_epi32(floor);
  lower = _mm_max_epi32(i, _mm_setzero_si128());
  upper = _mm_min_epi32(_mm_add_epi32(i, _mm_set1_epi32(1)), last);
}

// The four 64-bit inside masks narrowed to 32-bit lanes.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m128 Narrow(__m256d mask)
{
  return _mm256_castps256_ps128(
      _mm256_permutevar8x32_ps(_mm256_castpd_ps(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// The row loop of one kind; `fallback(x, y, z)` is the portable read, for
// the label kind's voxels whose eight neighbours disagree.
template <mevInterpolation kKind, class Fallback>
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void SliceLoop(const float* data, const int size[3], const double A[12],
                                                const int outSize[3], float pad, float* out, int firstSlice,
                                                int endSlice, Fallback fallback)
{
  const long long nx = outSize[0], slice = nx * outSize[1];
  const __m256d low = _mm256_set1_pd(-0.5), half = _mm256_set1_pd(0.5);
  const __m256d high[3] = {_mm256_set1_pd(size[0] - 0.5), _mm256_set1_pd(size[1] - 0.5),
                           _mm256_set1_pd(size[2] - 0.5)};
  const __m128i last[3] = {_mm_set1_epi32(size[0] - 1), _mm_set1_epi32(size[1] - 1), _mm_set1_epi32(size[2] - 1)};
  const __m128i pairLast = _mm_set1_epi32(size[0] - 2);
  const __m128i strideY = _mm_set1_epi32(size[0]), strideZ = _mm_set1_epi32(size[0] * size[1]);
  const __m256d step[3] = {_mm256_set1_pd(A[0]), _mm256_set1_pd(A[4]), _mm256_set1_pd(A[8])};
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 padding = _mm_set1_ps(pad);
  for (int k = firstSlice; k < endSlice; ++k)
    for (int j = 0; j < outSize[1]; ++j) {
      const double base[3] = {A[1] * j + A[2] * k + A[3], A[5] * j + A[6] * k + A[7], A[9] * j + A[10] * k + A[11]};
      const __m256d start[3] = {_mm256_set1_pd(base[0]), _mm256_set1_pd(base[1]), _mm256_set1_pd(base[2])};
      float* row = out + j * nx + k * slice;
      for (int i = 0; i < outSize[0]; i += kLanes) {
        const int count = outSize[0] - i < kLanes ? outSize[0] - i : kLanes;
        const __m256d index = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(i), lane));
        __m256d c[3], inside = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
#pragma GCC unroll 3
        for (int a = 0; a < 3; ++a) {
          c[a] = _mm256_add_pd(start[a], _mm256_mul_pd(step[a], index));
          inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(c[a], low, _CMP_GE_OQ),
                                                       _mm256_cmp_pd(c[a], high[a], _CMP_LE_OQ)));
        }
        __m128 values = padding;
        if (_mm256_movemask_pd(inside) == 0) {
          // every lane outside: the pad
        } else if (kKind == mevInterpolation::kNearest) {
          __m128i nearest[3];
#pragma GCC unroll 3
          for (int a = 0; a < 3; ++a)
            nearest[a] = _mm_min_epi32(_mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(c[a], half))), last[a]);
          const __m128i offset = _mm_add_epi32(
              nearest[0], _mm_add_epi32(_mm_mullo_epi32(nearest[1], strideY), _mm_mullo_epi32(nearest[2], strideZ)));
          values = _mm_mask_i32gather_ps(padding, data, offset, Narrow(inside), 4);
        } else {
          __m256d f[3];
          __m128i lower[3], upper[3];
#pragma GCC unroll 3
          for (int a = 0; a < 3; ++a) {
            const __m256d floor = _mm256_floor_pd(c[a]);
            f[a] = _mm256_sub_pd(c[a], floor);
            Corners(floor, last[a], lower[a], upper[a]);
          }
          const __m128i first = _mm_min_epi32(lower[0], pairLast);
          const __m128 lowIsHigh = _mm_castsi128_ps(_mm_cmpgt_epi32(lower[0], first));
          const __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(lower[0], upper[0]));
          const __m128i y0 = _mm_mullo_epi32(lower[1], strideY), y1 = _mm_mullo_epi32(upper[1], strideY);
          const __m128i z0 = _mm_add_epi32(first, _mm_mullo_epi32(lower[2], strideZ));
          const __m128i z1 = _mm_add_epi32(first, _mm_mullo_epi32(upper[2], strideZ));
          const __m256i mask = _mm256_castpd_si256(inside);
          const __m128i o00 = _mm_add_epi32(z0, y0), o10 = _mm_add_epi32(z0, y1);
          const __m128i o01 = _mm_add_epi32(z1, y0), o11 = _mm_add_epi32(z1, y1);
          __m128 a00, b00, a10, b10, a01, b01, a11, b11;
          if (_mm_movemask_ps(same) == 0) {  // no lane on the first or last column
            Pair<false>(data, o00, mask, lowIsHigh, same, a00, b00);
            Pair<false>(data, o10, mask, lowIsHigh, same, a10, b10);
            Pair<false>(data, o01, mask, lowIsHigh, same, a01, b01);
            Pair<false>(data, o11, mask, lowIsHigh, same, a11, b11);
          } else {
            Pair<true>(data, o00, mask, lowIsHigh, same, a00, b00);
            Pair<true>(data, o10, mask, lowIsHigh, same, a10, b10);
            Pair<true>(data, o01, mask, lowIsHigh, same, a01, b01);
            Pair<true>(data, o11, mask, lowIsHigh, same, a11, b11);
          }
          const __m128 insideLanes = Narrow(inside);
          if (kKind == mevInterpolation::kLinear) {
            const __m256d x00 = Lerp(_mm256_cvtps_pd(a00), _mm256_cvtps_pd(b00), f[0]);
            const __m256d x10 = Lerp(_mm256_cvtps_pd(a10), _mm256_cvtps_pd(b10), f[0]);
            const __m256d x01 = Lerp(_mm256_cvtps_pd(a01), _mm256_cvtps_pd(b01), f[0]);
            const __m256d x11 = Lerp(_mm256_cvtps_pd(a11), _mm256_cvtps_pd(b11), f[0]);
            const __m256d v = Lerp(Lerp(x00, x10, f[1]), Lerp(x01, x11, f[1]), f[2]);
            values = _mm_blendv_ps(padding, _mm256_cvtpd_ps(v), insideLanes);
          } else {
            // Label: where the eight neighbours are equal (as floats: NaN
            // never is), the first one; elsewhere inside, the portable vote.
            __m128 agree = _mm_and_ps(_mm_cmpeq_ps(b00, a00), _mm_cmpeq_ps(a10, a00));
            agree = _mm_and_ps(agree, _mm_and_ps(_mm_cmpeq_ps(b10, a00), _mm_cmpeq_ps(a01, a00)));
            agree = _mm_and_ps(agree, _mm_and_ps(_mm_cmpeq_ps(b01, a00), _mm_cmpeq_ps(a11, a00)));
            agree = _mm_and_ps(agree, _mm_cmpeq_ps(b11, a00));
            values = _mm_blendv_ps(padding, a00, insideLanes);
            const int vote = _mm_movemask_ps(_mm_andnot_ps(agree, insideLanes)) & ((1 << count) - 1);
            if (vote != 0) {
              alignas(32) double point[3][kLanes];
              alignas(16) float lanes[kLanes];
              for (int a = 0; a < 3; ++a)
                _mm256_store_pd(point[a], c[a]);
              _mm_store_ps(lanes, values);
              for (int l = 0; l < count; ++l)
                if (vote & (1 << l))
                  lanes[l] = fallback(point[0][l], point[1][l], point[2][l]);
              values = _mm_load_ps(lanes);
            }
          }
        }
        if (count == kLanes) {
          _mm_storeu_ps(row + i, values);
        } else {
          alignas(16) float lanes[kLanes];
          _mm_store_ps(lanes, values);
          std::memcpy(row + i, lanes, sizeof(float) * static_cast<size_t>(count));
        }
      }
    }
}

}  // namespace

RAZOZO_AVX2 void mevVolumeResampler::ResampleSlicesAVX2(const double A[12], const int outSize[3], float pad,
                                                        float* out, int firstSlice, int endSlice) const
{
  auto none = [](double, double, double) { return 0.0f; };
  switch (m_Kind) {
    case mevInterpolation::kNearest:
      SliceLoop<mevInterpolation::kNearest>(m_pData, m_iSize, A, outSize, pad, out, firstSlice, endSlice, none);
      break;
    case mevInterpolation::kLinear:
      SliceLoop<mevInterpolation::kLinear>(m_pData, m_iSize, A, outSize, pad, out, firstSlice, endSlice, none);
      break;
    case mevInterpolation::kLabel:
      SliceLoop<mevInterpolation::kLabel>(m_pData, m_iSize, A, outSize, pad, out, firstSlice, endSlice,
                                          [this](double x, double y, double z) { return Label(x, y, z); });
      break;
    default:
      break;
  }
}

#endif
