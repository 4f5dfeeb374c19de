// AVX2 build of the symmetric fast NMI value pass: eight samples of a run at
// a time for both images (mapping, trilinear read with one 32-bit gather
// for both x neighbours, bin, spline weights, kept records); the table
// scatter stays per sample, in sample order, as in the portable build. Only
// called when the processor has AVX2; a build for another processor has
// no AVX2 code (ProcessorHasAVX2 is false there, see the end of the file).
#include "base/mevProcessor.h"
#include "image/mevInline.h"
#include "metric/mevFastSymmetricNMIKernel.h"

#if RAZOZO_X86

#include <immintrin.h>

namespace {

using Side = mevSymmetricNMISide;
using Run = mevSymmetricNMIRun;
using mevSymmetricNMIDetail::kLanes;

// One image's eight samples held in registers between the read and the record store; `weight` is
// laid out lane by lane so that lane l's four spline weights start at weight + 4 l, which is where
// Scatter reads them.
struct Lanes
{
  __m256 inside;  // all bits set for a sample inside the image
  __m256 value, gradient[3];
  __m256i bin;
  __m256 u;
  alignas(32) float weight[4 * kLanes];  // spline weights, four a lane
};

// One side's values broadcast to eight lanes, built once per call by MakeConstants; only `origin`
// and `step` change, set again by StartRun at the start of each run.
struct Constants
{
  __m256 zero, last[3], step[3], origin[3], low, high, minimum, scale;
  __m256i lastIndex[3], sizeX, slice, lastBin;
  const int* data;
};

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Low(__m256i w)
{
  // Shifting left 16 and then arithmetically right 16 sign-extends the lower short of each
  // gathered 32-bit word; on x86 (little-endian) that is the voxel at the gathered index.
  return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16));
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 High(__m256i w)
{
  // The arithmetic shift keeps the upper short, sign-extended: the voxel one step further in x, so
  // one gather gives both x neighbours.
  return _mm256_cvtepi32_ps(_mm256_srai_epi32(w, 16));
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Lerp(__m256 a, __m256 f, __m256 b)
{
  return _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a)));
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Mul(__m256 a, float b)
{
  return _mm256_mul_ps(a, _mm256_set1_ps(b));
}

RAZOZO_AVX2 Constants MakeConstants(const Side& s, int lastBin)
{
  Constants k;
  k.zero = _mm256_setzero_ps();
  for (int a = 0; a < 3; ++a) {
    k.last[a] = _mm256_set1_ps(s.last[a]);
    k.lastIndex[a] = _mm256_set1_epi32(s.lastIndex[a]);
  }
  k.sizeX = _mm256_set1_epi32(s.sizeX);
  k.slice = _mm256_set1_epi32(s.slice);
  k.low = _mm256_set1_ps(s.low);
  k.high = _mm256_set1_ps(s.high);
  k.minimum = _mm256_set1_ps(s.minimum);
  k.scale = _mm256_set1_ps(s.scale);
  k.lastBin = _mm256_set1_epi32(lastBin);
  // Seen as int, the data is read by gathers with scale 2, so index i reads the two shorts at i
  // and i + 1.
  k.data = reinterpret_cast<const int*>(s.data);
  return k;
}

// The run's first point and step, rounded once to float as the portable
// build rounds them.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void StartRun(const Side& s, const Run& run, Constants& k)
{
  for (int r = 0; r < 3; ++r) {
    const double* g = s.grid + 4 * r;
    // Row r of the side's 3x4 grid matrix applied to (i0, j, k, 1) gives the run's first point on
    // axis r; the x column g[0] is the move per sample. Sample m of the run then lies at origin +
    // m * step, in the image's index space, as Axis compares it with 0 and last.
    k.origin[r] = _mm256_set1_ps(static_cast<float>(g[0] * run.i0 + g[1] * run.j + g[2] * run.k + g[3]));
    k.step[r] = _mm256_set1_ps(static_cast<float>(g[0]));
  }
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Axis(const Constants& k, int a, __m256 fm, __m256& inside, __m256i& index,
                                           __m256& fraction)
{
  // Inside needs 0 <= p <= last on each axis; the ordered comparisons are false for NaN, so a NaN
  // point counts as outside.
  const __m256 p = _mm256_add_ps(k.origin[a], _mm256_mul_ps(fm, k.step[a]));
  inside = _mm256_and_ps(inside, _mm256_cmp_ps(p, k.zero, _CMP_GE_OQ));
  inside = _mm256_and_ps(inside, _mm256_cmp_ps(p, k.last[a], _CMP_LE_OQ));
  // Lanes outside are still gathered, so the point is clamped into [0, last] to keep their indices
  // within the image. Truncation equals floor there since clamped >= 0: p = 3.25 gives index 3,
  // fraction 0.25. Capping at lastIndex lets the far face take the cell below it with a fraction
  // up to 1.
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(p, k.zero), k.last[a]);
  index = _mm256_min_epi32(_mm256_cvttps_epi32(clamped), k.lastIndex[a]);
  fraction = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(index));
}

// Four values of eight lanes, stored lane by lane: out[4 l + c] = v[c][l].
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void StoreByLane(__m256 v0, __m256 v1, __m256 v2, __m256 v3, float out[32])
{
  // A 4x8 transpose: unpack, shuffle and 128-bit permutes so that out[0..3] hold lane 0's v0..v3,
  // out[4..7] lane 1's, and so on.
  const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
  const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  _mm256_store_ps(out, _mm256_permute2f128_ps(u0, u1, 0x20));
  _mm256_store_ps(out + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
  _mm256_store_ps(out + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
  _mm256_store_ps(out + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
}

// One image's eight samples: read, gradient (zero where the value is
// clamped into the range), bin, fraction and spline weights.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void ReadLanes(const Constants& k, __m256 fm, __m256 valid, Lanes& out)
{
  __m256i index[3];
  __m256 f[3];
  __m256 inside = valid;
  Axis(k, 0, fm, inside, index[0], f[0]);
  Axis(k, 1, fm, inside, index[1], f[1]);
  Axis(k, 2, fm, inside, index[2], f[2]);
  out.inside = inside;
  // Linear index x + y sizeX + z slice of the cell's corner; the other three gathers add one row,
  // one slice or both, each bringing its own x neighbour.
  const __m256i i00 = _mm256_add_epi32(_mm256_add_epi32(index[0], _mm256_mullo_epi32(index[1], k.sizeX)),
                                       _mm256_mullo_epi32(index[2], k.slice));
  const __m256i i10 = _mm256_add_epi32(i00, k.sizeX);
  const __m256i i01 = _mm256_add_epi32(i00, k.slice);
  const __m256i i11 = _mm256_add_epi32(i01, k.sizeX);
  const __m256i w00 = _mm256_i32gather_epi32(k.data, i00, 2);
  const __m256i w10 = _mm256_i32gather_epi32(k.data, i10, 2);
  const __m256i w01 = _mm256_i32gather_epi32(k.data, i01, 2);
  const __m256i w11 = _mm256_i32gather_epi32(k.data, i11, 2);
  const __m256 a00 = Low(w00), a10 = Low(w10), a01 = Low(w01), a11 = Low(w11);
  // e is the step along x at each of the four corners; c interpolates in x, then Lerp goes along y
  // and z, giving the trilinear value.
  const __m256 e00 = _mm256_sub_ps(High(w00), a00), e10 = _mm256_sub_ps(High(w10), a10);
  const __m256 e01 = _mm256_sub_ps(High(w01), a01), e11 = _mm256_sub_ps(High(w11), a11);
  const __m256 c00 = _mm256_add_ps(a00, _mm256_mul_ps(f[0], e00));
  const __m256 c10 = _mm256_add_ps(a10, _mm256_mul_ps(f[0], e10));
  const __m256 c01 = _mm256_add_ps(a01, _mm256_mul_ps(f[0], e01));
  const __m256 c11 = _mm256_add_ps(a11, _mm256_mul_ps(f[0], e11));
  const __m256 c0 = Lerp(c00, f[1], c10), c1 = Lerp(c01, f[1], c11);
  out.value = Lerp(c0, f[2], c1);
  // Where the value falls outside [low, high] it is clamped before binning and does not move with
  // the sample, so its gradient is zeroed.
  const __m256 inRange =
      _mm256_and_ps(_mm256_cmp_ps(out.value, k.low, _CMP_GE_OQ), _mm256_cmp_ps(out.value, k.high, _CMP_LE_OQ));
  // The index-space gradient of the trilinear value: x from the x steps interpolated over y and z,
  // y from the y step interpolated over z, z from c1 - c0.
  const __m256 ex0 = Lerp(e00, f[1], e10), ex1 = Lerp(e01, f[1], e11);
  const __m256 dy0 = _mm256_sub_ps(c10, c00), dy1 = _mm256_sub_ps(c11, c01);
  out.gradient[0] = _mm256_and_ps(Lerp(ex0, f[2], ex1), inRange);
  out.gradient[1] = _mm256_and_ps(Lerp(dy0, f[2], dy1), inRange);
  out.gradient[2] = _mm256_and_ps(_mm256_sub_ps(c1, c0), inRange);
  const __m256 v = _mm256_min_ps(_mm256_max_ps(out.value, k.low), k.high);
  // The clamped value scaled into bins; bin is its truncation capped at lastBin and u the part
  // past it, e.g. x = 5.75 gives bin 5, u = 0.75.
  const __m256 x = _mm256_mul_ps(_mm256_sub_ps(v, k.minimum), k.scale);
  out.bin = _mm256_min_epi32(_mm256_cvttps_epi32(x), k.lastBin);
  const __m256 u = _mm256_sub_ps(x, _mm256_cvtepi32_ps(out.bin));
  out.u = u;
  const __m256 w = _mm256_sub_ps(_mm256_set1_ps(1.0f), u);
  const __m256 u2 = _mm256_mul_ps(u, u), u3 = _mm256_mul_ps(u2, u);
  // Cubic B-spline weights of the four bins from `bin` on: (1-u)^3/6, u^3/2 - u^2 + 2/3, (-3u^3 +
  // 3u^2 + 3u + 1)/6 and u^3/6; they add up to 1, and u = 0 gives 1/6, 2/3, 1/6, 0.
  StoreByLane(Mul(_mm256_mul_ps(_mm256_mul_ps(w, w), w), 1.0f / 6.0f),
              _mm256_add_ps(_mm256_sub_ps(Mul(u3, 0.5f), u2), _mm256_set1_ps(2.0f / 3.0f)),
              Mul(_mm256_add_ps(_mm256_add_ps(_mm256_sub_ps(Mul(u2, 3.0f), Mul(u3, 3.0f)), Mul(u, 3.0f)),
                                _mm256_set1_ps(1.0f)),
                  1.0f / 6.0f),
              Mul(u3, 1.0f / 6.0f), out.weight);
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void StoreRecords(Side& s, long long first, __m256i valid, const Lanes& lanes)
{
  // Masked by `valid`, so a run whose length is not a multiple of eight writes nothing past its
  // own records.
  _mm256_maskstore_epi32(s.bin.data() + first, valid, lanes.bin);
  _mm256_maskstore_ps(s.fraction.data() + first, valid, lanes.u);
  for (int a = 0; a < 3; ++a)
    _mm256_maskstore_ps(s.gradient[a].data() + first, valid, lanes.gradient[a]);
}

// The portable build's scatter with the 4x4 products formed as two
// eight-wide products: the same products, added to the same cells.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Scatter(float* cell, int side, const float* first, const float* second)
{
  // The target weights t0..t3 make rows and the source weights r0..r3 columns: row i of the 4x4
  // block from `cell` (row stride `side`) gains t_i r_j in column j.
  const __m256 t = _mm256_castps128_ps256(_mm_loadu_ps(first));
  const __m256 r = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(second));
  const __m256 p01 = _mm256_mul_ps(_mm256_permutevar8x32_ps(t, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)), r);
  const __m256 p23 = _mm256_mul_ps(_mm256_permutevar8x32_ps(t, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3)), r);
  float* row1 = cell + side;
  float* row2 = row1 + side;
  float* row3 = row2 + side;
  _mm_storeu_ps(cell, _mm_add_ps(_mm_loadu_ps(cell), _mm256_castps256_ps128(p01)));
  _mm_storeu_ps(row1, _mm_add_ps(_mm_loadu_ps(row1), _mm256_extractf128_ps(p01, 1)));
  _mm_storeu_ps(row2, _mm_add_ps(_mm_loadu_ps(row2), _mm256_castps256_ps128(p23)));
  _mm_storeu_ps(row3, _mm_add_ps(_mm_loadu_ps(row3), _mm256_extractf128_ps(p23, 1)));
}

}  // namespace

// Fills one block's float table for runs [runBegin, runEnd) and returns the number of samples
// inside both images, writing each sample's records to both sides as it goes.
RAZOZO_AVX2 long long SymmetricNMIValueAVX2(Side& s0, Side& s1, const Run* runs, int runBegin, int runEnd, int n,
                                            int lastBin, float* table)
{
  Constants k0 = MakeConstants(s0, lastBin), k1 = MakeConstants(s1, lastBin);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i outside = _mm256_set1_epi32(-1);
  const __m256i side = _mm256_set1_epi32(n);
  long long accepted = 0;
  alignas(32) int cells[kLanes];
  Lanes l0, l1;
  for (int r = runBegin; r < runEnd; ++r) {
    const Run& run = runs[r];
    StartRun(s0, run, k0);
    StartRun(s1, run, k1);
    for (int base = 0; base < run.count; base += kLanes) {
      const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(base), lane);
      // fm is each lane's place m in its run, the factor of the run's step in Axis.
      const __m256 fm = _mm256_cvtepi32_ps(lanes);
      const long long first = run.first + base;
      // Lanes at or past run.count are off: with count 13 and base 8, lanes 8 to 12 are valid and
      // 13 to 15 are not.
      const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(run.count), lanes);
      ReadLanes(k0, fm, _mm256_castsi256_ps(valid), l0);
      ReadLanes(k1, fm, _mm256_castsi256_ps(valid), l1);
      const __m256 inside = _mm256_and_ps(l0.inside, l1.inside);
      int mask = _mm256_movemask_ps(inside);
      // A target bin of -1 marks a sample outside either image; the gradient pass recognises
      // inside samples by that bin being non-negative.
      l0.bin = _mm256_blendv_epi8(outside, l0.bin, _mm256_castps_si256(inside));
      if (!mask) {
        // Even when all eight are outside, their target bins are rewritten to -1, so records left
        // by an earlier Value cannot count as inside.
        _mm256_maskstore_epi32(s0.bin.data() + first, valid, outside);
        continue;
      }
      StoreRecords(s0, first, valid, l0);
      StoreRecords(s1, first, valid, l1);
      // Cell of the block's corner: target bin times the table side plus source bin, so rows are
      // target bins and columns source bins. Outside lanes get a meaningless cell that is never
      // used.
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells),
                         _mm256_add_epi32(_mm256_mullo_epi32(l0.bin, side), l1.bin));
      accepted += __builtin_popcount(static_cast<unsigned>(mask));
      // Lanes are taken lowest first, so the table receives its float additions in sample order,
      // as in the portable build; with the same order the sums round alike.
      while (mask) {
        const int l = __builtin_ctz(mask);
        mask &= mask - 1;
        Scatter(table + cells[l], n, l0.weight + 4 * l, l1.weight + 4 * l);
      }
    }
  }
  return accepted;
}

namespace {

// ((p0 + p1) + p2) + p3 of a product vector.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE float SumInOrder(__m128 p)
{
  // Adds the four lanes strictly as ((p0 + p1) + p2) + p3, the portable build's order, so the
  // float result rounds the same.
  const __m128 p01 = _mm_add_ss(p, _mm_shuffle_ps(p, p, 1));
  const __m128 p012 = _mm_add_ss(p01, _mm_movehl_ps(p, p));
  return _mm_cvtss_f32(_mm_add_ss(p012, _mm_shuffle_ps(p, p, 3)));
}

// ((q0 w[0] + q1 w[1]) + q2 w[2]) + q3 w[3], lane by lane.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m128 Combine(__m128 q0, __m128 q1, __m128 q2, __m128 q3, const float* w)
{
  __m128 sum = _mm_mul_ps(q0, _mm_set1_ps(w[0]));
  sum = _mm_add_ps(sum, _mm_mul_ps(q1, _mm_set1_ps(w[1])));
  sum = _mm_add_ps(sum, _mm_mul_ps(q2, _mm_set1_ps(w[2])));
  return _mm_add_ps(sum, _mm_mul_ps(q3, _mm_set1_ps(w[3])));
}

// A sample's two slopes in the portable build's order.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Slopes(const float* c0, const float* c1, int n, int cell, const float* w0,
                                             const float* w1, const float* d0, const float* d1, float& slope0,
                                             float& slope1)
{
  __m128 r0 = _mm_loadu_ps(c0 + cell), r1 = _mm_loadu_ps(c0 + cell + n);
  __m128 r2 = _mm_loadu_ps(c0 + cell + 2 * n), r3 = _mm_loadu_ps(c0 + cell + 3 * n);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  // After the transpose r_j holds column j of c0's 4x4 block, so `rows` holds for each row i the
  // sum over j of c0[i][j] w1[j]; `columns` does the same for c1 by columns with w0.
  const __m128 rows = Combine(r0, r1, r2, r3, w1);
  const __m128 columns = Combine(_mm_loadu_ps(c1 + cell), _mm_loadu_ps(c1 + cell + n),
                                 _mm_loadu_ps(c1 + cell + 2 * n), _mm_loadu_ps(c1 + cell + 3 * n), w0);
  slope0 = SumInOrder(_mm_mul_ps(rows, _mm_loadu_ps(d0)));
  slope1 = SumInOrder(_mm_mul_ps(columns, _mm_loadu_ps(d1)));
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void WeightsByLane(__m256 u, float weight[32], float derivative[32])
{
  const __m256 v = _mm256_sub_ps(_mm256_set1_ps(1.0f), u);
  const __m256 u2 = _mm256_mul_ps(u, u), u3 = _mm256_mul_ps(u2, u);
  StoreByLane(Mul(_mm256_mul_ps(_mm256_mul_ps(v, v), v), 1.0f / 6.0f),
              _mm256_add_ps(_mm256_sub_ps(Mul(u3, 0.5f), u2), _mm256_set1_ps(2.0f / 3.0f)),
              Mul(_mm256_add_ps(_mm256_add_ps(_mm256_sub_ps(Mul(u2, 3.0f), Mul(u3, 3.0f)), Mul(u, 3.0f)),
                                _mm256_set1_ps(1.0f)),
                  1.0f / 6.0f),
              Mul(u3, 1.0f / 6.0f), weight);
  // Derivatives by u of the four spline weights: -(1-u)^2/2, 1.5u^2 - 2u, -1.5u^2 + u + 0.5 and
  // u^2/2; they add up to 0.
  StoreByLane(Mul(_mm256_mul_ps(v, v), -0.5f), _mm256_sub_ps(Mul(u2, 1.5f), Mul(u, 2.0f)),
              _mm256_add_ps(_mm256_sub_ps(Mul(u, 1.0f), Mul(u2, 1.5f)), _mm256_set1_ps(0.5f)), Mul(u2, 0.5f),
              derivative);
}

}  // namespace

// Adds into `sums` the derivative terms of runs [runBegin, runEnd) from the records of the last
// value pass, with c0 and c1 the coefficient tables of the two sides, both of row stride n.
RAZOZO_AVX2 void SymmetricNMIGradientAVX2(const Side& s0, const Side& s1, const Run* runs, int runBegin, int runEnd,
                                          int n, const float* c0, const float* c1, double sums[24])
{
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i side = _mm256_set1_epi32(n);
  alignas(32) int cells[kLanes];
  alignas(32) float w0[32], w1[32], d0[32], d1[32], slopes[2][kLanes];
  alignas(32) float laneS[2][3][kLanes], laneT[2][3][kLanes];
  const Side* sides[2] = {&s0, &s1};
  for (int r = runBegin; r < runEnd; ++r) {
    const Run& run = runs[r];
    // Lane sums are kept in float for one run only and folded into the double sums at its end.
    __m256 sumS[2][3], sumT[2][3];
    for (int s = 0; s < 2; ++s)
      for (int a = 0; a < 3; ++a)
        sumS[s][a] = sumT[s][a] = _mm256_setzero_ps();
    for (int base = 0; base < run.count; base += kLanes) {
      const long long first = run.first + base;
      const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(base), lane);
      const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(run.count), lanes);
      const __m256i bin0 = _mm256_maskload_epi32(s0.bin.data() + first, valid);
      // A valid lane is inside exactly when its kept target bin is not -1.
      const __m256 inside = _mm256_castsi256_ps(_mm256_and_si256(valid, _mm256_cmpgt_epi32(bin0, none)));
      int mask = _mm256_movemask_ps(inside);
      // Samples outside add zero, which leaves every lane sum as it was.
      if (!mask)
        continue;
      const __m256i bin1 = _mm256_maskload_epi32(s1.bin.data() + first, valid);
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells), _mm256_add_epi32(_mm256_mullo_epi32(bin0, side), bin1));
      // The spline weights and their derivatives are formed again from the kept fractions; no
      // image is read here.
      WeightsByLane(_mm256_maskload_ps(s0.fraction.data() + first, valid), w0, d0);
      WeightsByLane(_mm256_maskload_ps(s1.fraction.data() + first, valid), w1, d1);
      _mm256_store_ps(slopes[0], _mm256_setzero_ps());
      _mm256_store_ps(slopes[1], _mm256_setzero_ps());
      while (mask) {
        const int l = __builtin_ctz(mask);
        mask &= mask - 1;
        Slopes(c0, c1, n, cells[l], w0 + 4 * l, w1 + 4 * l, d0 + 4 * l, d1 + 4 * l, slopes[0][l], slopes[1][l]);
      }
      const __m256 fm = _mm256_cvtepi32_ps(lanes);
      for (int s = 0; s < 2; ++s) {
        const __m256 slope = _mm256_load_ps(slopes[s]);
        for (int a = 0; a < 3; ++a) {
          const __m256 g = _mm256_maskload_ps(sides[s]->gradient[a].data() + first, valid);
          // Masking makes outside lanes add exactly zero whatever their kept gradient holds, which
          // is not rewritten when a whole group of eight was outside.
          const __m256 sg = _mm256_and_ps(_mm256_mul_ps(slope, g), inside);
          sumS[s][a] = _mm256_add_ps(sumS[s][a], sg);
          // sumT weights each term by the sample's place m in its run, which sumS alone cannot
          // give.
          sumT[s][a] = _mm256_add_ps(sumT[s][a], _mm256_mul_ps(sg, fm));
        }
      }
    }
    for (int s = 0; s < 2; ++s) {
      for (int a = 0; a < 3; ++a) {
        _mm256_store_ps(laneS[s][a], sumS[s][a]);
        _mm256_store_ps(laneT[s][a], sumT[s][a]);
      }
      // The side's lane sums go to its twelve entries: the target's from sums[0], the source's
      // from sums[12].
      mevSymmetricNMIDetail::AddRunSums(run, laneS[s], laneT[s], sums + 12 * s);
    }
  }
}

#else

// Never called (no processor but x86 has AVX2); they keep the link whole.
long long SymmetricNMIValueAVX2(mevSymmetricNMISide& target, mevSymmetricNMISide& source,
                                const mevSymmetricNMIRun* runs, int runBegin, int runEnd, int n, int lastBin,
                                float* table)
{
  // Without x86 the AVX2 entry points forward to the portable build, so callers link unchanged.
  return SymmetricNMIValueScalar(target, source, runs, runBegin, runEnd, n, lastBin, table);
}

void SymmetricNMIGradientAVX2(const mevSymmetricNMISide& target, const mevSymmetricNMISide& source,
                              const mevSymmetricNMIRun* runs, int runBegin, int runEnd, int n, const float* c0,
                              const float* c1, double sums[24])
{
  SymmetricNMIGradientScalar(target, source, runs, runBegin, runEnd, n, c0, c1, sums);
}

#endif
