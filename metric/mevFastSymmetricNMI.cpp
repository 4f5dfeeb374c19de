/*
 * Computes symmetric normalized mutual information between two 3-D short images sampled together
 * on a shared halfway grid, and its gradient with respect to each image's halfway-to-world 3x4
 * matrix. Prepare checks both sides, cuts the halfway grid into scanline runs grouped into blocks,
 * and sizes the per-sample buffers; Value depends on those runs. Value fills one float joint table
 * per block through the scalar or AVX2 kernel, sums the tables into a double table and turns it
 * into entropies. GradientOfLastValue reuses that table and the per-sample bins, fractions and
 * gradients Value stored, so it must follow a Value call. Side 0 is the target and feeds table
 * rows; side 1 is the source and feeds columns.
 */
#include "metric/mevFastSymmetricNMI.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/mevProcessor.h"
#include "metric/mevFastSymmetricNMIKernel.h"

namespace {

using Side = mevFastSymmetricNMI::Side;
using Run = mevFastSymmetricNMI::Run;

// Row-major 4x4 product out = a b. Each cell of out is written while later cells still read a and
// b, so out must not alias either input.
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

// Cubic B-spline weights and their derivatives at fraction u, in float: the
// same code for both sides, so a swap of the images changes no weight.
inline void SplineWeights(float u, float w[4])
{
  // At u = 0 the weights are 1/6, 2/3, 1/6, 0, and at u = 1 they are 0, 1/6, 2/3, 1/6. For any u
  // they sum to 1, so each sample adds one in total to the table.
  const float v = 1.0f - u, u2 = u * u, u3 = u2 * u;
  w[0] = v * v * v * (1.0f / 6.0f);
  w[1] = u3 * 0.5f - u2 + (2.0f / 3.0f);
  w[2] = (u2 * 3.0f - u3 * 3.0f + u * 3.0f + 1.0f) * (1.0f / 6.0f);
  w[3] = u3 * (1.0f / 6.0f);
}

inline void SplineDerivatives(float u, float w[4])
{
  // These are d w_k / du of the weights above and they sum to zero, e.g. -0.5, 0, 0.5, 0 at u = 0.
  const float v = 1.0f - u, u2 = u * u;
  w[0] = v * v * -0.5f;
  w[1] = u2 * 1.5f - u * 2.0f;
  w[2] = u * 1.0f - u2 * 1.5f + 0.5f;
  w[3] = u2 * 0.5f;
}

// A run's first point and step in one image's grid, rounded once to float.
inline void RunOrigin(const Side& s, const Run& run, float origin[3], float step[3])
{
  // Grid row r applied to (i0, j, k, 1) gives the run's first point. Column 0 is the change per
  // step of i, so point m of the run lies at origin + m * step.
  for (int r = 0; r < 3; ++r) {
    const double* g = s.grid + 4 * r;
    origin[r] = static_cast<float>(g[0] * run.i0 + g[1] * run.j + g[2] * run.k + g[3]);
    step[r] = static_cast<float>(g[0]);
  }
}

struct Read
{
  float value;
  float gradient[3];
};

// The trilinear value and gradient (grid units) at a point; false outside.
inline bool ReadAt(const Side& s, float x, float y, float z, Read& out)
{
  // Written as a negation so that a NaN coordinate also fails. The range runs inclusive up to size
  // - 1.
  if (!(x >= 0.0f && x <= s.last[0] && y >= 0.0f && y <= s.last[1] && z >= 0.0f && z <= s.last[2]))
    return false;
  int ix = static_cast<int>(x), iy = static_cast<int>(y), iz = static_cast<int>(z);
  // Clamping to size - 2 keeps ix + 1 inside the image at the far edge: with size 10 and x = 9, ix
  // becomes 8 and fx becomes 1, so the read lands exactly on the last voxel.
  ix = ix > s.lastIndex[0] ? s.lastIndex[0] : ix;
  iy = iy > s.lastIndex[1] ? s.lastIndex[1] : iy;
  iz = iz > s.lastIndex[2] ? s.lastIndex[2] : iz;
  const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy), fz = z - static_cast<float>(iz);
  const short* p = s.data + ix + iy * s.sizeX + iz * s.slice;
  const short* q[4] = {p, p + s.sizeX, p + s.slice, p + s.slice + s.sizeX};
  float a[4], e[4], c[4];
  // For each of the four x-edges of the cell, a is the value at the low x corner, e the difference
  // to the high corner, and c the blend at fx. The y and z blends then work on these.
  for (int k = 0; k < 4; ++k) {
    a[k] = static_cast<float>(q[k][0]);
    e[k] = static_cast<float>(q[k][1]) - a[k];
    c[k] = a[k] + fx * e[k];
  }
  const float c0 = c[0] + fy * (c[1] - c[0]), c1 = c[2] + fy * (c[3] - c[2]);
  out.value = c0 + fz * (c1 - c0);
  // The x slope is e blended over y and z, the y slope is the difference of the x-blended edges
  // blended over z, and the z slope is c1 - c0, all per voxel step.
  const float ex0 = e[0] + fy * (e[1] - e[0]), ex1 = e[2] + fy * (e[3] - e[2]);
  const float dy0 = c[1] - c[0], dy1 = c[3] - c[2];
  // Clamped into the range, the value no longer follows the image.
  const bool inRange = out.value >= s.low && out.value <= s.high;
  out.gradient[0] = inRange ? ex0 + fz * (ex1 - ex0) : 0.0f;
  out.gradient[1] = inRange ? dy0 + fz * (dy1 - dy0) : 0.0f;
  out.gradient[2] = inRange ? c1 - c0 : 0.0f;
  return true;
}

inline void BinOf(const Side& s, int lastBin, float value, int& bin, float& u)
{
  // Clamps into [low, high], with high already one below the range end. E.g. range 0..256 with 64
  // bins gives scale 0.25, so 255 maps to 63.75: bin 63, u 0.75.
  float v = value > s.low ? value : s.low;
  v = v < s.high ? v : s.high;
  const float x = (v - s.minimum) * s.scale;
  bin = static_cast<int>(x);
  bin = bin < lastBin ? bin : lastBin;
  u = x - static_cast<float>(bin);
}

bool SetSide(const mevImageDataT<short>* image, short low, short high, int bins, Side& s)
{
  // Rejects null, empty or non-3-D images, any axis under 2 voxels (a trilinear read needs a whole
  // cell), and an empty range high <= low.
  if (!image || image->IsEmpty() || image->GetDimension() != 3)
    return false;
  const int* size = image->m_ImageInfo.m_iSize;
  if (size[0] < 2 || size[1] < 2 || size[2] < 2 || high <= low)
    return false;
  s.data = image->m_pImageData;
  s.sizeX = size[0];
  s.slice = image->m_iSliceSize;
  for (int a = 0; a < 3; ++a) {
    // lastIndex is the highest cell start index and last the highest readable coordinate, matching
    // how ReadAt uses them.
    s.lastIndex[a] = size[a] - 2;
    s.last[a] = static_cast<float>(size[a] - 1);
  }
  s.minimum = low;
  s.low = low;
  // The range is half-open: values clamp to high - 1, while scale still maps the full width high -
  // low onto the bins.
  s.high = static_cast<float>(high - 1);
  s.scale = static_cast<float>(1.0 / static_cast<float>((high - low) / static_cast<double>(bins)));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      s.worldToGrid[4 * r + c] = image->m_ImageInfo.m_fWorldToImageMatrix[r][c];
  return true;
}

// The halfway index -> image grid matrix of a side under its halfway ->
// image world matrix m (3x4).
void ComposeGrid(Side& side, const double m[12], const double indexToHalfway[16])
{
  // m is extended with the row 0 0 0 1 so that the 3x4 affine map composes as a 4x4. Only the top
  // three rows of the product are kept.
  const double world[16] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], 0, 0, 0, 1};
  double a[16], g[16];
  Multiply(side.worldToGrid, world, a);
  Multiply(a, indexToHalfway, g);
  std::copy(g, g + 12, side.grid);
}

// Narrows [first, last] (whole indices along x) of scanline (j, k) to the
// points within `margin` voxels of the side's image box.
void ClipLine(const Side& side, double margin, int j, int k, double& first, double& last)
{
  // Along the line, the coordinate on grid axis r is g[0] * i + c. Each axis bounds i to where
  // that coordinate lies in [-margin, last + margin], and the bounds intersect. E.g. g[0] = 0.5, c
  // = -2, margin 0 and last 9 give t in [4, 22].
  for (int r = 0; r < 3; ++r) {
    const double* g = side.grid + 4 * r;
    const double c = g[1] * j + g[2] * k + g[3], lo = -margin, hi = side.last[r] + margin;
    // A near-zero step means the coordinate does not change along the line, so the whole line is
    // either kept or emptied by last = first - 1.
    if (std::fabs(g[0]) < 1e-12) {
      if (c < lo || c > hi)
        last = first - 1;
      continue;
    }
    double t1 = (lo - c) / g[0], t2 = (hi - c) / g[0];
    // A negative step reverses which bound is lower.
    if (t1 > t2)
      std::swap(t1, t2);
    first = std::max(first, std::ceil(t1));
    last = std::min(last, std::floor(t2));
  }
}

}  // namespace

// Each sample of runs [runBegin, runEnd) is read in both images and counts only if both reads land
// inside. Its 4x4 spline product then goes into table at (target bin, source bin), and its bins,
// fractions and gradients are stored under its global index for the gradient pass. Returns the
// accepted count.
long long SymmetricNMIValueScalar(Side& s0, Side& s1, const Run* runs, int runBegin, int runEnd, int n, int lastBin,
                                  float* table)
{
  long long accepted = 0;
  for (int r = runBegin; r < runEnd; ++r) {
    const Run& run = runs[r];
    float o0[3], st0[3], o1[3], st1[3];
    RunOrigin(s0, run, o0, st0);
    RunOrigin(s1, run, o1, st1);
    for (int m = 0; m < run.count; ++m) {
      // run.first is the global index of the run's first sample, so each sample owns one slot of
      // the per-sample arrays.
      const size_t index = static_cast<size_t>(run.first + m);
      const float fm = static_cast<float>(m);
      Read r0, r1;
      if (!ReadAt(s0, o0[0] + fm * st0[0], o0[1] + fm * st0[1], o0[2] + fm * st0[2], r0)
          || !ReadAt(s1, o1[0] + fm * st1[0], o1[1] + fm * st1[1], o1[2] + fm * st1[2], r1)) {
        // Only the target bin marks a rejected sample; the gradient pass tests that bin alone and
        // reads nothing else at that index.
        s0.bin[index] = -1;
        continue;
      }
      int b0, b1;
      float u0, u1, w0[4], w1[4];
      BinOf(s0, lastBin, r0.value, b0, u0);
      BinOf(s1, lastBin, r1.value, b1, u1);
      SplineWeights(u0, w0);
      SplineWeights(u1, w1);
      // Row b0, column b1 starts the 4x4 window. Bins reach at most lastBin + 3 = bins + 2, which
      // stays inside a side of bins + 4.
      float* cell = table + b0 * n + b1;
      for (int i = 0; i < 4; ++i, cell += n)
        for (int j = 0; j < 4; ++j)
          cell[j] += w0[i] * w1[j];
      ++accepted;
      s0.bin[index] = b0;
      s1.bin[index] = b1;
      s0.fraction[index] = u0;
      s1.fraction[index] = u1;
      for (int a = 0; a < 3; ++a) {
        s0.gradient[a][index] = r0.gradient[a];
        s1.gradient[a][index] = r1.gradient[a];
      }
    }
  }
  return accepted;
}

// For each sample, takes the two slopes (derivatives of the measure by the target and by the
// source value) times that side's image gradient. Lanes group kLanes consecutive samples, and each
// lane keeps a sum S of these products and a sum T weighted by the sample's step m along the run.
// AddRunSums folds them into 12 sums per side: target first, source at sums + 12.
void SymmetricNMIGradientScalar(const Side& s0, const Side& s1, const Run* runs, int runBegin, int runEnd, int n,
                                const float* c0, const float* c1, double sums[24])
{
  using mevSymmetricNMIDetail::kLanes;
  for (int r = runBegin; r < runEnd; ++r) {
    const Run& run = runs[r];
    float laneS[2][3][kLanes] = {}, laneT[2][3][kLanes] = {};
    for (int base = 0; base < run.count; base += kLanes) {
      // Samples outside add zero, which leaves every lane sum as it was.
      float sg[2][3][kLanes] = {}, fm[kLanes];
      // Only a run's last group can be partial: for a run of kLanes + 3 samples, the second group
      // has 3 lanes.
      const int lanes = run.count - base < kLanes ? run.count - base : kLanes;
      for (int l = 0; l < kLanes; ++l)
        fm[l] = static_cast<float>(base + l);
      for (int l = 0; l < lanes; ++l) {
        const size_t index = static_cast<size_t>(run.first + base + l);
        const int b0 = s0.bin[index];
        if (b0 < 0)
          continue;
        const int b1 = s1.bin[index];
        float w0[4], w1[4], d0[4], d1[4];
        SplineWeights(s0.fraction[index], w0);
        SplineWeights(s1.fraction[index], w1);
        SplineDerivatives(s0.fraction[index], d0);
        SplineDerivatives(s1.fraction[index], d1);
        const size_t cell = static_cast<size_t>(b0 * n + b1);
        // Target: rows of c0 against the source weights, then the target's
        // weight derivatives; source: columns of c1 against the target
        // weights, then the source's derivatives.
        float rows[4], columns[4];
        for (int i = 0; i < 4; ++i) {
          const float* row = c0 + cell + static_cast<size_t>(i * n);
          rows[i] = ((row[0] * w1[0] + row[1] * w1[1]) + row[2] * w1[2]) + row[3] * w1[3];
        }
        for (int j = 0; j < 4; ++j) {
          const float* column = c1 + cell + static_cast<size_t>(j);
          columns[j] = ((column[0] * w0[0] + column[n] * w0[1]) + column[2 * n] * w0[2]) + column[3 * n] * w0[3];
        }
        // slope[0] combines the target's derivative weights with rows, and slope[1] combines the
        // source's with columns. Since the coefficients carry each side's scale, both are
        // derivatives by image value.
        const float slope[2] = {((rows[0] * d0[0] + rows[1] * d0[1]) + rows[2] * d0[2]) + rows[3] * d0[3],
                                ((columns[0] * d1[0] + columns[1] * d1[1]) + columns[2] * d1[2]) + columns[3] * d1[3]};
        const Side* sides[2] = {&s0, &s1};
        for (int side = 0; side < 2; ++side)
          for (int a = 0; a < 3; ++a)
            sg[side][a][l] = slope[side] * sides[side]->gradient[a][index];
      }
      for (int side = 0; side < 2; ++side)
        for (int a = 0; a < 3; ++a)
          for (int l = 0; l < kLanes; ++l) {
            laneS[side][a][l] += sg[side][a][l];
            laneT[side][a][l] += sg[side][a][l] * fm[l];
          }
    }
    mevSymmetricNMIDetail::AddRunSums(run, laneS[0], laneT[0], sums);
    mevSymmetricNMIDetail::AddRunSums(run, laneS[1], laneT[1], sums + 12);
  }
}

bool mevFastSymmetricNMI::VectorPathAvailable()
{
  return ProcessorHasAVX2();
}

// Rebuilds everything from setup and marks any last value invalid. Returns false, after printing
// an error, for an unusable side, bins below 1, or no sample left after clipping.
bool mevFastSymmetricNMI::Prepare(const mevSymmetricNMISetup& setup)
{
  m_Runs.clear();
  m_BlockRuns.clear();
  m_bLastValid = false;
  for (int s = 0; s < 2; ++s)
    if (!SetSide(setup.image[s], setup.low[s], setup.high[s], setup.bins, m_Side[s]) || setup.bins < 1) {
      PrintError("the symmetric fast engine needs two 3-D images of at least 2 voxels an axis and non-empty ranges\n");
      return false;
    }
  const int* count = setup.count;
  m_iBins = setup.bins;
  // The table side is the bin count plus room for the four-cell spline window starting at the
  // highest bin.
  m_iTableSide = setup.bins + 4;
  // Diagonal map from index to halfway point: point = step * index + origin on each axis.
  const double toHalfway[16] = {setup.step[0], 0, 0, setup.origin[0], 0, setup.step[1], 0, setup.origin[1],
                                0, 0, setup.step[2], setup.origin[2], 0, 0, 0, 1};
  std::copy(toHalfway, toHalfway + 16, m_IndexToHalfway);
  // The scanlines, each cut to the points within the margin of both image
  // boxes under the start matrices.
  double margin[2] = {0, 0};
  // Clipping needs both start matrices. With either missing, margins and grids stay unset and
  // every scanline keeps all count[0] points.
  for (int s = 0; s < 2 && setup.start[0] && setup.start[1]; ++s) {
    const float* spacing = setup.image[s]->m_ImageInfo.m_fSpacing;
    // The margin is converted to voxels using the finest spacing, e.g. 2 with spacing 0.5 gives 4
    // voxels.
    margin[s] = setup.margin / std::min({spacing[0], spacing[1], spacing[2]});
    ComposeGrid(m_Side[s], setup.start[s], m_IndexToHalfway);
  }
  struct Line
  {
    int i0, j, k, count;
  };
  std::vector<Line> lines;
  long long total = 0;
  // max makes a negative count give no lines.
  for (int k = 0; k < std::max(count[2], 0); ++k)
    for (int j = 0; j < std::max(count[1], 0); ++j) {
      double first = 0, last = count[0] - 1;
      for (int s = 0; s < 2 && setup.start[0] && setup.start[1]; ++s)
        ClipLine(m_Side[s], margin[s], j, k, first, last);
      if (last < first)
        continue;
      // first and last are whole numbers after ceil and floor, so the cast is exact and length =
      // last - first + 1.
      const int i0 = static_cast<int>(first), length = static_cast<int>(last) - i0 + 1;
      lines.push_back({i0, j, k, length});
      total += length;
    }
  if (total <= 0) {
    PrintError("the symmetric fast engine has no sample in the halfway space\n");
    return false;
  }

  // Runs: the scanlines cut at the block boundaries of near-equal blocks,
  // an even number of them unless one holds every sample (two threads then
  // get equal shares); the count depends on the grid alone.
  const long long shares =
      total <= kSamplesPerBlock ? 1 : 2 * ((total + 2 * kSamplesPerBlock - 1) / (2 * kSamplesPerBlock));
  // shares rounds total / kSamplesPerBlock up to an even count, e.g. total = 2.5 kSamplesPerBlock
  // gives 4 blocks. Block b ends at sample total (b + 1) / shares, so block sizes differ by at
  // most one.
  long long blockEnd = total / shares, first = 0;
  int block = 0;
  m_BlockRuns.push_back(0);
  for (const Line& line : lines) {
    int i0 = line.i0;
    long long left = line.count;
    while (left > 0) {
      // A run never crosses a block end: on reaching one, the next block opens and records the
      // index of its first run.
      if (first == blockEnd) {
        ++block;
        blockEnd = total * (block + 1) / shares;
        m_BlockRuns.push_back(static_cast<int>(m_Runs.size()));
      }
      const int room = static_cast<int>(std::min(left, blockEnd - first));
      // first is the run's global sample index, the slot its samples use in the per-sample arrays.
      m_Runs.push_back({i0, line.j, line.k, room, first});
      first += room;
      i0 += room;
      left -= room;
    }
  }
  // Closing sentinel: block b owns runs [m_BlockRuns[b], m_BlockRuns[b + 1]).
  m_BlockRuns.push_back(static_cast<int>(m_Runs.size()));
  m_Samples = total;
  const size_t samples = static_cast<size_t>(total);
  for (Side& s : m_Side) {
    // -1 marks every sample as rejected until a Value pass reads it.
    s.bin.assign(samples, -1);
    s.fraction.assign(samples, 0.0f);
    for (auto& g : s.gradient)
      g.assign(samples, 0.0f);
  }
  const size_t cells = static_cast<size_t>(m_iTableSide) * static_cast<size_t>(m_iTableSide);
  const size_t blocks = m_BlockRuns.size() - 1;
  // One float table per block, so blocks fill their own tables without sharing writes.
  m_BlockTables.assign(cells * blocks, 0.0f);
  m_BlockCounts.assign(blocks, 0);
  m_BlockSums.assign(24 * blocks, 0.0);
  m_Table.assign(cells, 0.0);
  m_LogTable.assign(cells, 0.0);
  m_Rows.assign(static_cast<size_t>(m_iTableSide), 0.0);
  m_Columns.assign(static_cast<size_t>(m_iTableSide), 0.0);
  for (auto& c : m_Coefficients)
    c.assign(cells, 0.0f);
  return true;
}

// Composes both sides' grids from the current matrices; each block then zeroes and fills its own
// table. The block tables are added into the double table in block order, so the sum does not
// depend on which thread ran which block. Returns (H0 + H1) / Hj, or 0 when the entropies are
// unusable.
double mevFastSymmetricNMI::Value(const double toTarget[12], const double toSource[12], long long* inside)
{
  m_bLastValid = false;
  ComposeGrid(m_Side[0], toTarget, m_IndexToHalfway);
  ComposeGrid(m_Side[1], toSource, m_IndexToHalfway);
  const int n = m_iTableSide, lastBin = m_iBins - 1;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  const int blocks = static_cast<int>(m_BlockRuns.size()) - 1;
  const bool vector = m_bVector;
  m_Runner.Run(blocks, [&](int b) {
    float* table = m_BlockTables.data() + cells * static_cast<size_t>(b);
    std::fill(table, table + cells, 0.0f);
    const int begin = m_BlockRuns[static_cast<size_t>(b)], end = m_BlockRuns[static_cast<size_t>(b) + 1];
    const long long accepted =
        vector ? SymmetricNMIValueAVX2(m_Side[0], m_Side[1], m_Runs.data(), begin, end, n, lastBin, table)
               : SymmetricNMIValueScalar(m_Side[0], m_Side[1], m_Runs.data(), begin, end, n, lastBin, table);
    m_BlockCounts[static_cast<size_t>(b)] = accepted;
  });
  std::fill(m_Table.begin(), m_Table.end(), 0.0);
  long long count = 0;
  for (int b = 0; b < blocks; ++b) {
    const float* table = m_BlockTables.data() + cells * static_cast<size_t>(b);
    for (size_t c = 0; c < cells; ++c)
      m_Table[c] += table[c];
    count += m_BlockCounts[static_cast<size_t>(b)];
  }
  m_LastCount = count;
  if (inside)
    *inside = count;
  double h0, h1;
  m_bLastValid = Entropies(count, h0, h1, m_LastJoint);
  m_LastValue = m_bLastValid ? (h0 + h1) / m_LastJoint : 0.0;
  return m_LastValue;
}

// Computes row, column and joint entropies from the unnormalized table with total N, as H = log N
// - sum h log h / N; e.g. two cells of 2 with N = 4 give log 4 - log 2. Fills m_Rows, m_Columns
// and m_LogTable, which GradientOfLastValue reads. Returns false when there are no samples or the
// joint entropy is zero, the divisor of the measure.
bool mevFastSymmetricNMI::Entropies(long long inside, double& h0, double& h1, double& hj)
{
  if (inside <= 0)
    return false;
  const int n = m_iTableSide;
  const double total = static_cast<double>(inside), logTotal = std::log(total);
  double rowSum = 0.0, columnSum = 0.0, jointSum = 0.0;
  std::fill(m_Rows.begin(), m_Rows.end(), 0.0);
  std::fill(m_Columns.begin(), m_Columns.end(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const size_t cell = static_cast<size_t>(i * n + j);
      const double h = m_Table[cell];
      m_Rows[static_cast<size_t>(i)] += h;
      m_Columns[static_cast<size_t>(j)] += h;
      // Empty cells get log 0 = 0 here, so they add nothing to any h log h sum.
      m_LogTable[cell] = h > 0.0 ? std::log(h) : 0.0;
    }
  // The joint sum in an order the transposed table repeats: each cell with
  // its mirror cell, so a swap of the images changes no rounding.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      const size_t a = static_cast<size_t>(i * n + j), b = static_cast<size_t>(j * n + i);
      const double pa = m_Table[a] * m_LogTable[a];
      jointSum += i == j ? pa : pa + m_Table[b] * m_LogTable[b];
    }
  // Rows and columns walk the same index, so swapping the images swaps rowSum and columnSum
  // exactly.
  for (int i = 0; i < n; ++i) {
    const double row = m_Rows[static_cast<size_t>(i)], column = m_Columns[static_cast<size_t>(i)];
    if (row > 0.0)
      rowSum += row * std::log(row);
    if (column > 0.0)
      columnSum += column * std::log(column);
  }
  h0 = logTotal - rowSum / total;
  h1 = logTotal - columnSum / total;
  hj = logTotal - jointSum / total;
  return hj != 0.0;
}

// Needs the table, marginals and per-sample data of the last successful Value; otherwise both
// outputs stay zero.
void mevFastSymmetricNMI::GradientOfLastValue(double byTarget[12], double bySource[12])
{
  std::fill(byTarget, byTarget + 12, 0.0);
  std::fill(bySource, bySource + 12, 0.0);
  if (!m_bLastValid)
    return;
  // d NMI / d h_ij = (NMI log h_ij - log r_i - log c_j) / (N Hj) up to
  // constants. Moving a source value keeps every row sum, moving a target
  // value every column sum, so each side's table leaves out the other's
  // marginal term (it sums to zero against the derivative weights).
  const int n = m_iTableSide;
  const double nmi = m_LastValue;
  // Multiplying by each side's scale turns a derivative by bin coordinate into one by image value,
  // since the bin coordinate is (value - minimum) * scale.
  const double base = 1.0 / (static_cast<double>(m_LastCount) * m_LastJoint);
  for (int i = 0; i < n; ++i) {
    const double r = m_Rows[static_cast<size_t>(i)];
    const double logRow = r > 0.0 ? std::log(r) : 0.0;
    for (int j = 0; j < n; ++j) {
      const double c = m_Columns[static_cast<size_t>(j)];
      const double logColumn = c > 0.0 ? std::log(c) : 0.0;
      const size_t cell = static_cast<size_t>(i * n + j);
      const double joint = m_Table[cell] > 0.0 ? nmi * m_LogTable[cell] : 0.0;
      m_Coefficients[0][cell] = static_cast<float>((joint - logRow) * base * m_Side[0].scale);
      m_Coefficients[1][cell] = static_cast<float>((joint - logColumn) * base * m_Side[1].scale);
    }
  }
  const int blocks = static_cast<int>(m_BlockRuns.size()) - 1;
  const bool vector = m_bVector;
  m_Runner.Run(blocks, [&](int b) {
    double* sums = m_BlockSums.data() + 24 * static_cast<size_t>(b);
    std::fill(sums, sums + 24, 0.0);
    const int begin = m_BlockRuns[static_cast<size_t>(b)], end = m_BlockRuns[static_cast<size_t>(b) + 1];
    const float* c0 = m_Coefficients[0].data();
    const float* c1 = m_Coefficients[1].data();
    if (vector)
      SymmetricNMIGradientAVX2(m_Side[0], m_Side[1], m_Runs.data(), begin, end, n, c0, c1, sums);
    else
      SymmetricNMIGradientScalar(m_Side[0], m_Side[1], m_Runs.data(), begin, end, n, c0, c1, sums);
  });
  // Block sums are added in block order, as the tables are in Value, so the result does not depend
  // on thread scheduling.
  double grid[24] = {};
  for (int b = 0; b < blocks; ++b)
    for (int p = 0; p < 24; ++p)
      grid[p] += m_BlockSums[24 * static_cast<size_t>(b) + static_cast<size_t>(p)];
  // Grid = A W P with A the image world -> grid, W the halfway -> image
  // world and P the index -> halfway matrices: d/dW_ab = sum_rc A_ra dGrid_rc P_bc.
  double* out[2] = {byTarget, bySource};
  for (int s = 0; s < 2; ++s) {
    const double* A = m_Side[s].worldToGrid;
    const double* P = m_IndexToHalfway;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 4; ++b) {
        double sum = 0.0;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 4; ++c)
            sum += A[4 * r + a] * grid[12 * s + 4 * r + c] * P[4 * b + c];
        out[s][4 * a + b] = sum;
      }
  }
}
