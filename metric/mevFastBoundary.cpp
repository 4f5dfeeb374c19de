/*
 * Scores how well a moved image sits on a white-matter boundary, and gives the score's gradient
 * with respect to a 3x4 world matrix. Prepare keeps the source image pointer, its world-to-grid
 * matrix and its value slope and intercept, and stores two world samples per boundary point, one
 * inside and one outside along the normal. Value maps those samples through the source grid
 * composed with the matrix, and runs Block on each group of kPointsPerBlock points, each group
 * writing only its own slot. It then adds the slots into minus the mean tanh cost, and
 * GradientOfLastValue returns the gradient from that last call. Prepare must succeed before Value,
 * and the image must stay alive while Value is used.
 */
#include "metric/mevFastBoundary.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"

namespace {

// The trilinear value of a short image at grid position q and its
// derivative by q; false outside [0, size - 1] on an axis.
bool ReadWithGradient(const mevImageDataT<short>& image, const double q[3], double& value, double gradient[3])
{
  const int* size = image.m_ImageInfo.m_iSize;
  int c0[3];
  double f[3];
  for (int a = 0; a < 3; ++a) {
    // The negated test also rejects NaN coordinates.
    if (!(q[a] >= 0.0 && q[a] <= size[a] - 1))
      return false;
    // Clamping keeps c0 + 1 inside the grid: with size 10 and q = 9, c0 is 8 and f is 1, so the
    // read stays on the last cell.
    c0[a] = std::min(static_cast<int>(q[a]), size[a] - 2);
    f[a] = q[a] - c0[a];
  }
  const short* p = image.m_pImageData + c0[0] + c0[1] * size[0] + static_cast<long long>(c0[2]) * image.m_iSliceSize;
  const int dy = size[0], dz = image.m_iSliceSize;
  const double v000 = p[0], v100 = p[1], v010 = p[dy], v110 = p[dy + 1];
  const double v001 = p[dz], v101 = p[dz + 1], v011 = p[dz + dy], v111 = p[dz + dy + 1];
  const double gx = 1.0 - f[0], gy = 1.0 - f[1], gz = 1.0 - f[2];
  const double y00 = v000 * gx + v100 * f[0], y10 = v010 * gx + v110 * f[0];
  const double y01 = v001 * gx + v101 * f[0], y11 = v011 * gx + v111 * f[0];
  const double z0 = y00 * gy + y10 * f[1], z1 = y01 * gy + y11 * f[1];
  value = z0 * gz + z1 * f[2];
  const double dx00 = v100 - v000, dx10 = v110 - v010, dx01 = v101 - v001, dx11 = v111 - v011;
  // Since f = q - c0, derivatives by f are derivatives by q, taken from the same partial products
  // as the value.
  gradient[0] = (dx00 * gy + dx10 * f[1]) * gz + (dx01 * gy + dx11 * f[1]) * f[2];
  gradient[1] = (y10 - y00) * gz + (y11 - y01) * f[2];
  gradient[2] = z1 - z0;
  return true;
}

}  // namespace

bool mevFastBoundary::Prepare(const std::vector<mevBoundaryPoint>& points, const mevImageDataT<short>* ref,
                              const mevBoundarySettings& settings)
{
  // Both lists are cleared first, so a failed Prepare leaves nothing usable from an earlier call.
  m_Reads.clear();
  m_Blocks.clear();
  if (points.empty()) {
    PrintError("the boundary measure has no white-matter boundary point\n");
    return false;
  }
  // At least 2 voxels an axis are needed because the interpolation always reads the voxel at c0 +
  // 1.
  if (!ref || ref->IsEmpty() || ref->GetDimension() != 3 || ref->m_ImageInfo.m_iSize[0] < 2
      || ref->m_ImageInfo.m_iSize[1] < 2 || ref->m_ImageInfo.m_iSize[2] < 2) {
    PrintError("the boundary measure needs a 3-D source image of at least 2 voxels an axis\n");
    return false;
  }
  m_Settings = settings;
  m_pRef = ref;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m_RefWorldToGrid[4 * r + c] = ref->m_ImageInfo.m_fWorldToImageMatrix[r][c];
  m_Slope = ref->m_ImageInfo.m_fSlope;
  m_Intercept = ref->m_ImageInfo.m_fIntercept;
  // Six doubles per point: the inside sample's x y z, then the outside sample's.
  m_Reads.reserve(points.size() * 6);
  for (const mevBoundaryPoint& p : points) {
    for (int k = 0; k < 3; ++k)
      m_Reads.push_back(p.position[k] - settings.inside * p.normal[k]);
    for (int k = 0; k < 3; ++k)
      m_Reads.push_back(p.position[k] + settings.outside * p.normal[k]);
  }
  // Rounds up, so a last, partly filled block is kept.
  m_Blocks.resize((points.size() + kPointsPerBlock - 1) / kPointsPerBlock);
  m_LastValue = 0.0;
  std::fill(m_LastGradient, m_LastGradient + 12, 0.0);
  return true;
}

void mevFastBoundary::Block(int block, const double grid[12])
{
  BlockSums sums;
  const long long points = GetNumberOfPoints();
  const long long begin = static_cast<long long>(block) * kPointsPerBlock;
  // The last block stops at the point count.
  const long long end = std::min(points, begin + kPointsPerBlock);
  const mevBoundarySettings& s = m_Settings;
  for (long long p = begin; p < end; ++p) {
    const double* x = m_Reads.data() + 6 * p;
    double value[2], g[2][3], q[2][3];
    bool ok = true;
    for (int side = 0; side < 2 && ok; ++side) {
      const double* w = x + 3 * side;
      for (int r = 0; r < 3; ++r)
        q[side][r] = grid[4 * r] * w[0] + grid[4 * r + 1] * w[1] + grid[4 * r + 2] * w[2] + grid[4 * r + 3];
      ok = ReadWithGradient(*m_pRef, q[side], value[side], g[side]);
      value[side] = m_Slope * value[side] + m_Intercept;
    }
    const double in = value[0], out = value[1], total = in + out;
    // Points are skipped when a sample falls off the grid or when the two values do not add up to
    // more than zero; this also keeps the division below from dividing by zero.
    if (!ok || !(total > 0.0))
      continue;
    // A percent contrast: in = 100 and out = 60 give 200 * (-40) / 160 = -50.
    const double contrast = 200.0 * (out - in) / total;
    const double t = std::tanh(s.slope * (s.sign * contrast - s.offset));
    sums.cost += 1.0 - t;
    ++sums.count;
    // d cost / d contrast, then d contrast / d in and d out, each carried
    // through the real-value slope to the grid reads.
    const double dCost = -(1.0 - t * t) * s.slope * s.sign;
    // d contrast / d in = -400 out / total^2 and d contrast / d out = 400 in / total^2, each times
    // the slope that turns raw grid values into real values.
    const double scale = dCost * 200.0 / (total * total) * m_Slope;
    const double dValue[2] = {-2.0 * out * scale, 2.0 * in * scale};
    for (int side = 0; side < 2; ++side) {
      const double* w = x + 3 * side;
      for (int r = 0; r < 3; ++r) {
        const double d = dValue[side] * g[side][r];
        // q_r = sum_c grid[r][c] w_c + grid[r][3], so each grid entry's derivative is the world
        // coordinate, or 1 for the translation.
        sums.gradient[4 * r] += d * w[0];
        sums.gradient[4 * r + 1] += d * w[1];
        sums.gradient[4 * r + 2] += d * w[2];
        sums.gradient[4 * r + 3] += d;
      }
    }
  }
  // Each block writes only its own slot, so no two blocks touch the same sums.
  m_Blocks[static_cast<size_t>(block)] = sums;
}

double mevFastBoundary::Value(const double matrix[12], long long* inside)
{
  // Test world -> ref grid: the ref's world -> grid after the matrix.
  double grid[12];
  // The matrix is treated as 3x4 with an implied last row 0 0 0 1, so A's fourth column enters
  // only the translation.
  const double* A = m_RefWorldToGrid;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      grid[4 * r + c] = A[4 * r] * matrix[c] + A[4 * r + 1] * matrix[4 + c] + A[4 * r + 2] * matrix[8 + c]
                        + (c == 3 ? A[4 * r + 3] : 0.0);
  m_Runner.Run(static_cast<int>(m_Blocks.size()), [&](int b) { Block(b, grid); });
  double cost = 0.0, gridGradient[12] = {};
  long long count = 0;
  for (const BlockSums& b : m_Blocks) {
    cost += b.cost;
    count += b.count;
    for (int e = 0; e < 12; ++e)
      gridGradient[e] += b.gradient[e];
  }
  if (inside)
    *inside = count;
  std::fill(m_LastGradient, m_LastGradient + 12, 0.0);
  // With no usable point, the value and every gradient entry are zero.
  if (count == 0) {
    m_LastValue = 0.0;
    return 0.0;
  }
  // Minus the mean cost, so the value lies in [-2, 0] and a higher value means a better fit.
  m_LastValue = -cost / static_cast<double>(count);
  // Grid = A M: d/dM_ab = sum_r A_ra dGrid_rb; the measure is minus the
  // mean cost.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 4; ++b) {
      double sum = 0.0;
      for (int r = 0; r < 3; ++r)
        sum += A[4 * r + a] * gridGradient[4 * r + b];
      m_LastGradient[4 * a + b] = -sum / static_cast<double>(count);
    }
  return m_LastValue;
}

void mevFastBoundary::GradientOfLastValue(double gradient[12])
{
  // Returns the gradient of the most recent Value; it is all zero before any Value call and after
  // one that found no usable point.
  std::copy(m_LastGradient, m_LastGradient + 12, gradient);
}
