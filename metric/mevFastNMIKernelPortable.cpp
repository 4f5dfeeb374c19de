// Portable build of the fast NMI sample loops, plain C++ for any processor:
// the lanes of the vector build written out one at a time, with the same
// float operations in the same order.
#include "metric/mevFastNMIKernel.h"

#include "modeling/mevLinearSampler.h"

using namespace mevFastNMIDetail;

namespace {

// Everything a sample inside the ref image needs from the ref side.
struct RefRead
{
  float value;
  float fy, fz;
  float e00, e10, e01, e11;  // differences along x of the four x-edges
  float c00, c10, c01, c11;  // values blended along x
  float c0, c1;              // blended along y
};

RAZOZO_ALWAYS_INLINE bool Read(const mevFastNMIKernelData& d, const float o[3], const float st[3], float fm,
                               RefRead& out)
{
  const float x = o[0] + fm * st[0], y = o[1] + fm * st[1], z = o[2] + fm * st[2];
  if (!(x >= 0.0f && x <= d.last[0] && y >= 0.0f && y <= d.last[1] && z >= 0.0f && z <= d.last[2]))
    return false;
  int ix = static_cast<int>(x), iy = static_cast<int>(y), iz = static_cast<int>(z);
  ix = ix > d.lastIndex[0] ? d.lastIndex[0] : ix;
  iy = iy > d.lastIndex[1] ? d.lastIndex[1] : iy;
  iz = iz > d.lastIndex[2] ? d.lastIndex[2] : iz;
  const float fx = x - static_cast<float>(ix);
  out.fy = y - static_cast<float>(iy);
  out.fz = z - static_cast<float>(iz);
  const short* p = d.ref + ix + iy * d.sizeX + iz * d.sliceSize;
  const short* q[4] = {p, p + d.sizeX, p + d.sliceSize, p + d.sliceSize + d.sizeX};
  float a[4], b[4];
  for (int c = 0; c < 4; ++c) {
    a[c] = static_cast<float>(q[c][0]);
    b[c] = static_cast<float>(q[c][1]);
  }
  out.e00 = b[0] - a[0];
  out.e10 = b[1] - a[1];
  out.e01 = b[2] - a[2];
  out.e11 = b[3] - a[3];
  out.c00 = a[0] + fx * out.e00;
  out.c10 = a[1] + fx * out.e10;
  out.c01 = a[2] + fx * out.e01;
  out.c11 = a[3] + fx * out.e11;
  out.c0 = out.c00 + out.fy * (out.c10 - out.c00);
  out.c1 = out.c01 + out.fy * (out.c11 - out.c01);
  out.value = out.c0 + out.fz * (out.c1 - out.c0);
  return true;
}

// Adds one sample's 4x4 Parzen product to the table: cell (k, l) of the
// window gains w_k * wR_l, one product and one sum each.
RAZOZO_ALWAYS_INLINE void Scatter(float* table, int side, const mevFastNMISample& s, int refBin, const float wR[4])
{
  // Copies, so that the stores into the table need not reload them.
  const float t[4] = {s.weight[0], s.weight[1], s.weight[2], s.weight[3]};
  const float r[4] = {wR[0], wR[1], wR[2], wR[3]};
  float* row = table + s.bin * side + refBin;
  for (int k = 0; k < 4; ++k, row += side)
    for (int l = 0; l < 4; ++l)
      row[l] += t[k] * r[l];
}

// The derivative of the measure by the sample's ref value: the test weights
// and the ref weight derivatives against the coefficient table, column l
// c_l = ((w0 C0l + w1 C1l) + w2 C2l) + w3 C3l, then
// ((c0 d0 + c1 d1) + c2 d2) + c3 d3.
RAZOZO_ALWAYS_INLINE float Slope(const float* coefficient, int side, const mevFastNMISample& s, int refBin,
                                 const float dR[4])
{
  const float* row = coefficient + s.bin * side + refBin;
  float c[4];
  for (int l = 0; l < 4; ++l)
    c[l] = s.weight[0] * row[l];
  for (int k = 1; k < 4; ++k)
    for (int l = 0; l < 4; ++l)
      c[l] = c[l] + s.weight[k] * row[k * side + l];
  return ((c[0] * dR[0] + c[1] * dR[1]) + c[2] * dR[2]) + c[3] * dR[3];
}

// Bin and fraction of a ref value after clamping it into the range.
RAZOZO_ALWAYS_INLINE void RefBin(const mevFastNMIKernelData& d, float value, int& bin, float& u)
{
  float v = value > d.refLow ? value : d.refLow;
  v = v < d.refHigh ? v : d.refHigh;
  const float x = (v - d.refMin) * d.refScale;
  bin = static_cast<int>(x);
  bin = bin < d.lastBin ? bin : d.lastBin;
  u = x - static_cast<float>(bin);
}

long long FastNMIValuePortable(const mevFastNMIKernelData& d, int runBegin, int runEnd, float* table)
{
  const int side = d.side;
  long long accepted = 0;
  for (int r = runBegin; r < runEnd; ++r) {
    const mevFastNMIRun& run = d.runs[r];
    float o[3], st[3];
    RunOrigin(d, run, o, st);
    const mevFastNMISample* samples = d.samples + run.first;
    for (int m = 0; m < run.count; ++m) {
      const long long index = run.first + m;
      RefRead read;
      if (!Read(d, o, st, static_cast<float>(m), read)) {
        d.refBin[index] = -1;
        continue;
      }
      int bin;
      float u, w[4];
      RefBin(d, read.value, bin, u);
      SplineWeights(u, w);
      Scatter(table, side, samples[m], bin, w);
      ++accepted;
      d.refBin[index] = bin;
      d.refFraction[index] = u;
      const bool inRange = read.value >= d.refLow && read.value <= d.refHigh;
      const float ex0 = read.e00 + read.fy * (read.e10 - read.e00);
      const float ex1 = read.e01 + read.fy * (read.e11 - read.e01);
      const float dy0 = read.c10 - read.c00, dy1 = read.c11 - read.c01;
      d.refGradient[0][index] = inRange ? ex0 + read.fz * (ex1 - ex0) : 0.0f;
      d.refGradient[1][index] = inRange ? dy0 + read.fz * (dy1 - dy0) : 0.0f;
      d.refGradient[2][index] = inRange ? read.c1 - read.c0 : 0.0f;
    }
  }
  return accepted;
}

void FastNMIGradientPortable(const mevFastNMIKernelData& d, int runBegin, int runEnd, double sums[12])
{
  const int side = d.side;
  const float* coefficient = d.coefficient;
  const int* refBin = d.refBin;
  const float* refFraction = d.refFraction;
  const float* g0 = d.refGradient[0];
  const float* g1 = d.refGradient[1];
  const float* g2 = d.refGradient[2];
  for (int r = runBegin; r < runEnd; ++r) {
    const mevFastNMIRun& run = d.runs[r];
    float laneS[3][kLanes] = {}, laneT[3][kLanes] = {};
    for (int base = 0; base < run.count; base += kLanes) {
      // Samples outside add zero, which leaves every lane sum as it was.
      float sg[3][kLanes] = {}, fm[kLanes];
      const int lanes = run.count - base < kLanes ? run.count - base : kLanes;
      for (int l = 0; l < kLanes; ++l)
        fm[l] = static_cast<float>(base + l);
      for (int l = 0; l < lanes; ++l) {
        const long long index = run.first + base + l;
        const int bin = refBin[index];
        if (bin < 0)
          continue;
        float dR[4];
        SplineDerivatives(refFraction[index], dR);
        const float s = Slope(coefficient, side, d.samples[index], bin, dR);
        sg[0][l] = s * g0[index];
        sg[1][l] = s * g1[index];
        sg[2][l] = s * g2[index];
      }
      for (int c = 0; c < 3; ++c)
        for (int l = 0; l < kLanes; ++l) {
          laneS[c][l] += sg[c][l];
          laneT[c][l] += sg[c][l] * fm[l];
        }
    }
    AddRunSums(run, laneS, laneT, sums);
  }
}

void FastNMITestValuesPortable(const mevFastNMITestRun& run, float* values)
{
  using Sampler = mevLinearSampler<short>;
  const short* const* p = run.rows;
  for (int m = 0; m < run.count; ++m) {
    int x0, x1;
    float fx;
    Sampler::Axis(run.fromX + static_cast<float>(run.i0 + m) * run.stepX, run.sizeX, x0, x1, fx);
    const float a00 = Sampler::Blend(static_cast<float>(p[0][x0]), static_cast<float>(p[0][x1]), fx);
    const float a10 = Sampler::Blend(static_cast<float>(p[1][x0]), static_cast<float>(p[1][x1]), fx);
    const float a01 = Sampler::Blend(static_cast<float>(p[2][x0]), static_cast<float>(p[2][x1]), fx);
    const float a11 = Sampler::Blend(static_cast<float>(p[3][x0]), static_cast<float>(p[3][x1]), fx);
    values[m] = Sampler::Blend(Sampler::Blend(a00, a10, run.fy), Sampler::Blend(a01, a11, run.fy), run.fz);
  }
}

}  // namespace

const mevFastNMIKernels kFastNMIKernelsPortable = {FastNMIValuePortable, FastNMIGradientPortable,
                                                   FastNMITestValuesPortable};
