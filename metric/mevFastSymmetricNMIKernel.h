#ifndef RAZOZO_METRIC_MEVFASTSYMMETRICNMIKERNEL_H
#define RAZOZO_METRIC_MEVFASTSYMMETRICNMIKERNEL_H

// The passes of the symmetric fast NMI in two builds with the same
// arithmetic: a portable one and an AVX2 one chosen at run time. The value
// pass takes eight samples of a run at a time for both mappings, trilinear
// reads, bins, spline weights and kept records; both builds scatter the
// samples into the table one at a time in sample order with the same
// products. The gradient pass forms each sample's two slopes in one order
// (for each side: the other side's weights against the coefficient rows or
// columns, then its own weight derivatives), sums them in float lanes of
// eight samples and adds each run's lane sums in double. Neither build
// contracts multiply-add pairs: the results are bit-identical. The orders
// mirror each other between the two sides, so a swap of the images repeats
// every rounding.

#include "metric/mevSymmetricNMISamples.h"

// Adds every sample of runs [runBegin, runEnd) inside both images to the
// table (side n, target bins down, source bins across), fills the records
// and answers the count of samples inside.
long long SymmetricNMIValueScalar(mevSymmetricNMISide& target, mevSymmetricNMISide& source,
                                  const mevSymmetricNMIRun* runs, int runBegin, int runEnd, int n, int lastBin,
                                  float* table);
long long SymmetricNMIValueAVX2(mevSymmetricNMISide& target, mevSymmetricNMISide& source,
                                const mevSymmetricNMIRun* runs, int runBegin, int runEnd, int n, int lastBin,
                                float* table);

// Gradient pass over the kept records: sums of s * g_r * q_c over the
// samples inside, with s a side's slope (from its coefficient table: `c0`
// for the target, `c1` for the source), g that side's image gradient in grid
// units and q = (i, j, k, 1) the halfway grid position; added to
// sums[12 side + 4 r + c].
void SymmetricNMIGradientScalar(const mevSymmetricNMISide& target, const mevSymmetricNMISide& source,
                                const mevSymmetricNMIRun* runs, int runBegin, int runEnd, int n,
                                const float* c0, const float* c1, double sums[24]);
void SymmetricNMIGradientAVX2(const mevSymmetricNMISide& target, const mevSymmetricNMISide& source,
                              const mevSymmetricNMIRun* runs, int runBegin, int runEnd, int n, const float* c0,
                              const float* c1, double sums[24]);

namespace mevSymmetricNMIDetail {

constexpr int kLanes = 8;

// Lane sums of one run added to a side's sums in a fixed order.
inline void AddRunSums(const mevSymmetricNMIRun& run, const float laneS[3][kLanes],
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

}  // namespace mevSymmetricNMIDetail

#endif
