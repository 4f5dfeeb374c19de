#include "metric/mevBoundaryPoints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// The map's real values (slope and intercept applied) over its maximum.
std::vector<float> Normalised(const mevImageDataT<short>& map)
{
  const size_t count = static_cast<size_t>(map.m_iVolumeSize);
  std::vector<float> values(count);
  const double slope = map.m_ImageInfo.m_fSlope, intercept = map.m_ImageInfo.m_fIntercept;
  double top = 0.0;
  for (size_t i = 0; i < count; ++i) {
    values[i] = static_cast<float>(slope * map.m_pImageData[i] + intercept);
    top = std::max(top, static_cast<double>(values[i]));
  }
  if (top <= 0.0)
    return {};
  for (float& v : values)
    v = static_cast<float>(v / top);
  return values;
}

// One pass of the [1 4 6 4 1] / 16 filter along an axis, the edges
// repeated: each row along x is the weighted sum of five rows (or, along
// x, of five shifted voxels), so the inner loops run over contiguous
// memory.
void Binomial(std::vector<float>& values, const int size[3], int axis)
{
  const int stride[3] = {1, size[0], size[0] * size[1]};
  const float weight[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};
  std::vector<float> out(values.size());
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y) {
      const size_t row = static_cast<size_t>(y) * stride[1] + static_cast<size_t>(z) * stride[2];
      float* target = out.data() + row;
      if (axis == 0) {
        const float* source = values.data() + row;
        for (int x = 0; x < size[0]; ++x) {
          float sum = 0.0f;
          for (int k = -2; k <= 2; ++k)
            sum += weight[k + 2] * source[std::min(std::max(x + k, 0), size[0] - 1)];
          target[x] = sum;
        }
        continue;
      }
      const int c = axis == 1 ? y : z;
      const float* rows[5];
      for (int k = -2; k <= 2; ++k) {
        const int n = std::min(std::max(c + k, 0), size[axis] - 1);
        rows[k + 2] = values.data() + row + static_cast<ptrdiff_t>(n - c) * stride[axis];
      }
      for (int x = 0; x < size[0]; ++x)
        target[x] = weight[0] * rows[0][x] + weight[1] * rows[1][x] + weight[2] * rows[2][x] + weight[3] * rows[3][x]
                    + weight[4] * rows[4][x];
    }
  values.swap(out);
}

}  // namespace

std::vector<mevBoundaryPoint> WhiteMatterBoundary(const mevImageDataT<short>& map)
{
  std::vector<mevBoundaryPoint> points;
  if (map.IsEmpty() || map.GetDimension() != 3)
    return points;
  const std::vector<float> whole = Normalised(map);
  if (whole.empty())
    return points;
  const float level = 0.5f;
  // The work stays in the box of the voxels at or above the level, widened
  // by four voxels: the smoothed values the normals read (a voxel beside a
  // crossing) depend on voxels two further, so the points are those of the
  // whole map, for a fraction of the voxels.
  const int* full = map.m_ImageInfo.m_iSize;
  int from[3] = {full[0], full[1], full[2]}, to[3] = {-1, -1, -1};
  for (int z = 0; z < full[2]; ++z)
    for (int y = 0; y < full[1]; ++y) {
      const float* row = whole.data() + (static_cast<size_t>(z) * full[1] + y) * full[0];
      for (int x = 0; x < full[0]; ++x)
        if (row[x] >= level) {
          const int c[3] = {x, y, z};
          for (int a = 0; a < 3; ++a) {
            from[a] = std::min(from[a], c[a]);
            to[a] = std::max(to[a], c[a]);
          }
        }
    }
  if (to[0] < 0)
    return points;
  int size[3];
  for (int a = 0; a < 3; ++a) {
    from[a] = std::max(from[a] - 4, 0);
    to[a] = std::min(to[a] + 4, full[a] - 1);
    size[a] = to[a] - from[a] + 1;
  }
  std::vector<float> values(static_cast<size_t>(size[0]) * size[1] * size[2]);
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y) {
      const float* row = whole.data() + (static_cast<size_t>(z + from[2]) * full[1] + y + from[1]) * full[0] + from[0];
      std::copy(row, row + size[0], values.data() + (static_cast<size_t>(z) * size[1] + y) * size[0]);
    }
  std::vector<unsigned char> above(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    above[i] = values[i] >= level ? 1 : 0;
  std::vector<float> smooth = values;
  for (int a = 0; a < 3; ++a)
    Binomial(smooth, size, a);
  const int stride[3] = {1, size[0], size[0] * size[1]};
  auto index = [&](int x, int y, int z) { return static_cast<size_t>(x + y * stride[1] + z * stride[2]); };
  // The smoothed map's gradient (voxel units) at a voxel, central
  // differences inside, one-sided at the edges.
  auto gradient = [&](int x, int y, int z, double g[3]) {
    const int c[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
      const int lo = std::max(c[a] - 1, 0), hi = std::min(c[a] + 1, size[a] - 1);
      if (hi == lo) {
        g[a] = 0.0;
        continue;
      }
      int p[3] = {x, y, z}, q[3] = {x, y, z};
      p[a] = hi;
      q[a] = lo;
      g[a] = (smooth[index(p[0], p[1], p[2])] - smooth[index(q[0], q[1], q[2])]) / static_cast<double>(hi - lo);
    }
  };
  // World normals take the inverse transpose of the voxel -> world matrix.
  const auto& w2i = map.m_ImageInfo.m_fWorldToImageMatrix;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        const size_t at = index(x, y, z);
        for (int a = 0; a < 3; ++a) {
          int n[3] = {x, y, z};
          if (++n[a] >= size[a] || above[at] == above[at + static_cast<size_t>(stride[a])])
            continue;
          const float here = values[at], there = values[at + static_cast<size_t>(stride[a])];
          const double t = (level - here) / static_cast<double>(there - here);
          double g0[3], g1[3], g[3];
          gradient(x, y, z, g0);
          gradient(n[0], n[1], n[2], g1);
          for (int k = 0; k < 3; ++k)
            g[k] = g0[k] * (1.0 - t) + g1[k] * t;
          double world[3], length = 0.0;
          for (int k = 0; k < 3; ++k) {
            world[k] = -(w2i[0][k] * g[0] + w2i[1][k] * g[1] + w2i[2][k] * g[2]);
            length += world[k] * world[k];
          }
          length = std::sqrt(length);
          if (!(length > 1e-9))
            continue;
          float voxel[4] = {static_cast<float>(x + from[0]), static_cast<float>(y + from[1]),
                            static_cast<float>(z + from[2]), 0.0f};
          voxel[a] += static_cast<float>(t);
          map.m_ImageInfo.ImageToWorld(voxel);
          mevBoundaryPoint point;
          for (int k = 0; k < 3; ++k) {
            point.position[k] = voxel[k];
            point.normal[k] = world[k] / length;
          }
          points.push_back(point);
        }
      }
  return points;
}

std::vector<mevBoundaryPoint> ThinBoundary(const std::vector<mevBoundaryPoint>& points, size_t count)
{
  if (points.size() <= count)
    return points;
  std::vector<mevBoundaryPoint> kept;
  kept.reserve(count);
  for (size_t k = 0; k < count; ++k)
    kept.push_back(points[static_cast<size_t>(static_cast<unsigned long long>(k) * points.size() / count)]);
  return kept;
}
