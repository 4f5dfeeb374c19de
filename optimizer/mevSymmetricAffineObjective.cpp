/*
 * Holds the 4x4 affine helpers of the halfway scheme and the objective built on them. Evaluate
 * calls HalfwayMatrices, which exponentiates -L/2 and L/2 of the generator summed from Unit
 * matrices, then the metric's Value. A gradient request reads the metric's derivatives by matrix
 * entries and chains them through the Frechet derivative of exp. The value is cached with its x,
 * so a gradient asked at the point last valued reuses that pass.
 */
#include "optimizer/mevSymmetricAffineObjective.h"
#include "transform/mevTransformKind.h"

#include <algorithm>
#include <cmath>

namespace mevHalfway {

void Multiply(const double a[16], const double b[16], double out[16])
{
  // A local result lets out alias a or b.
  double r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
        s += a[4 * i + k] * b[4 * k + j];
      r[4 * i + j] = s;
    }
  std::copy(r, r + 16, out);
}

bool Invert(const double m[16], double out[16])
{
  const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  // Cofactors of the upper 3x3 block; only that block and the translation column are read, and the
  // bottom row is taken as 0 0 0 1.
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det))
    return false;
  const double inv[9] = {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
                         B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
                         C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
  double r[16] = {};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col)
      r[4 * row + col] = inv[3 * row + col];
    // The translation of the inverse is minus the inverted 3x3 times the translation column.
    r[4 * row + 3] = -(inv[3 * row] * m[3] + inv[3 * row + 1] * m[7] + inv[3 * row + 2] * m[11]);
  }
  r[15] = 1.0;
  std::copy(r, r + 16, out);
  return true;
}

bool SquareRoot(const double m[16], double root[16])
{
  // Denman-Beavers: Y -> (Y + Z^-1) / 2, Z -> (Z + Y^-1) / 2 from Y = M,
  // Z = I; Y tends to the principal root. Both stay affine.
  double y[16], z[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::copy(m, m + 16, y);
  // Largest entry of the top three rows, which scales both tolerances below.
  double size = 0.0;
  for (int k = 0; k < 12; ++k)
    size = std::max(size, std::fabs(m[k]));
  for (int iteration = 0; iteration < 100; ++iteration) {
    double yi[16], zi[16];
    if (!Invert(y, yi) || !Invert(z, zi))
      return false;
    double change = 0.0;
    for (int k = 0; k < 12; ++k) {
      const double next = 0.5 * (y[k] + zi[k]);
      change = std::max(change, std::fabs(next - y[k]));
      y[k] = next;
      z[k] = 0.5 * (z[k] + yi[k]);
    }
    if (change <= 1e-15 * (1.0 + size))
      break;
  }
  double square[16];
  Multiply(y, y, square);
  // The square must reproduce m, which also rejects a run that used all 100 iterations without
  // settling.
  for (int k = 0; k < 12; ++k)
    if (!std::isfinite(y[k]) || std::fabs(square[k] - m[k]) > 1e-9 * (1.0 + size))
      return false;
  std::copy(y, y + 16, root);
  return true;
}

void Exponential(const double* a, int n, double* out)
{
  constexpr int kMax = 8;
  double norm = 0.0;
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j)
      row += std::fabs(a[n * i + j]);
    norm = std::max(norm, row);
  }
  // Halves the row-sum norm until it is at most 0.25. Norm 3 takes 4 halvings and scale 1/16, and
  // the sum is then squared 4 times, since exp(A) = exp(A/16)^16.
  int squarings = 0;
  while (norm > 0.25 && squarings < 60) {
    norm *= 0.5;
    ++squarings;
  }
  const double scale = std::ldexp(1.0, -squarings);
  // The fixed arrays bound n by kMax.
  double x[kMax * kMax], term[kMax * kMax], next[kMax * kMax], sum[kMax * kMax];
  for (int k = 0; k < n * n; ++k) {
    x[k] = a[k] * scale;
    term[k] = (k / n == k % n) ? 1.0 : 0.0;
    sum[k] = term[k];
  }
  // Terms of the series fall by at least 4 each; 30 leave nothing in double.
  for (int order = 1; order <= 30; ++order) {
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int k = 0; k < n; ++k)
          s += term[n * i + k] * x[n * k + j];
        // Term k is term k-1 times X, divided by k.
        next[n * i + j] = s / order;
        largest = std::max(largest, std::fabs(next[n * i + j]));
      }
    for (int k = 0; k < n * n; ++k) {
      term[k] = next[k];
      sum[k] += term[k];
    }
    if (largest == 0.0 || largest < 1e-18)
      break;
  }
  for (int s = 0; s < squarings; ++s) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double v = 0.0;
        for (int k = 0; k < n; ++k)
          v += sum[n * i + k] * sum[n * k + j];
        next[n * i + j] = v;
      }
    std::copy(next, next + n * n, sum);
  }
  std::copy(sum, sum + n * n, out);
}

Grid GridOf(const double fromTarget[16], const double fromSource[16], const mevImageInfo& target,
            const mevImageInfo& source, const double step[3], bool cover)
{
  Grid grid;
  double low[2][3], high[2][3];
  double centres[2][3];
  const mevImageInfo* images[2] = {&target, &source};
  const double* maps[2] = {fromTarget, fromSource};
  for (int s = 0; s < 2; ++s) {
    const mevImageInfo& info = *images[s];
    double toHalfway[16], voxelToWorld[16];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        voxelToWorld[4 * r + c] = info.m_fImageToWorldMatrix[r][c];
    Multiply(maps[s], voxelToWorld, toHalfway);
    for (int a = 0; a < 3; ++a) {
      low[s][a] = 1e300;
      high[s][a] = -1e300;
    }
    // Bit a of the corner index picks 0 or the last voxel along axis a: corner 5 (binary 101) is
    // (last x, 0, last z).
    for (int corner = 0; corner < 9; ++corner) {
      // Eight corners, then the centre.
      double v[3];
      for (int a = 0; a < 3; ++a) {
        // An empty axis counts as one voxel at 0.
        const double last = std::max(info.m_iSize[a] - 1, 0);
        v[a] = corner == 8 ? 0.5 * last : ((corner >> a) & 1) * last;
      }
      double p[3];
      for (int r = 0; r < 3; ++r)
        p[r] = toHalfway[4 * r] * v[0] + toHalfway[4 * r + 1] * v[1] + toHalfway[4 * r + 2] * v[2] + toHalfway[4 * r + 3];
      for (int a = 0; a < 3; ++a) {
        if (corner == 8) {
          centres[s][a] = p[a];
          continue;
        }
        low[s][a] = std::min(low[s][a], p[a]);
        high[s][a] = std::max(high[s][a], p[a]);
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    grid.step[a] = step[a];
    grid.centre[a] = 0.5 * (centres[0][a] + centres[1][a]);
    double from = std::min(low[0][a], low[1][a]), to = std::max(high[0][a], high[1][a]);
    if (!cover) {
      // Samples count only inside both images: the overlap of the boxes,
      // widened by two steps for the movement of a level.
      const double lo = std::max(low[0][a], low[1][a]), hi = std::min(high[0][a], high[1][a]);
      const double margin = 2.0 * step[a];
      from = std::max(from, lo - margin);
      to = std::min(to, hi + margin);
    }
    // Returns an empty Grid (counts 0) when a step is not positive or when the range, even with
    // its margin, is empty.
    if (!(step[a] > 0.0) || !(to >= from))
      return Grid();
    // Example: from -3.2, to 7.9 and step 2 give first -2 and last 4, so the origin is -4 with 7
    // points up to 8.
    const double first = std::floor(from / step[a]), last = std::ceil(to / step[a]);
    grid.origin[a] = first * step[a];
    grid.count[a] = static_cast<int>(std::min(last - first + 1.0, 1e6));
  }
  return grid;
}

}  // namespace mevHalfway

mevSymmetricAffineObjective::mevSymmetricAffineObjective(mevFastSymmetricNMI& metric, const double toTarget[16],
                                                         const double toSource[16], const double centre[3],
                                                         double radius, int kind)
    : m_Metric(metric), m_Radius(radius)
{
  std::copy(toTarget, toTarget + 16, m_Start[0]);
  std::copy(toSource, toSource + 16, m_Start[1]);
  std::copy(centre, centre + 3, m_Centre);
  // Optimiser variable i is unit m_Active[i]. Translations 0-2 and rotations 3-5 are always
  // present; scalings 6-8 and skews 9-11 are added as the kind allows.
  for (int i = 0; i < 6; ++i)
    m_Active.push_back(i);
  if (KindMovesScaling(kind))
    for (int i = 6; i < 9; ++i)
      m_Active.push_back(i);
  if (KindMovesSkew(kind))
    for (int i = 9; i < 12; ++i)
      m_Active.push_back(i);
}

void mevSymmetricAffineObjective::Unit(int variable, double l[16]) const
{
  std::fill(l, l + 16, 0.0);
  double A[9] = {};
  if (variable < 3) {
    l[4 * variable + 3] = 1.0;
    return;
  }
  // Linear parts are scaled by 1/radius, so to first order a change of 1 moves a point at distance
  // radius from the centre by about 1, like a translation does.
  const double u = 1.0 / m_Radius;
  const int axis = variable % 3;  // x, y, z
  // For axis x, p is y and q is z, so the rotation puts u at (z, y) and -u at (y, z).
  const int p = (axis + 1) % 3, q = (axis + 2) % 3;
  if (variable < 6) {
    // Rotation about the axis: the (q, p) entry +u, (p, q) -u.
    A[3 * q + p] = u;
    A[3 * p + q] = -u;
  } else if (variable < 9) {
    // The diagonal entry of the axis: index 4*axis is row axis, column axis of the 3x3.
    A[4 * axis] = u;
  } else {
    // Skew uses the same pair of entries, both +u, giving a symmetric shear.
    A[3 * q + p] = u;
    A[3 * p + q] = u;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      l[4 * r + c] = A[3 * r + c];
    // A translation of -A c makes L c = 0, so the linear part acts about m_Centre and leaves it
    // fixed.
    l[4 * r + 3] = -(A[3 * r] * m_Centre[0] + A[3 * r + 1] * m_Centre[1] + A[3 * r + 2] * m_Centre[2]);
  }
}

void mevSymmetricAffineObjective::Generator(const std::vector<double>& x, double l[16]) const
{
  std::fill(l, l + 16, 0.0);
  for (size_t i = 0; i < m_Active.size(); ++i) {
    double unit[16];
    Unit(m_Active[i], unit);
    for (int k = 0; k < 12; ++k)
      l[k] += x[i] * unit[k];
  }
}

void mevSymmetricAffineObjective::HalfwayMatrices(const std::vector<double>& x, double toTarget[16],
                                                  double toSource[16]) const
{
  double l[16], half[2][16], e[16];
  Generator(x, l);
  for (int k = 0; k < 16; ++k) {
    // At x = 0 both exponentials are the identity, so the start matrices come back unchanged.
    half[1][k] = 0.5 * l[k];
    half[0][k] = -half[1][k];
  }
  double* out[2] = {toTarget, toSource};
  for (int side = 0; side < 2; ++side) {
    mevHalfway::Exponential(half[side], 4, e);
    mevHalfway::Multiply(m_Start[side], e, out[side]);
  }
}

void mevSymmetricAffineObjective::Transformation(const std::vector<double>& x, double m[16]) const
{
  double toTarget[16], toSource[16], fromTarget[16];
  HalfwayMatrices(x, toTarget, toSource);
  mevHalfway::Invert(toTarget, fromTarget);
  mevHalfway::Multiply(toSource, fromTarget, m);
}

double mevSymmetricAffineObjective::Evaluate(const std::vector<double>& x, std::vector<double>* gradient)
{
  // Recomputes unless a gradient is asked at the x last valued. GradientOfLastValue then relies on
  // the metric's last Value call having been at this x, as when the optimiser values a trial point
  // and then asks for its gradient.
  if (!gradient || x != m_LastX) {
    double toTarget[16], toSource[16];
    HalfwayMatrices(x, toTarget, toSource);
    // Negated because the optimiser minimises; the metric writes the inside count through the
    // pointer.
    m_LastValue = -m_Metric.Value(toTarget, toSource, &m_Inside);
    m_LastX = x;
  }
  if (!gradient)
    return m_LastValue;
  double by[2][12];
  m_Metric.GradientOfLastValue(by[0], by[1]);
  // d exp(X)[E] is the upper right block of exp([X E; 0 X]).
  double l[16];
  Generator(x, l);
  gradient->assign(x.size(), 0.0);
  for (size_t i = 0; i < x.size(); ++i) {
    double unit[16];
    Unit(m_Active[i], unit);
    double sums[2] = {0.0, 0.0};
    for (int side = 0; side < 2; ++side) {
      const double sign = side == 0 ? -0.5 : 0.5;
      double block[64] = {}, big[64];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          // The block is [sL sE; 0 sL] with s = -1/2 or 1/2. Its upper right block is the
          // derivative of exp(sL) along sE, which equals d exp(sL(x))/dx_i since L is linear in x.
          // This is why Exponential must accept n = 8.
          block[8 * r + c] = block[8 * (r + 4) + c + 4] = sign * l[4 * r + c];
          block[8 * r + c + 4] = sign * unit[4 * r + c];
        }
      mevHalfway::Exponential(block, 8, big);
      double derivative[16], moved[16];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          derivative[4 * r + c] = big[8 * r + c + 4];
      // dG/dx_i is G0 times that derivative, dotted with the metric's derivatives by the top
      // twelve entries of that side's matrix.
      mevHalfway::Multiply(m_Start[side], derivative, moved);
      for (int k = 0; k < 12; ++k)
        sums[side] += by[side][k] * moved[k];
    }
    // The two sides apart, then added: the swapped pair adds the same two.
    (*gradient)[i] = -(sums[0] + sums[1]);
  }
  return m_LastValue;
}
