#ifndef RAZOZO_METRIC_MEVFASTNMIKERNEL_H
#define RAZOZO_METRIC_MEVFASTNMIKERNEL_H

// The per-sample loops of the fast NMI engine, in two builds with the same
// arithmetic: a portable one in plain C++ over float arrays, for every
// processor, and an AVX2 one chosen at run time. Samples lie on runs
// (scanlines of the sampling grid); a sample's position in the ref grid is
// origin + m * step with the run's origin and step in float, so both builds
// map, interpolate and weight every sample with identical IEEE float
// operations (multiplications and additions, never fused: the project is
// compiled without contraction). The portable build processes a run in
// groups of eight lanes exactly as the vector build does, including the
// lane-wise gradient sums, and both scatter samples into the table one at a
// time in sample order: the results are bit-identical, on x86 and on any
// other processor.
//
// A value pass also keeps, for every sample, its ref bin (-1 outside the ref
// image), fraction and the ref gradient (zero where the value was clamped
// into the range); the gradient pass then reads only those records, eight
// samples at a time in both builds.

#include "image/mevInline.h"

// One scanline of samples: sampling-grid indices of its first sample, its
// length and the index of its first sample record.
struct mevFastNMIRun
{
  int i0, j, k;
  int count;
  long long first;
};

// The fixed (test) side of a sample: its bin and four Parzen weights.
struct mevFastNMISample
{
  float weight[4];
  int bin;
};

struct mevFastNMIKernelData
{
  const mevFastNMIRun* runs = nullptr;
  const mevFastNMISample* samples = nullptr;
  const int* testRow = nullptr;   // per sample: its test bin times the side (a contiguous load, not a gather)
  const short* ref = nullptr;     // every axis has at least two voxels
  int sizeX = 0, sliceSize = 0;
  int lastIndex[3] = {0, 0, 0};   // size - 2 on each axis: the lower corner of the last cell
  float last[3] = {0, 0, 0};      // size - 1 on each axis
  double grid[12] = {};           // sampling grid index -> ref grid, 3x4 row-major
  float refMin = 0, refLow = 0, refHigh = 0, refScale = 0;
  int lastBin = 0;
  int side = 0;                   // table side n
  const float* coefficient = nullptr;  // n x n, for the gradient pass
  // Per-sample records written by the value pass.
  int* refBin = nullptr;
  float* refFraction = nullptr;
  float* refGradient[3] = {nullptr, nullptr, nullptr};
};

// One run of the test side at level set-up: the four rows (y0 z0, y1 z0,
// y0 z1, y1 z1) of the linear sampler's read, the y and z fractions and the
// x positions from + (i0 + m) * step, m < count.
struct mevFastNMITestRun
{
  const short* rows[4];
  int sizeX;
  float fromX, stepX, fy, fz;
  int i0, count;
};

// The loops of one build.
struct mevFastNMIKernels
{
  // Value pass over runs [runBegin, runEnd): adds every sample inside the
  // ref image to the float table, fills the per-sample records and returns
  // the count of samples inside.
  long long (*value)(const mevFastNMIKernelData& data, int runBegin, int runEnd, float* table);
  // Gradient pass over the records: sums of s * g_r * q_c over the samples
  // inside, with s the derivative of the measure by the ref value (from the
  // coefficient table), g the ref gradient in grid units and q = (i, j, k, 1)
  // the sampling-grid position; added to sums[4 r + c].
  void (*gradient)(const mevFastNMIKernelData& data, int runBegin, int runEnd, double sums[12]);
  // The linear sampler's trilinear values of a test run, with its float
  // operations. The AVX2 build needs sizeX >= 2.
  void (*testValues)(const mevFastNMITestRun& run, float* values);
};

// The portable build.
extern const mevFastNMIKernels kFastNMIKernelsPortable;
// The AVX2 build; null in a build for a processor other than x86. Only for
// a processor that has AVX2 (ProcessorHasAVX2).
const mevFastNMIKernels* FastNMIKernelsAVX2();

namespace mevFastNMIDetail {

constexpr int kLanes = 8;

// A run's origin and step in the ref grid, rounded once to float.
RAZOZO_ALWAYS_INLINE void RunOrigin(const mevFastNMIKernelData& d, const mevFastNMIRun& run, float origin[3],
                                    float step[3])
{
  for (int r = 0; r < 3; ++r) {
    const double* g = d.grid + 4 * r;
    origin[r] = static_cast<float>(g[0] * run.i0 + g[1] * run.j + g[2] * run.k + g[3]);
    step[r] = static_cast<float>(g[0]);
  }
}

// Cubic B-spline weights and their derivatives at fraction u, in float.
RAZOZO_ALWAYS_INLINE void SplineWeights(float u, float w[4])
{
  const float v = 1.0f - u, u2 = u * u, u3 = u2 * u;
  w[0] = v * v * v * (1.0f / 6.0f);
  w[1] = u3 * 0.5f - u2 + (2.0f / 3.0f);
  w[2] = (u2 * 3.0f - u3 * 3.0f + u * 3.0f + 1.0f) * (1.0f / 6.0f);
  w[3] = u3 * (1.0f / 6.0f);
}

RAZOZO_ALWAYS_INLINE void SplineDerivatives(float u, float w[4])
{
  const float v = 1.0f - u, u2 = u * u;
  w[0] = v * v * -0.5f;
  w[1] = u2 * 1.5f - u * 2.0f;
  w[2] = u * 1.0f - u2 * 1.5f + 0.5f;
  w[3] = u2 * 0.5f;
}

// Lane sums of one run added to the gradient sums in a fixed order.
RAZOZO_ALWAYS_INLINE void AddRunSums(const mevFastNMIRun& run, const float laneS[3][kLanes],
                                     const float laneT[3][kLanes], double sums[12])
{
  for (int r = 0; r < 3; ++r) {
    double s = 0.0, t = 0.0;
    for (int l = 0; l < kLanes; ++l) {
      s += laneS[r][l];
      t += laneT[r][l];
    }
    sums[4 * r + 0] += t + static_cast<double>(run.i0) * s;
    sums[4 * r + 1] += static_cast<double>(run.j) * s;
    sums[4 * r + 2] += static_cast<double>(run.k) * s;
    sums[4 * r + 3] += s;
  }
}

}  // namespace mevFastNMIDetail

#endif
