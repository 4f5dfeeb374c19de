#ifndef RAZOZO_METRIC_MEVFASTNMI_H
#define RAZOZO_METRIC_MEVFASTNMI_H

// Normalised mutual information with the cubic B-spline Parzen window of the
// default measure (same bins and gray ranges), built for speed, and its
// analytic derivative with respect to the twelve entries of the affine
// test-world -> ref-world matrix, both for 3-D images with linear
// interpolation.
//
// Per level (Prepare) the test side is reduced to a compact record a sample
// (its bin and four weights) on runs along x of the sampling grid. Per
// evaluation one composed sampling-grid -> ref-grid matrix (in double) maps
// the runs; every sample is read trilinearly, binned, weighted in float and
// scattered into the float table of its block. Blocks hold near-equal
// shares of the samples (their count fixed by the data, never by the thread
// count) and are merged in double in block order, so the results are
// bit-identical for every thread count and with the vector build on or off. Every value pass keeps each
// sample's ref bin, fraction and gradient (20 bytes a sample), so the
// gradient of the last value reads no image.
//
// The derivative treats the number of samples inside the ref image as
// constant, as every sampled-overlap gradient does.
//
// The same table also gives the correlation ratio (SetMeasure): only the
// function of the table and its derivative by the cells change, so the
// samples, passes and their bit-identity are the same.

#include <vector>

#include "image/mevImageDataT.h"
#include "base/mevBlockRunner.h"
#include "metric/mevFastMatrixMeasure.h"
#include "metric/mevFastNMIKernel.h"

struct mevFastNMISetup
{
  const mevImageDataT<short>* test = nullptr;
  const mevImageDataT<short>* ref = nullptr;
  const mevImageDataT<short>* testMask = nullptr;  // optional; samples outside are dropped
  float from[3] = {0, 0, 0};   // test-grid corners of the sampled region
  float to[3] = {0, 0, 0};
  float step[3] = {1, 1, 1};   // sampling steps in test voxels
  short testMin = 0, testMax = 1, refMin = 0, refMax = 1;  // ranges as the default measure sets them
  int bins = 64;
};

// The function of the joint table a pass answers.
enum class mevFastTableMeasure
{
  kNMI,
  kCorrelationRatio
};

class mevFastNMI : public mevFastMatrixMeasure
{
public:
  // The most samples a block holds. Not the finite-difference engine's
  // block (mevMetricBase::kSamplesPerBlock, 8192 samples into a double
  // table): a block here fills a float table of its own that is merged
  // after the pass, so fewer, larger blocks keep the merges cheap while the
  // float sums stay short. Each size is part of its engine's results (the
  // block sums are added in block order), so neither follows the other.
  static constexpr long long kSamplesPerBlock = 32768;

  // Builds the samples of one level; false (with an error line) when the
  // images are not 3-D with at least two voxels on each axis or the
  // ranges are empty.
  bool Prepare(const mevFastNMISetup& setup);
  // Another ref image for the samples of the last Prepare (its test image,
  // mask, sampling, test range and bins): as Prepare with the same setup
  // and this ref, without building the samples again, for a series of
  // images registered to one test image. False (with Prepare's error line)
  // for a ref Prepare would refuse, or before any Prepare.
  bool ReplaceRef(const mevImageDataT<short>* ref, short refMin, short refMax);

  // NMI of the samples under the test-world -> ref-world matrix (3x4, row
  // major); `inside` receives the number of samples inside the ref image.
  // Answers 0 when no sample is inside.
  double Value(const double matrix[12], long long* inside = nullptr) override;
  // The derivative of the last Value by the matrix entries, from the kept
  // records (no image is read): a line search asks it only of the point it
  // accepts. Zero when that value had no sample inside.
  void GradientOfLastValue(double gradient[12]) override;
  // Both at once.
  double ValueAndGradient(const double matrix[12], double gradient[12], long long* inside = nullptr);

  // NMI unless told otherwise; the next Value answers the measure chosen.
  void SetMeasure(mevFastTableMeasure measure) { m_Measure = measure; }
  mevFastTableMeasure GetMeasure() const { return m_Measure; }

  long long GetNumberOfSamples() const { return static_cast<long long>(m_Samples.size()); }
  void SetNumberOfThreads(int threads) { m_Runner.SetNumberOfThreads(threads); }
  // The threads of the passes, for other work of the same run between them
  // (the smoothing of the next level's images).
  mevBlockRunner& GetRunner() { return m_Runner; }
  // The AVX2 build is used when the processor has it, unless switched off.
  void SetVectorPath(bool on) { m_bVector = on && VectorPathAvailable(); }
  bool GetVectorPath() const { return m_bVector; }
  static bool VectorPathAvailable();

private:
  const mevFastNMIKernels& Kernels() const;
  void ComposeGrid(const double matrix[12]);
  // The ref side of the kernel data and the tables of a pass, reset.
  void SetRef(const mevImageDataT<short>* ref, short refMin, short refMax);
  // Fills the merged table and the per-sample records; answers the number
  // of samples inside.
  long long Accumulate();
  // The NMI's derivative by each cell of the last table, times the ref bin
  // scale, into the coefficient table.
  void FillNMICoefficients();
  // The gradient pass over the kept records with the coefficient table,
  // carried to the matrix entries.
  void SumGradient(double gradient[12]);
  // Entropies of the merged table; false when it is empty.
  bool Entropies(long long inside, double& ht, double& hr, double& hj);

  std::vector<mevFastNMIRun> m_Runs;
  std::vector<mevFastNMISample> m_Samples;
  std::vector<int> m_TestRows;
  std::vector<int> m_BlockRuns;  // first run of every block, plus the end
  std::vector<float> m_BlockTables;
  std::vector<long long> m_BlockCounts;
  std::vector<double> m_BlockSums;
  std::vector<double> m_Table;
  // Logs of the cells and column sums of m_Table (0 where not positive), for the gradient.
  std::vector<double> m_LogTable;
  std::vector<double> m_ColumnLogs;
  std::vector<float> m_Coefficients;
  std::vector<int> m_RefBins;
  std::vector<float> m_RefFractions;
  std::vector<float> m_RefGradients[3];
  bool m_bLastValid = false;
  bool m_bPrepared = false;  // the samples of a setup are built
  long long m_LastCount = 0;
  double m_LastValue = 0.0, m_LastJoint = 0.0;
  double m_SampleToTest[16] = {};  // sampling grid -> test world
  double m_RefWorldToGrid[16] = {};
  const mevImageDataT<short>* m_pRef = nullptr;
  mevFastNMIKernelData m_Data;
  mevBlockRunner m_Runner;
  bool m_bVector = VectorPathAvailable();
  mevFastTableMeasure m_Measure = mevFastTableMeasure::kNMI;
  std::vector<double> m_CellDerivatives;  // the correlation ratio's, by cell
};

#endif
