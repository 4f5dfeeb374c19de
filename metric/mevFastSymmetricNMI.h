#ifndef RAZOZO_METRIC_MEVFASTSYMMETRICNMI_H
#define RAZOZO_METRIC_MEVFASTSYMMETRICNMI_H

// The fast engine's normalised mutual information for a symmetric
// registration: both images are moved, each by its own world matrix, onto
// one grid of sample points in a halfway space, and both are read there
// (trilinear, as the fast NMI reads its source). A sample counts when it
// lies inside both images. The two sides are treated alike in every
// operation (same cubic B-spline Parzen window in float, same bins as the
// default measure for each image's own range), so swapping the images and
// their matrices transposes the joint table cell for cell and gives the same
// value; the derivative is taken by the entries of both matrices.
//
// Samples are x-runs of the halfway grid cut into near-equal blocks (their
// count fixed by the grid, never by the thread count), each block filling
// its own table, merged in double in block order: the results are
// bit-identical for every thread count. A value pass keeps, for every
// sample and side, its bin, fraction and image gradient, so the gradient of
// the last value reads no image.

#include <vector>

#include "image/mevImageDataT.h"
#include "base/mevBlockRunner.h"
#include "metric/mevSymmetricNMISamples.h"

struct mevSymmetricNMISetup
{
  const mevImageDataT<short>* image[2] = {nullptr, nullptr};  // target, source
  short low[2] = {0, 0}, high[2] = {1, 1};  // gray ranges [low, high) as the default measure sets them
  int bins = 64;
  // The halfway grid: axis-aligned in halfway world, point (i, j, k) at
  // origin + (i, j, k) * step, count points an axis.
  double origin[3] = {0, 0, 0};
  double step[3] = {1, 1, 1};
  int count[3] = {0, 0, 0};
  // Optional: the halfway -> image world matrices (3x4) the level starts
  // from; each scanline is then cut to the points within `margin` mm of
  // both image boxes under them (the overlap the level can reach).
  const double* start[2] = {nullptr, nullptr};
  double margin = 0.0;
};

class mevFastSymmetricNMI
{
public:
  static constexpr long long kSamplesPerBlock = 32768;

  // Builds the runs and records of one level; false (with an error line)
  // when an image is not 3-D with two voxels an axis, a range is empty or
  // the grid holds no point.
  bool Prepare(const mevSymmetricNMISetup& setup);

  // NMI under the halfway-world -> image-world matrices (3x4, row major) of
  // the target (0) and the source (1); `inside` receives the number of
  // samples inside both images. Answers 0 when there is none.
  double Value(const double toTarget[12], const double toSource[12], long long* inside = nullptr);
  // The derivative of the last Value by the entries of both matrices, from
  // the kept records. Zero when that value had no sample inside.
  void GradientOfLastValue(double byTarget[12], double bySource[12]);

  long long GetNumberOfSamples() const { return m_Samples; }
  void SetNumberOfThreads(int threads) { m_Runner.SetNumberOfThreads(threads); }
  // The AVX2 value pass is used when the processor has it, unless switched off.
  void SetVectorPath(bool on) { m_bVector = on && VectorPathAvailable(); }
  static bool VectorPathAvailable();

  // One side's per-pass data and the runs, public for the sample loop.
  using Side = mevSymmetricNMISide;
  using Run = mevSymmetricNMIRun;

private:
  bool Entropies(long long inside, double& h0, double& h1, double& hj);

  Side m_Side[2];
  std::vector<Run> m_Runs;
  std::vector<int> m_BlockRuns;  // first run of every block, plus the end
  long long m_Samples = 0;
  int m_iBins = 0, m_iTableSide = 0;
  double m_IndexToHalfway[16] = {};
  std::vector<float> m_BlockTables;
  std::vector<long long> m_BlockCounts;
  std::vector<double> m_BlockSums;  // 24 a block: target then source
  std::vector<double> m_Table, m_LogTable, m_Rows, m_Columns;
  std::vector<float> m_Coefficients[2];
  bool m_bLastValid = false;
  long long m_LastCount = 0;
  double m_LastValue = 0.0, m_LastJoint = 0.0;
  mevBlockRunner m_Runner;
  bool m_bVector = VectorPathAvailable();
};

#endif
