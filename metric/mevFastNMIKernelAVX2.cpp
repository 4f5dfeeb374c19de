// AVX2 build of the fast NMI loops: eight samples of a run at a time for
// the mapping, the trilinear read (one 32-bit gather brings both x
// neighbours), the ref bin, the spline weights and the kept records; the
// table scatter stays per sample, in sample order, as in the portable build.
// The gradient pass reads the coefficient columns per sample and does the
// rest lane-wise. Only called when the processor has AVX2; a build for
// another processor compiles none of it.
#include "metric/mevFastNMIKernel.h"

#include "base/mevProcessor.h"

#if RAZOZO_X86

#include <immintrin.h>

using namespace mevFastNMIDetail;

namespace {

// Per-lane state of eight samples after Read. It holds the inside mask, the value, the y and z
// fractions, the x differences e of the four rows, the rows blended along x (c00..c11) and along y
// (c0, c1). These are kept so the ref gradient can be formed without a second read.
struct Lanes
{
  __m256 inside;  // all bits set for a sample inside the ref image
  __m256 value;
  __m256 fy, fz;
  __m256 e00, e10, e01, e11;
  __m256 c00, c10, c01, c11;
  __m256 c0, c1;
};

// Values broadcast once per pass. origin and step change per run and are set by StartRun.
struct Constants
{
  __m256 zero, last[3], step[3], origin[3];
  __m256i lastIndex[3], sizeX, slice, lane;
};

// A 32-bit gather at a short index brings voxel x in the low half and x + 1 in the high half on
// x86. The shift left, then arithmetic shift right, sign-extends the low one. For example, the
// pair (-3, 5) gives -3 here and 5 from High.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Low(__m256i w)
{
  return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16));
}

// The arithmetic shift keeps the upper voxel's sign.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 High(__m256i w)
{
  return _mm256_cvtepi32_ps(_mm256_srai_epi32(w, 16));
}

// a + f (b - a), the blend form of the value pass.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Lerp(__m256 a, __m256 f, __m256 b)
{
  return _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a)));
}

// Maps m to one ref axis as origin + m * step. A lane leaves the inside mask when the position is
// below 0 or above size - 1. The clamped index is limited to size - 2 so its +1 neighbour exists.
// For example, with size 10 and p = 9, the index is min(9, 8) = 8 and the fraction is 1.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Axis(const Constants& k, int a, __m256 fm, __m256& inside, __m256i& index,
                                           __m256& fraction)
{
  const __m256 p = _mm256_add_ps(k.origin[a], _mm256_mul_ps(fm, k.step[a]));
  inside = _mm256_and_ps(inside, _mm256_cmp_ps(p, k.zero, _CMP_GE_OQ));
  inside = _mm256_and_ps(inside, _mm256_cmp_ps(p, k.last[a], _CMP_LE_OQ));
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(p, k.zero), k.last[a]);
  index = _mm256_min_epi32(_mm256_cvttps_epi32(clamped), k.lastIndex[a]);
  fraction = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(index));
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void Read(const mevFastNMIKernelData& d, const Constants& k, int base, int count,
                                           __m256 fm, Lanes& out)
{
  __m256i index[3];
  __m256 f[3];
  // Lanes past the end of the run start outside, so a short last group counts none of them.
  __m256 inside = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count - base), k.lane));
  Axis(k, 0, fm, inside, index[0], f[0]);
  Axis(k, 1, fm, inside, index[1], f[1]);
  Axis(k, 2, fm, inside, index[2], f[2]);
  out.inside = inside;
  out.fy = f[1];
  out.fz = f[2];
  // i00 is the short offset x + y sizeX + z slice of the cell's lower corner; the other three
  // corners add a row and/or a slice.
  const __m256i i00 = _mm256_add_epi32(_mm256_add_epi32(index[0], _mm256_mullo_epi32(index[1], k.sizeX)),
                                       _mm256_mullo_epi32(index[2], k.slice));
  const __m256i i10 = _mm256_add_epi32(i00, k.sizeX);
  const __m256i i01 = _mm256_add_epi32(i00, k.slice);
  const __m256i i11 = _mm256_add_epi32(i01, k.sizeX);
  const int* ref = reinterpret_cast<const int*>(d.ref);
  // Scale 2 turns the short offset into a byte offset; each 32-bit word holds both x neighbours.
  // Clamped indexes keep every lane, inside or not, within the image.
  const __m256i w00 = _mm256_i32gather_epi32(ref, i00, 2);
  const __m256i w10 = _mm256_i32gather_epi32(ref, i10, 2);
  const __m256i w01 = _mm256_i32gather_epi32(ref, i01, 2);
  const __m256i w11 = _mm256_i32gather_epi32(ref, i11, 2);
  const __m256 a00 = Low(w00), a10 = Low(w10), a01 = Low(w01), a11 = Low(w11);
  out.e00 = _mm256_sub_ps(High(w00), a00);
  out.e10 = _mm256_sub_ps(High(w10), a10);
  out.e01 = _mm256_sub_ps(High(w01), a01);
  out.e11 = _mm256_sub_ps(High(w11), a11);
  // Blends each row along x. e is also the row's x difference, kept for the gradient.
  out.c00 = _mm256_add_ps(a00, _mm256_mul_ps(f[0], out.e00));
  out.c10 = _mm256_add_ps(a10, _mm256_mul_ps(f[0], out.e10));
  out.c01 = _mm256_add_ps(a01, _mm256_mul_ps(f[0], out.e01));
  out.c11 = _mm256_add_ps(a11, _mm256_mul_ps(f[0], out.e11));
  out.c0 = Lerp(out.c00, out.fy, out.c10);
  out.c1 = Lerp(out.c01, out.fy, out.c11);
  out.value = Lerp(out.c0, out.fz, out.c1);
}

// Clamps to [refLow, refHigh] and maps to bin units. For example, refMin 0, refScale 0.25 and
// value 10 give x = 2.5, bin 2 and fraction 0.5.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void RefBin(const mevFastNMIKernelData& d, __m256 value, __m256i& bin, __m256& u)
{
  const __m256 v = _mm256_min_ps(_mm256_max_ps(value, _mm256_set1_ps(d.refLow)), _mm256_set1_ps(d.refHigh));
  const __m256 x = _mm256_mul_ps(_mm256_sub_ps(v, _mm256_set1_ps(d.refMin)), _mm256_set1_ps(d.refScale));
  bin = _mm256_min_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(d.lastBin));
  u = _mm256_sub_ps(x, _mm256_cvtepi32_ps(bin));
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 Mul(__m256 a, float b)
{
  return _mm256_mul_ps(a, _mm256_set1_ps(b));
}

// Four values of eight lanes, stored lane by lane: out[4 l + c] = v[c][l].
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void StoreByLane(__m256 v0, __m256 v1, __m256 v2, __m256 v3, float out[32])
{
  const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
  const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  _mm256_store_ps(out, _mm256_permute2f128_ps(u0, u1, 0x20));
  _mm256_store_ps(out + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
  _mm256_store_ps(out + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
  _mm256_store_ps(out + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
}

// Scatter of the portable build with the 4x4 products formed as two
// eight-wide products (test weights 0 and 1, 2 and 3, times the ref
// weights): the same products, added to the same cells.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void ScatterAVX2(float* cell, int side, const float* testWeight, const float* refWeight)
{
  const __m256 t = _mm256_castps128_ps256(_mm_loadu_ps(testWeight));
  const __m256 r = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(refWeight));
  // The low half holds test weight 0 times the four ref weights, the high half test weight 1 times
  // the same. p23 does the same for weights 2 and 3.
  const __m256 p01 = _mm256_mul_ps(_mm256_permutevar8x32_ps(t, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)), r);
  const __m256 p23 = _mm256_mul_ps(_mm256_permutevar8x32_ps(t, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3)), r);
  float* row1 = cell + side;
  float* row2 = row1 + side;
  float* row3 = row2 + side;
  // Four consecutive rows (test bins) and four columns (ref bins) starting at the sample's cell.
  // They are unaligned, since a cell index has any alignment.
  _mm_storeu_ps(cell, _mm_add_ps(_mm_loadu_ps(cell), _mm256_castps256_ps128(p01)));
  _mm_storeu_ps(row1, _mm_add_ps(_mm_loadu_ps(row1), _mm256_extractf128_ps(p01, 1)));
  _mm_storeu_ps(row2, _mm_add_ps(_mm_loadu_ps(row2), _mm256_castps256_ps128(p23)));
  _mm_storeu_ps(row3, _mm_add_ps(_mm_loadu_ps(row3), _mm256_extractf128_ps(p23, 1)));
}

// The coefficient table's four ref columns of a sample, weighted by its
// test weights: c_l = ((w0 C0l + w1 C1l) + w2 C2l) + w3 C3l, as the
// portable Slope forms them. `row` points at the coefficient of the
// sample's test and ref bins.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m128 SlopeColumns(const float* row, int side, const mevFastNMISample& s)
{
  __m128 sum = _mm_mul_ps(_mm_set1_ps(s.weight[0]), _mm_loadu_ps(row));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(s.weight[1]), _mm_loadu_ps(row + side)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(s.weight[2]), _mm_loadu_ps(row + 2 * side)));
  return _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(s.weight[3]), _mm_loadu_ps(row + 3 * side)));
}

// origin and step are left unset here; StartRun fills them before a run's first group.
RAZOZO_AVX2 Constants MakeConstants(const mevFastNMIKernelData& d)
{
  Constants k;
  k.zero = _mm256_setzero_ps();
  for (int a = 0; a < 3; ++a) {
    k.last[a] = _mm256_set1_ps(d.last[a]);
    k.lastIndex[a] = _mm256_set1_epi32(d.lastIndex[a]);
  }
  k.sizeX = _mm256_set1_epi32(d.sizeX);
  k.slice = _mm256_set1_epi32(d.sliceSize);
  k.lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return k;
}

RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE void StartRun(const mevFastNMIKernelData& d, const mevFastNMIRun& run, Constants& k)
{
  float o[3], st[3];
  // The run origin is computed in double and rounded once, so every sample's position is origin +
  // m * step in float, as in the portable build.
  RunOrigin(d, run, o, st);
  for (int a = 0; a < 3; ++a) {
    k.origin[a] = _mm256_set1_ps(o[a]);
    k.step[a] = _mm256_set1_ps(st[a]);
  }
}

RAZOZO_AVX2 long long FastNMIValueAVX2(const mevFastNMIKernelData& d, int runBegin, int runEnd, float* table)
{
  Constants k = MakeConstants(d);
  const int side = d.side;  // a local: the table stores cannot alias it
  const __m256 low = _mm256_set1_ps(d.refLow), high = _mm256_set1_ps(d.refHigh);
  // The record of a sample outside the ref image.
  const __m256i outside = _mm256_set1_epi32(-1);
  long long accepted = 0;
  alignas(32) float weight[4 * kLanes];
  alignas(32) int cells[kLanes];
  for (int r = runBegin; r < runEnd; ++r) {
    const mevFastNMIRun& run = d.runs[r];
    StartRun(d, run, k);
    const mevFastNMISample* samples = d.samples + run.first;
    for (int base = 0; base < run.count; base += kLanes) {
      const __m256 fm = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(base), k.lane));
      const long long first = run.first + base;
      // Every record store is masked by valid, so a short last group never writes past its run.
      const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(run.count - base), k.lane);
      Lanes lanes;
      Read(d, k, base, run.count, fm, lanes);
      int mask = _mm256_movemask_ps(lanes.inside);
      if (!mask) {
        // With no lane inside, only the bins are written; the gradient pass skips samples whose
        // bin is -1, so their other records are never read.
        _mm256_maskstore_epi32(d.refBin + first, valid, outside);
        continue;
      }
      __m256i bin;
      __m256 u;
      RefBin(d, lanes.value, bin, u);
      const __m256 v = _mm256_sub_ps(_mm256_set1_ps(1.0f), u);
      const __m256 u2 = _mm256_mul_ps(u, u), u3 = _mm256_mul_ps(u2, u);
      // The cubic B-spline weights of the ref fraction, in SplineWeights' order of operations.
      StoreByLane(Mul(_mm256_mul_ps(_mm256_mul_ps(v, v), v), 1.0f / 6.0f),
                  _mm256_add_ps(_mm256_sub_ps(Mul(u3, 0.5f), u2), _mm256_set1_ps(2.0f / 3.0f)),
                  Mul(_mm256_add_ps(_mm256_add_ps(_mm256_sub_ps(Mul(u2, 3.0f), Mul(u3, 3.0f)), Mul(u, 3.0f)),
                                    _mm256_set1_ps(1.0f)),
                      1.0f / 6.0f),
                  Mul(u3, 1.0f / 6.0f), weight);
      // Each sample's first table cell: test bin times the side plus ref bin.
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells),
                         _mm256_add_epi32(_mm256_maskload_epi32(d.testRow + first, valid), bin));
      // Compared before clamping. Where the value was clamped the ref derivative is zeroed, since
      // the bin no longer moves with the value.
      const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(lanes.value, low, _CMP_GE_OQ),
                                           _mm256_cmp_ps(lanes.value, high, _CMP_LE_OQ));
      // The x derivative is the row differences blended along y, then z. The y derivative is the y
      // differences blended along z. The z derivative is c1 - c0. All are in ref-grid units.
      const __m256 ex0 = Lerp(lanes.e00, lanes.fy, lanes.e10);
      const __m256 ex1 = Lerp(lanes.e01, lanes.fy, lanes.e11);
      const __m256 dy0 = _mm256_sub_ps(lanes.c10, lanes.c00);
      const __m256 dy1 = _mm256_sub_ps(lanes.c11, lanes.c01);
      // The byte blend works because each inside lane is all ones or all zeros.
      _mm256_maskstore_epi32(d.refBin + first, valid,
                             _mm256_blendv_epi8(outside, bin, _mm256_castps_si256(lanes.inside)));
      _mm256_maskstore_ps(d.refFraction + first, valid, u);
      _mm256_maskstore_ps(d.refGradient[0] + first, valid, _mm256_and_ps(Lerp(ex0, lanes.fz, ex1), inRange));
      _mm256_maskstore_ps(d.refGradient[1] + first, valid, _mm256_and_ps(Lerp(dy0, lanes.fz, dy1), inRange));
      _mm256_maskstore_ps(d.refGradient[2] + first, valid,
                          _mm256_and_ps(_mm256_sub_ps(lanes.c1, lanes.c0), inRange));
      accepted += __builtin_popcount(static_cast<unsigned>(mask));
      // Both branches scatter in increasing lane order, which is sample order, so the table gets
      // the portable build's sums exactly.
      if (mask == 0xFF) {
        for (int l = 0; l < kLanes; ++l)
          ScatterAVX2(table + cells[l], side, samples[base + l].weight, weight + 4 * l);
        continue;
      }
      while (mask) {
        const int l = __builtin_ctz(mask);
        mask &= mask - 1;
        ScatterAVX2(table + cells[l], side, samples[base + l].weight, weight + 4 * l);
      }
    }
  }
  return accepted;
}

// Gradient pass over the kept records. For each run it sums s * g and s * g * m lane by lane in
// float, with m the sample's place in the run. AddRunSums then turns these into the twelve
// position-weighted sums, because q = (i0 + m, j, k, 1) makes the x term i0 S + T.
RAZOZO_AVX2 void FastNMIGradientAVX2(const mevFastNMIKernelData& d, int runBegin, int runEnd, double sums[12])
{
  const int side = d.side;
  const float* coefficient = d.coefficient;
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i none = _mm256_set1_epi32(-1);
  const __m128 zero = _mm_setzero_ps();
  alignas(32) int cells[kLanes];
  alignas(32) float laneS[3][kLanes], laneT[3][kLanes];
  for (int r = runBegin; r < runEnd; ++r) {
    const mevFastNMIRun& run = d.runs[r];
    __m256 sumS[3], sumT[3];
    for (int c = 0; c < 3; ++c)
      sumS[c] = sumT[c] = _mm256_setzero_ps();
    for (int base = 0; base < run.count; base += kLanes) {
      const long long first = run.first + base;
      const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(run.count - base), lane);
      const __m256i bin = _mm256_maskload_epi32(d.refBin + first, valid);
      // A sample takes part when its lane is in the run and its bin is not -1.
      const __m256 inside = _mm256_castsi256_ps(_mm256_and_si256(valid, _mm256_cmpgt_epi32(bin, none)));
      int mask = _mm256_movemask_ps(inside);
      // Samples outside add zero, which leaves every lane sum as it was.
      if (!mask)
        continue;
      const mevFastNMISample* samples = d.samples + first;
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells),
                         _mm256_add_epi32(_mm256_maskload_epi32(d.testRow + first, valid), bin));
      __m128 columns[kLanes];
      if (mask == 0xFF) {
        for (int l = 0; l < kLanes; ++l)
          columns[l] = SlopeColumns(coefficient + cells[l], side, samples[l]);
      } else {
        // Outside lanes get zero columns, so their s is finite and then masked away.
        for (int l = 0; l < kLanes; ++l)
          columns[l] = zero;
        while (mask) {
          const int l = __builtin_ctz(mask);
          mask &= mask - 1;
          columns[l] = SlopeColumns(coefficient + cells[l], side, samples[l]);
        }
      }
      // Lane l's four columns into lane l of c0..c3.
      const __m256 a0 = _mm256_set_m128(columns[4], columns[0]), a1 = _mm256_set_m128(columns[5], columns[1]);
      const __m256 a2 = _mm256_set_m128(columns[6], columns[2]), a3 = _mm256_set_m128(columns[7], columns[3]);
      const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
      const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
      const __m256 c0 = _mm256_shuffle_ps(t0, t2, 0x44), c1 = _mm256_shuffle_ps(t0, t2, 0xEE);
      const __m256 c2 = _mm256_shuffle_ps(t1, t3, 0x44), c3 = _mm256_shuffle_ps(t1, t3, 0xEE);
      // The spline derivatives as SplineDerivatives computes them.
      const __m256 u = _mm256_maskload_ps(d.refFraction + first, valid);
      const __m256 v = _mm256_sub_ps(_mm256_set1_ps(1.0f), u), u2 = _mm256_mul_ps(u, u);
      const __m256 d0 = _mm256_mul_ps(_mm256_mul_ps(v, v), _mm256_set1_ps(-0.5f));
      const __m256 d1 = _mm256_sub_ps(_mm256_mul_ps(u2, _mm256_set1_ps(1.5f)), _mm256_mul_ps(u, _mm256_set1_ps(2.0f)));
      const __m256 d2 = _mm256_add_ps(
          _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(1.0f)), _mm256_mul_ps(u2, _mm256_set1_ps(1.5f))),
          _mm256_set1_ps(0.5f));
      const __m256 d3 = _mm256_mul_ps(u2, _mm256_set1_ps(0.5f));
      // s is the derivative of the measure by this sample's ref value: the columns already carry
      // refScale, times the spline derivatives. The additions keep the portable build's order.
      const __m256 s = _mm256_add_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0, d0), _mm256_mul_ps(c1, d1)), _mm256_mul_ps(c2, d2)),
          _mm256_mul_ps(c3, d3));
      const __m256 fm = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(base), lane));
      for (int c = 0; c < 3; ++c) {
        const __m256 g = _mm256_maskload_ps(d.refGradient[c] + first, valid);
        // The mask keeps records of outside samples, which may be stale, out of the sums.
        const __m256 sg = _mm256_and_ps(_mm256_mul_ps(s, g), inside);
        sumS[c] = _mm256_add_ps(sumS[c], sg);
        sumT[c] = _mm256_add_ps(sumT[c], _mm256_mul_ps(sg, fm));
      }
    }
    for (int c = 0; c < 3; ++c) {
      // The float lane sums go to AddRunSums, which adds them in double in fixed lane order.
      _mm256_store_ps(laneS[c], sumS[c]);
      _mm256_store_ps(laneT[c], sumT[c]);
    }
    AddRunSums(run, laneS, laneT, sums);
  }
}

// high * f + low * (1 - f), as the linear sampler blends.
RAZOZO_AVX2 RAZOZO_ALWAYS_INLINE __m256 SamplerBlend(__m256 low, __m256 high, __m256 f)
{
  // high * f + low * (1 - f), the linear sampler's form rather than Lerp's, so the test values
  // match the sampler bit for bit.
  return _mm256_add_ps(_mm256_mul_ps(high, f), _mm256_mul_ps(low, _mm256_sub_ps(_mm256_set1_ps(1.0f), f)));
}

RAZOZO_AVX2 void FastNMITestValuesAVX2(const mevFastNMITestRun& run, float* values)
{
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 fy = _mm256_set1_ps(run.fy), fz = _mm256_set1_ps(run.fz);
  const __m256i last = _mm256_set1_epi32(run.sizeX - 1);
  alignas(32) float out[kLanes];
  for (int base = 0; base < run.count; base += kLanes) {
    const __m256i m = _mm256_add_epi32(_mm256_set1_epi32(run.i0 + base), lane);
    const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(run.count - base), lane);
    __m256 x = _mm256_add_ps(_mm256_set1_ps(run.fromX), _mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(run.stepX)));
    // Negative positions read as 0, as the sampler clamps them.
    x = _mm256_blendv_ps(x, zero, _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
    const __m256i x0 = _mm256_cvttps_epi32(x);
    const __m256i up = _mm256_add_epi32(x0, _mm256_set1_epi32(1));
    // x1 = x0 + 1 while that is below sizeX, otherwise x0.
    const __m256i x1 = _mm256_blendv_epi8(x0, up, _mm256_cmpgt_epi32(_mm256_set1_epi32(run.sizeX), up));
    const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(x0));
    // One 32-bit read at x1 - 1 brings both neighbours; at the last voxel
    // (x1 == x0) the upper one serves for both.
    const __m256i at = _mm256_and_si256(_mm256_sub_epi32(x1, _mm256_set1_epi32(1)), valid);
    const __m256i same = _mm256_cmpeq_epi32(x0, x1);
    __m256 a[4];
    for (int c = 0; c < 4; ++c) {
      const __m256i w = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(run.rows[c]),
                                                    _mm256_min_epi32(at, last), valid, 2);
      const __m256i highWord = _mm256_srai_epi32(w, 16);
      const __m256i lowWord = _mm256_blendv_epi8(_mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16), highWord, same);
      a[c] = SamplerBlend(_mm256_cvtepi32_ps(lowWord), _mm256_cvtepi32_ps(highWord), fx);
    }
    _mm256_store_ps(out, SamplerBlend(SamplerBlend(a[0], a[1], fy), SamplerBlend(a[2], a[3], fy), fz));
    // Only lanes inside the run are copied, so values needs no padding past count.
    const int lanes = run.count - base < kLanes ? run.count - base : kLanes;
    for (int l = 0; l < lanes; ++l)
      values[base + l] = out[l];
  }
}

}  // namespace

const mevFastNMIKernels* FastNMIKernelsAVX2()
{
  // The three loops of this build, built once on first call.
  static const mevFastNMIKernels kernels = {FastNMIValueAVX2, FastNMIGradientAVX2, FastNMITestValuesAVX2};
  return &kernels;
}

#else

const mevFastNMIKernels* FastNMIKernelsAVX2()
{
  // No vector build here, so VectorPathAvailable is false and the portable loops always run.
  return nullptr;
}

#endif
