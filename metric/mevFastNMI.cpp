/*
 * Measures normalised mutual information, or the correlation ratio, between a fixed test image and
 * a ref image under a 3x4 affine matrix, with its analytic derivative by the matrix entries.
 * Prepare must come first. It bins the test side once into compact sample records on x runs of the
 * sampling grid and cuts the runs into near-equal blocks. SetRef then sizes the per-block tables
 * and the per-sample ref records. Value composes one sampling-grid to ref-grid matrix, runs the
 * value kernel on each block and merges the block tables in block order. GradientOfLastValue
 * reuses that last table and those records, so it is only meaningful after a Value.
 */
#include "metric/mevFastNMI.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/mevProcessor.h"
#include "metric/mevJointBinning.h"
#include "metric/mevMetricBase.h"
#include "metric/mevMetricMIBase.h"
#include "metric/mevTableCorrelationRatio.h"
#include "modeling/mevLinearSampler.h"

namespace {

// Copies a float 4x4 matrix into row-major doubles, out[4 r + c] = m[r][c].
void MatrixOf(const float (&m)[4][4], double out[16])
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out[4 * r + c] = m[r][c];
}

// Row-major 4x4 product out = a b. Each entry of out is written while a and b are still being
// read, so out has to be a separate array from both.
void Multiply(const double a[16], const double b[16], double out[16])
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
        s += a[4 * r + k] * b[4 * k + c];
      out[4 * r + c] = s;
    }
}

// Number of positions from, from + step, ... that do not pass `to`. The 1e-4 absorbs a quotient
// that rounds just below an integer. For example, from 0 to 10 with step 2.5 gives floor(4) + 1 =
// 5 samples. The result is 0 when to < from or step <= 0.
int SampleCount(float from, float to, float step)
{
  return to >= from && step > 0.0f ? static_cast<int>(std::floor((to - from) / step + 1e-4)) + 1 : 0;
}

}  // namespace

// Needs both the processor's AVX2 and a compiled AVX2 build; FastNMIKernelsAVX2 is null on other
// processors.
bool mevFastNMI::VectorPathAvailable()
{
  return ProcessorHasAVX2() && FastNMIKernelsAVX2();
}

const mevFastNMIKernels& mevFastNMI::Kernels() const
{
  return m_bVector ? *FastNMIKernelsAVX2() : kFastNMIKernelsPortable;
}

bool mevFastNMI::Prepare(const mevFastNMISetup& s)
{
  // Cleared up front so a refused setup leaves the engine unprepared, and ReplaceRef then refuses
  // as well.
  m_bPrepared = false;
  m_Runs.clear();
  m_Samples.clear();
  m_TestRows.clear();
  m_BlockRuns.clear();
  const mevImageDataT<short>* test = s.test;
  const mevImageDataT<short>* ref = s.ref;
  if (!test || !ref || test->IsEmpty() || ref->IsEmpty() || test->GetDimension() != 3 || ref->GetDimension() != 3) {
    PrintError("the fast engine needs two 3-D images\n");
    return false;
  }
  // The kernels read a ref cell from its lower corner at index size - 2, so each ref axis needs
  // two voxels.
  const int* refSize = ref->m_ImageInfo.m_iSize;
  if (refSize[0] < 2 || refSize[1] < 2 || refSize[2] < 2 || s.bins < 1 || s.testMax <= s.testMin
      || s.refMax <= s.refMin) {
    PrintError("the fast engine needs a source image of at least 2 voxels an axis and non-empty ranges\n");
    return false;
  }

  // Sampling grid index -> test grid -> test world.
  double toGrid[16] = {s.step[0], 0, 0, s.from[0], 0, s.step[1], 0, s.from[1], 0, 0, s.step[2], s.from[2], 0, 0, 0, 1};
  double gridToWorld[16];
  MatrixOf(test->m_ImageInfo.m_fImageToWorldMatrix, gridToWorld);
  // Composes sampling index (i, j, k) -> test grid (from + index * step) -> test world.
  Multiply(gridToWorld, toGrid, m_SampleToTest);

  const int count[3] = {SampleCount(s.from[0], s.to[0], s.step[0]), SampleCount(s.from[1], s.to[1], s.step[1]),
                        SampleCount(s.from[2], s.to[2], s.step[2])};
  // The scanlines first (only a mask test can break one), then the runs:
  // the scanlines cut at the block boundaries.
  const mevMetricDetail::MaskTest mask(s.testMask);
  std::vector<mevFastNMIRun> lines;
  long long total = 0;
  // Each line records the running total as the index of its first sample, so samples are numbered
  // in k, j, i order with no gaps.
  auto addLine = [&](int i0, int j, int k, int length) {
    lines.push_back({i0, j, k, length, total});
    total += length;
  };
  for (int k = 0; k < count[2]; ++k)
    for (int j = 0; j < count[1]; ++j) {
      if (!mask.mask) {
        if (count[0] > 0)
          addLine(0, j, k, count[0]);
        continue;
      }
      int open = -1;
      // The loop runs one step past the row with accepted false, which closes a line still open at
      // the row's end. For example, a mask accepting i = 2..4 of 6 opens at 2 and closes at i = 5
      // with length 3.
      for (int i = 0; i <= count[0]; ++i) {
        bool accepted = false;
        if (i < count[0]) {
          float world[4] = {s.from[0] + static_cast<float>(i) * s.step[0], s.from[1] + static_cast<float>(j) * s.step[1],
                            s.from[2] + static_cast<float>(k) * s.step[2], 0.0f};
          // The mask is tested at the sample's world position, so the test-grid position is
          // converted first.
          test->m_ImageInfo.ImageToWorld(world);
          accepted = mask.Accepts(world);
        }
        if (accepted && open < 0)
          open = i;
        if (!accepted && open >= 0) {
          addLine(open, j, k, i - open);
          open = -1;
        }
      }
    }
  // Near-equal blocks, an even number of them unless one holds every
  // sample: two (or four) threads then get equal shares, where blocks of a
  // fixed size leave one thread a whole block more to do. The count
  // depends on the samples alone, never on the thread count.
  const long long shares =
      total <= kSamplesPerBlock ? 1 : 2 * ((total + 2 * kSamplesPerBlock - 1) / (2 * kSamplesPerBlock));
  // For example, total = 100000 with 32768 a block gives (100000 + 65535) / 65536 = 2, so 4
  // shares. Blocks then end at 25000, 50000, 75000 and 100000.
  long long blockEnd = total / shares;
  int block = 0;
  m_BlockRuns.push_back(0);
  for (const mevFastNMIRun& line : lines) {
    int i0 = line.i0;
    long long first = line.first, left = line.count;
    while (left > 0) {
      // Tested inside the while so a line that crosses a block end is split there and the next
      // piece opens the new block.
      if (first == blockEnd) {
        ++block;
        blockEnd = total * (block + 1) / shares;
        m_BlockRuns.push_back(static_cast<int>(m_Runs.size()));
      }
      const int room = static_cast<int>(std::min(left, blockEnd - first));
      m_Runs.push_back({i0, line.j, line.k, room, first});
      first += room;
      // The split piece starts further along x, so its grid index moves with it.
      i0 += room;
      left -= room;
    }
  }
  m_Samples.resize(static_cast<size_t>(total));
  const int blocks = static_cast<int>(m_BlockRuns.size());
  // Closing entry: the runs of block b are [m_BlockRuns[b], m_BlockRuns[b + 1]).
  m_BlockRuns.push_back(static_cast<int>(m_Runs.size()));
  const mevLinearSampler<short> sampler(*test);
  const float width = static_cast<float>((s.testMax - s.testMin) / static_cast<double>(s.bins));
  // Values are clamped to [testMin, testMax - 1]. For example, with range 0..64 and 64 bins the
  // width is 1, so the top value 63 lands in bin 63; the min with bins - 1 covers float rounding.
  const double low = s.testMin, high = s.testMax - 1;
  // The AVX2 read of a test run needs two voxels along x.
  const mevFastNMIKernels& kernels = sampler.size[0] >= 2 ? Kernels() : kFastNMIKernelsPortable;
  // Each block writes only the records of its own samples, so the blocks need no locking.
  m_Runner.Run(blocks, [&](int b) {
    std::vector<float> values;
    for (int r = m_BlockRuns[static_cast<size_t>(b)]; r < m_BlockRuns[static_cast<size_t>(b) + 1]; ++r) {
      const mevFastNMIRun& run = m_Runs[static_cast<size_t>(r)];
      // The sampler's trilinear read with the y and z parts of the run hoisted.
      using Sampler = mevLinearSampler<short>;
      int y0, y1, z0, z1;
      float fy, fz;
      // The y and z cell and fractions are the same for the whole run, so the four row pointers
      // are set once.
      Sampler::Axis(s.from[1] + static_cast<float>(run.j) * s.step[1], sampler.size[1], y0, y1, fy);
      Sampler::Axis(s.from[2] + static_cast<float>(run.k) * s.step[2], sampler.size[2], z0, z1, fz);
      const short* p00 = sampler.data + y0 * sampler.size[0] + z0 * sampler.slice;
      const short* p10 = sampler.data + y1 * sampler.size[0] + z0 * sampler.slice;
      const short* p01 = sampler.data + y0 * sampler.size[0] + z1 * sampler.slice;
      const short* p11 = sampler.data + y1 * sampler.size[0] + z1 * sampler.slice;
      values.resize(static_cast<size_t>(run.count));
      kernels.testValues({{p00, p10, p01, p11}, sampler.size[0], s.from[0], s.step[0], fy, fz, run.i0, run.count},
                         values.data());
      for (int m = 0; m < run.count; ++m) {
        // Clamp, map to bin units, take the integer bin and give its fraction to the Parzen
        // weights.
        const double v = std::min(std::max(static_cast<double>(values[static_cast<size_t>(m)]), low), high);
        const double u = (v - s.testMin) / width;
        mevFastNMISample& sample = m_Samples[static_cast<size_t>(run.first + m)];
        sample.bin = std::min(static_cast<int>(u), s.bins - 1);
        mevMetricMIBase::ParzenWeights(u - sample.bin, sample.weight);
      }
    }
  });

  mevFastNMIKernelData& d = m_Data;
  d = mevFastNMIKernelData();
  d.runs = m_Runs.data();
  d.samples = m_Samples.data();
  d.lastBin = s.bins - 1;
  // The side leaves room for the four rows and columns a sample touches from its bin, at most bins
  // - 1 + 3.
  d.side = s.bins + 4;
  m_TestRows.resize(m_Samples.size());
  for (size_t i = 0; i < m_Samples.size(); ++i)
    m_TestRows[i] = m_Samples[i].bin * d.side;
  d.testRow = m_TestRows.data();
  // Runs last: SetRef takes the bin count from d.lastBin and sizes the block tables from
  // m_BlockRuns and the records from m_Samples.
  SetRef(ref, s.refMin, s.refMax);
  m_bPrepared = true;
  return true;
}

bool mevFastNMI::ReplaceRef(const mevImageDataT<short>* ref, short refMin, short refMax)
{
  if (!ref || ref->IsEmpty() || ref->GetDimension() != 3 || !m_bPrepared) {
    PrintError("the fast engine needs two 3-D images\n");
    return false;
  }
  const int* refSize = ref->m_ImageInfo.m_iSize;
  if (refSize[0] < 2 || refSize[1] < 2 || refSize[2] < 2 || refMax <= refMin) {
    PrintError("the fast engine needs a source image of at least 2 voxels an axis and non-empty ranges\n");
    return false;
  }
  SetRef(ref, refMin, refMax);
  return true;
}

// Points the kernel data at a ref image and resets everything that depends on it, including
// invalidating the last value.
void mevFastNMI::SetRef(const mevImageDataT<short>* ref, short refMin, short refMax)
{
  m_pRef = ref;
  MatrixOf(ref->m_ImageInfo.m_fWorldToImageMatrix, m_RefWorldToGrid);
  const int* refSize = ref->m_ImageInfo.m_iSize;
  const int bins = m_Data.lastBin + 1;
  mevFastNMIKernelData& d = m_Data;
  d.ref = ref->m_pImageData;
  d.sizeX = refSize[0];
  d.sliceSize = ref->m_iSliceSize;
  for (int a = 0; a < 3; ++a) {
    // Positions are clamped to [0, size - 1] and cell corners to size - 2, so the upper neighbour
    // index + 1 stays inside.
    d.lastIndex[a] = refSize[a] - 2;
    d.last[a] = static_cast<float>(refSize[a] - 1);
  }
  d.refMin = refMin;
  d.refLow = refMin;
  d.refHigh = static_cast<float>(refMax - 1);
  // refScale is the number of bins per intensity unit. For example, range 0..256 with 64 bins
  // gives 0.25.
  d.refScale = static_cast<float>(1.0 / static_cast<float>((refMax - refMin) / static_cast<double>(bins)));
  const size_t cells = static_cast<size_t>(d.side) * static_cast<size_t>(d.side);
  const size_t blockCount = m_BlockRuns.size() - 1;
  // One float table per block, so blocks never share a cell during a pass.
  m_BlockTables.assign(cells * blockCount, 0.0f);
  m_BlockCounts.assign(blockCount, 0);
  m_BlockSums.assign(12 * blockCount, 0.0);
  m_Table.assign(cells, 0.0);
  m_LogTable.assign(cells, 0.0);
  m_ColumnLogs.assign(static_cast<size_t>(d.side), 0.0);
  m_Coefficients.assign(cells, 0.0f);
  d.coefficient = m_Coefficients.data();
  const size_t samples = m_Samples.size();
  // A gradient asked for before the next Value then answers zero instead of reading records of
  // another image.
  m_bLastValid = false;
  // -1 marks a sample outside the ref image until a value pass writes it.
  m_RefBins.assign(samples, -1);
  m_RefFractions.assign(samples, 0.0f);
  d.refBin = m_RefBins.data();
  d.refFraction = m_RefFractions.data();
  for (int a = 0; a < 3; ++a) {
    m_RefGradients[a].assign(samples, 0.0f);
    d.refGradient[a] = m_RefGradients[a].data();
  }
}

void mevFastNMI::ComposeGrid(const double matrix[12])
{
  // The bottom row 0 0 0 1 completes the 3x4 matrix. Only the top three rows of the product reach
  // the kernels.
  const double m[16] = {matrix[0], matrix[1], matrix[2],  matrix[3],  matrix[4], matrix[5], matrix[6], matrix[7],
                        matrix[8], matrix[9], matrix[10], matrix[11], 0,         0,         0,         1};
  double a[16], g[16];
  // grid = refWorldToGrid * M * sampleToTest, mapping sampling indices straight to ref-grid
  // positions.
  Multiply(m_RefWorldToGrid, m, a);
  Multiply(a, m_SampleToTest, g);
  std::copy(g, g + 12, m_Data.grid);
}

long long mevFastNMI::Accumulate()
{
  // The pass overwrites the per-sample records, so any earlier gradient state stops being valid.
  m_bLastValid = false;
  const int side = m_Data.side;
  const size_t cells = static_cast<size_t>(side) * static_cast<size_t>(side);
  const int blocks = static_cast<int>(m_BlockRuns.size()) - 1;
  const mevFastNMIKernels& kernels = Kernels();
  m_Runner.Run(blocks, [&](int b) {
    float* table = m_BlockTables.data() + cells * static_cast<size_t>(b);
    std::fill(table, table + cells, 0.0f);
    const int begin = m_BlockRuns[static_cast<size_t>(b)], end = m_BlockRuns[static_cast<size_t>(b) + 1];
    m_BlockCounts[static_cast<size_t>(b)] = kernels.value(m_Data, begin, end, table);
  });
  // The merge runs in block order in double on one thread, which keeps the result the same for
  // every thread count.
  std::fill(m_Table.begin(), m_Table.end(), 0.0);
  long long inside = 0;
  for (int b = 0; b < blocks; ++b) {
    const float* table = m_BlockTables.data() + cells * static_cast<size_t>(b);
    for (size_t c = 0; c < cells; ++c)
      m_Table[c] += table[c];
    inside += m_BlockCounts[static_cast<size_t>(b)];
  }
  return inside;
}

// Computes the three entropies of the merged table. Through the callbacks given to TableEntropies,
// it keeps the column and cell logs the NMI coefficients need.
bool mevFastNMI::Entropies(long long inside, double& ht, double& hr, double& hj)
{
  if (inside <= 0)
    return false;
  // Kept for the gradient: the logs of the column sums and of the cells.
  struct KeepForGradient
  {
    mevFastNMI& m;
    void Row(int, double, double) const {}
    void Column(int j, double, double logC) const { m.m_ColumnLogs[static_cast<size_t>(j)] = logC; }
    void Entry(int k, double, double logH) const { m.m_LogTable[static_cast<size_t>(k)] = logH; }
  };
  TableEntropies(m_Table.data(), m_Data.side, static_cast<double>(inside), ht, hr, hj, KeepForGradient{*this});
  // A zero joint entropy would divide by zero in Value, so it counts as no value.
  return hj != 0.0;
}

double mevFastNMI::Value(const double matrix[12], long long* inside)
{
  ComposeGrid(matrix);
  m_LastCount = Accumulate();
  if (inside)
    *inside = m_LastCount;
  if (m_Measure == mevFastTableMeasure::kCorrelationRatio) {
    m_bLastValid = m_LastCount > 0;
    m_LastValue = m_bLastValid ? TableCorrelationRatio(m_Table.data(), m_Data.side) : 0.0;
    return m_LastValue;
  }
  double ht, hr;
  m_bLastValid = Entropies(m_LastCount, ht, hr, m_LastJoint);
  // NMI = (Ht + Hr) / Hj.
  m_LastValue = m_bLastValid ? (ht + hr) / m_LastJoint : 0.0;
  return m_LastValue;
}

double mevFastNMI::ValueAndGradient(const double matrix[12], double gradient[12], long long* inside)
{
  const double value = Value(matrix, inside);
  GradientOfLastValue(gradient);
  return value;
}

void mevFastNMI::GradientOfLastValue(double gradient[12])
{
  // Cleared first, so an invalid last value leaves exactly zero.
  std::fill(gradient, gradient + 12, 0.0);
  if (!m_bLastValid)
    return;
  const int n = m_Data.side;
  if (m_Measure == mevFastTableMeasure::kCorrelationRatio) {
    m_CellDerivatives.resize(m_Table.size());
    TableCorrelationRatio(m_Table.data(), n, m_CellDerivatives.data());
    for (size_t cell = 0; cell < m_Table.size(); ++cell)
      m_Coefficients[cell] = static_cast<float>(m_CellDerivatives[cell] * m_Data.refScale);
  } else {
    FillNMICoefficients();
  }
  SumGradient(gradient);
}

void mevFastNMI::FillNMICoefficients()
{
  const long long count = m_LastCount;
  const double hj = m_LastJoint, nmi = m_LastValue;
  // d NMI / d h_ij = (NMI log h_ij - log c_j) / (N Hj), leaving out the
  // terms that are constant along a row (they cancel: moving a ref value
  // keeps every row sum), times the ref bin scale of d u / d value.
  const int n = m_Data.side;
  // For example, refScale 0.25, 1000 samples inside and Hj 5 give a scale of 0.25 / 5000.
  const double scale = m_Data.refScale / (static_cast<double>(count) * hj);
  for (int j = 0; j < n; ++j) {
    const double logColumn = m_ColumnLogs[static_cast<size_t>(j)];
    for (int i = 0; i < n; ++i) {
      const size_t cell = static_cast<size_t>(i * n + j);
      const double h = m_Table[cell];
      // An empty cell has no log term; only the column term remains.
      m_Coefficients[cell] = static_cast<float>(((h > 0.0 ? nmi * m_LogTable[cell] : 0.0) - logColumn) * scale);
    }
  }
}

void mevFastNMI::SumGradient(double gradient[12])
{
  // Each block fills its own 12 sums; they are then added in block order so the gradient does not
  // depend on the thread count.
  const int blocks = static_cast<int>(m_BlockRuns.size()) - 1;
  const mevFastNMIKernels& kernels = Kernels();
  m_Runner.Run(blocks, [&](int b) {
    double* sums = m_BlockSums.data() + 12 * static_cast<size_t>(b);
    std::fill(sums, sums + 12, 0.0);
    const int begin = m_BlockRuns[static_cast<size_t>(b)], end = m_BlockRuns[static_cast<size_t>(b) + 1];
    kernels.gradient(m_Data, begin, end, sums);
  });
  double grid[12] = {};
  for (int b = 0; b < blocks; ++b)
    for (int p = 0; p < 12; ++p)
      grid[p] += m_BlockSums[12 * static_cast<size_t>(b) + static_cast<size_t>(p)];
  // Grid = A M B with A the ref world -> grid and B the sampling grid ->
  // test world matrices: d/dM_ab = sum_rc A_ra dGrid_rc B_bc.
  const double* A = m_RefWorldToGrid;
  const double* B = m_SampleToTest;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 4; ++b) {
      double sum = 0.0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
          sum += A[4 * r + a] * grid[4 * r + c] * B[4 * b + c];
      gradient[4 * a + b] = sum;
    }
}
