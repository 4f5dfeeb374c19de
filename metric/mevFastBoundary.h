#ifndef RAZOZO_METRIC_MEVFASTBOUNDARY_H
#define RAZOZO_METRIC_MEVFASTBOUNDARY_H

// The boundary measure (boundary-based registration) of the fast engine:
// at every white-matter boundary point of the test image the ref image is
// read at a distance inside and outside along the normal, their percent
// contrast Q = 100 (out - in) / ((out + in) / 2) is taken, and the cost of
// the point is 1 - tanh(slope (sign Q - offset)), with sign +1 when the ref
// is T2-like (grey matter brighter than white) and -1 when T1-like. The
// measure is minus the mean cost over the points whose two reads fall
// inside the ref image with a positive sum: 0 is the best, -2 the worst.
// Intensities are the ref's real values (slope and intercept applied), as
// a percent contrast needs.
//
// The derivative by the twelve matrix entries is exact for the trilinear
// read and treats the set of points taking part as fixed. Points are cut
// into blocks of a fixed size whose sums are added in block order, in
// double: the results are the same for every thread count.

#include <vector>

#include "base/mevBlockRunner.h"
#include "image/mevImageDataT.h"
#include "metric/mevBoundaryPoints.h"
#include "metric/mevFastMatrixMeasure.h"

struct mevBoundarySettings
{
  double inside = 2.0;   // mm into the white matter
  double outside = 2.0;  // mm out of it, into the cortex
  double slope = 0.5;
  double offset = 0.0;
  double sign = 1.0;     // +1: grey brighter than white in the ref (T2, T2*); -1: T1
};

class mevFastBoundary : public mevFastMatrixMeasure
{
public:
  static constexpr int kPointsPerBlock = 512;

  // Takes the points (test world) and the ref image; false (with an error
  // line) when there is no point or the ref image is not 3-D with two
  // voxels an axis.
  bool Prepare(const std::vector<mevBoundaryPoint>& points, const mevImageDataT<short>* ref,
               const mevBoundarySettings& settings);

  double Value(const double matrix[12], long long* inside = nullptr) override;
  void GradientOfLastValue(double gradient[12]) override;

  // The mean cost of the last value (minus the value), in [0, 2].
  double GetLastCost() const { return -m_LastValue; }
  long long GetNumberOfPoints() const { return static_cast<long long>(m_Reads.size() / 6); }
  void SetNumberOfThreads(int threads) { m_Runner.SetNumberOfThreads(threads); }

private:
  struct BlockSums
  {
    double cost = 0.0;
    long long count = 0;
    double gradient[12] = {};
  };

  void Block(int block, const double grid[12]);

  std::vector<double> m_Reads;  // per point: inside then outside read, x y z each (test world)
  std::vector<BlockSums> m_Blocks;
  mevBoundarySettings m_Settings;
  const mevImageDataT<short>* m_pRef = nullptr;
  double m_RefWorldToGrid[16] = {};
  double m_Slope = 1.0, m_Intercept = 0.0;
  double m_LastValue = 0.0;
  double m_LastGradient[12] = {};
  mevBlockRunner m_Runner;
};

#endif
