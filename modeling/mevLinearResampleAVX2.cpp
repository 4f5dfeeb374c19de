// AVX2 build of the linear resampling of a 3-D short image: eight output
// voxels along x at a time, each lane doing the portable build's float
// operations in its order (products summed left to right, no fused
// multiply-add: the functions are built for AVX2 alone), so every pixel is
// the portable one. One 32-bit gather at 2-byte scale brings both x
// neighbours of a corner; a lane whose upper x neighbour is the voxel itself
// (the last column) gathers one pixel earlier and takes the upper half, so
// no gather reads before the first or past the last pixel. Only called when
// the processor has AVX2; a build for another processor compiles none of it.
#include "modeling/mevLinearResample.h"

#include "base/mevProcessor.h"

#if RAZOZO_X86

#include <immintrin.h>

#include <cstring>

namespace {

constexpr int kLanes = 8;

struct SourceAxis
{
  __m256 negTolerance, tolerance, last, sizeFloat;
  __m256i size;
};

// ((r0 x + r1 y) + r2 z) + r3: a row of a matrix applied as the portable
// build evaluates it (GridRow with r1 y and r2 z given, the same products).
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Row(const __m256 r[4], __m256 x, __m256 y, __m256 z)
{
  const __m256 xy = _mm256_add_ps(_mm256_mul_ps(r[0], x), _mm256_mul_ps(r[1], y));
  return _mm256_add_ps(_mm256_add_ps(xy, _mm256_mul_ps(r[2], z)), r[3]);
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 GridRow(__m256 r0, __m256 x, float r1y, float r2z, __m256 r3)
{
  const __m256 xy = _mm256_add_ps(_mm256_mul_ps(r0, x), _mm256_set1_ps(r1y));
  return _mm256_add_ps(_mm256_add_ps(xy, _mm256_set1_ps(r2z)), r3);
}

// The tolerant inside test of one axis: -e <= g && g - e <= size - 1, false
// for NaN.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Inside(const SourceAxis& a, __m256 g)
{
  return _mm256_and_ps(_mm256_cmp_ps(a.negTolerance, g, _CMP_LE_OQ),
                       _mm256_cmp_ps(_mm256_sub_ps(g, a.tolerance), a.last, _CMP_LE_OQ));
}

// The sampler's Axis on a coordinate the inside test passed, after the
// portable build's raise of one at or beyond the size to size - 1: c below
// 0 becomes 0 (max(0, c) keeps c when it is not below 0, as the scalar test
// does), c0 = (int)c, c1 = c0 + 1 unless that leaves the grid, f = c - c0.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Axis(const SourceAxis& a, __m256 c, __m256i& c0, __m256i& c1, __m256& f)
{
  c = _mm256_blendv_ps(c, a.last, _mm256_cmp_ps(c, a.sizeFloat, _CMP_NLT_UQ));
  c = _mm256_max_ps(_mm256_setzero_ps(), c);
  c0 = _mm256_cvttps_epi32(c);
  const __m256i next = _mm256_add_epi32(c0, _mm256_set1_epi32(1));
  c1 = _mm256_blendv_epi8(c0, next, _mm256_cmpgt_epi32(a.size, next));
  f = _mm256_sub_ps(c, _mm256_cvtepi32_ps(c0));
}

// high f + low (1 - f)
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Blend(__m256 low, __m256 high, __m256 f)
{
  return _mm256_add_ps(_mm256_mul_ps(high, f), _mm256_mul_ps(low, _mm256_sub_ps(_mm256_set1_ps(1.0f), f)));
}

// The two x neighbours of a corner row, as floats: `index` is the lower
// one's, less one where `shift` is all ones (c1 == c0: both are the upper
// half then). Lanes outside `mask` read nothing.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Corner(const short* data, __m256i index, __m256i shift, __m256i mask,
                                               __m256 fx)
{
  const __m256i word = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(data),
                                                   index, mask, 2);
  const __m256 low = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(word, 16), 16));
  const __m256 high = _mm256_cvtepi32_ps(_mm256_srai_epi32(word, 16));
  return Blend(_mm256_blendv_ps(low, high, _mm256_castsi256_ps(shift)), high, fx);
}

// ResampledPixelValue of eight floats, in float: the double rounding of a
// float v, floor(v + 0.5) (ceil(v - 0.5) below 0), is its integer part
// n = trunc(v) moved one away from zero when |v - n| >= 0.5 (v - n is exact;
// a float of 2^23 or more is an integer, and NaN or infinite v give NaN or
// infinite n as in double). Then NaN becomes 0 and the short range clamps.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m128i ToShorts(__m256 v, bool integerInput)
{
  __m256 r = _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  if (integerInput) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 fraction = _mm256_andnot_ps(sign, _mm256_sub_ps(v, r));
    const __m256 away = _mm256_and_ps(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ),
                                      _mm256_or_ps(_mm256_and_ps(v, sign), _mm256_set1_ps(1.0f)));
    r = _mm256_add_ps(r, away);
  }
  r = _mm256_and_ps(r, _mm256_cmp_ps(r, r, _CMP_ORD_Q));
  r = _mm256_max_ps(_mm256_min_ps(r, _mm256_set1_ps(32767.0f)), _mm256_set1_ps(-32768.0f));
  const __m256i n = _mm256_cvttps_epi32(r);
  return _mm_packs_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
}

// The loop, with the mapping's presence and the rounding fixed at compile
// time so that the voxel loop has no branch on them.
template <bool kMatrix, bool kInteger>
RAZOZO_AVX2 void ResampleBox(const mevImageDataT<short>& image, const mevImageInfo& grid, const mevVoxelBox& box,
                             short* values, const float* matrix, float background)
{
  const mevImageInfo& info = image.m_ImageInfo;
  const short* data = image.m_pImageData;
  __m256 toWorld[3][4], map[3][4], toImage[3][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      toWorld[i][j] = _mm256_set1_ps(grid.m_fImageToWorldMatrix[i][j]);
      map[i][j] = _mm256_set1_ps(kMatrix ? matrix[4 * i + j] : 0.0f);
      toImage[i][j] = _mm256_set1_ps(info.m_fWorldToImageMatrix[i][j]);
    }
  SourceAxis axis[3];
  for (int i = 0; i < 3; ++i) {
    const float e = 0.001f * info.m_fSpacing[i];
    axis[i] = {_mm256_set1_ps(-e), _mm256_set1_ps(e), _mm256_set1_ps(static_cast<float>(info.m_iSize[i] - 1)),
               _mm256_set1_ps(static_cast<float>(info.m_iSize[i])), _mm256_set1_epi32(info.m_iSize[i])};
  }
  const __m256i sizeX = _mm256_set1_epi32(info.m_iSize[0]), slice = _mm256_set1_epi32(image.m_iSliceSize);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 outside = _mm256_set1_ps(background);
  const short outsidePixel = ResampledPixelValue(static_cast<double>(background), kInteger, values);
  const __m128i outsidePixels = _mm_set1_epi16(outsidePixel);
  const int width = box.to[0] - box.from[0];
  short* out = values;
  for (int t = box.from[3]; t < box.to[3]; ++t)
    for (int z = box.from[2]; z < box.to[2]; ++z)
      for (int y = box.from[1]; y < box.to[1]; ++y, out += width) {
        float rowY[3], rowZ[3];
        for (int i = 0; i < 3; ++i) {
          rowY[i] = grid.m_fImageToWorldMatrix[i][1] * static_cast<float>(y);
          rowZ[i] = grid.m_fImageToWorldMatrix[i][2] * static_cast<float>(z);
        }
        for (int x = box.from[0]; x < box.to[0]; x += kLanes) {
          short* const pixelsOut = out + (x - box.from[0]);
          const int count = box.to[0] - x < kLanes ? box.to[0] - x : kLanes;
          const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane);
          const __m256 xx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lane));
          __m256 w[3], m[3], g[3];
#pragma GCC unroll 3
          for (int i = 0; i < 3; ++i)
            w[i] = GridRow(toWorld[i][0], xx, rowY[i], rowZ[i], toWorld[i][3]);
#pragma GCC unroll 3
          for (int i = 0; i < 3; ++i)
            m[i] = kMatrix ? Row(map[i], w[0], w[1], w[2]) : w[i];
#pragma GCC unroll 3
          for (int i = 0; i < 3; ++i)
            g[i] = Row(toImage[i], m[0], m[1], m[2]);
          const __m256i inside = _mm256_and_si256(
              valid, _mm256_castps_si256(_mm256_and_ps(_mm256_and_ps(Inside(axis[0], g[0]), Inside(axis[1], g[1])),
                                                       Inside(axis[2], g[2]))));
          const int insideLanes = _mm256_movemask_ps(_mm256_castsi256_ps(inside));
          __m128i pixels;
          if (insideLanes == 0) {
            pixels = outsidePixels;
          } else {
            __m256i c0[3], c1[3];
            __m256 f[3];
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i)
              Axis(axis[i], g[i], c0[i], c1[i], f[i]);
            const __m256i shift = _mm256_cmpeq_epi32(c1[0], c0[0]);
            const __m256i y0 = _mm256_mullo_epi32(c0[1], sizeX), y1 = _mm256_mullo_epi32(c1[1], sizeX);
            const __m256i first = _mm256_add_epi32(c0[0], shift);
            const __m256i z0 = _mm256_add_epi32(first, _mm256_mullo_epi32(c0[2], slice));
            const __m256i z1 = _mm256_add_epi32(first, _mm256_mullo_epi32(c1[2], slice));
            const __m256 a00 = Corner(data, _mm256_add_epi32(z0, y0), shift, inside, f[0]);
            const __m256 a10 = Corner(data, _mm256_add_epi32(z0, y1), shift, inside, f[0]);
            const __m256 a01 = Corner(data, _mm256_add_epi32(z1, y0), shift, inside, f[0]);
            const __m256 a11 = Corner(data, _mm256_add_epi32(z1, y1), shift, inside, f[0]);
            const __m256 v = Blend(Blend(a00, a10, f[1]), Blend(a01, a11, f[1]), f[2]);
            pixels = ToShorts(_mm256_blendv_ps(outside, v, _mm256_castsi256_ps(inside)), kInteger);
          }
          if (count == kLanes) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelsOut), pixels);
          } else {
            alignas(16) short lanes[kLanes];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pixels);
            std::memcpy(pixelsOut, lanes, sizeof(short) * static_cast<size_t>(count));
          }
        }
      }
}

}  // namespace

RAZOZO_AVX2 void ResampleLinearShort3DAVX2(const mevImageDataT<short>& image, const mevImageInfo& grid,
                                           const mevVoxelBox& box, short* values, const float* matrix,
                                           bool integerInput, float background)
{
  if (box.Count() == 0)
    return;
  if (matrix && integerInput)
    ResampleBox<true, true>(image, grid, box, values, matrix, background);
  else if (matrix)
    ResampleBox<true, false>(image, grid, box, values, matrix, background);
  else if (integerInput)
    ResampleBox<false, true>(image, grid, box, values, matrix, background);
  else
    ResampleBox<false, false>(image, grid, box, values, matrix, background);
}

#endif
