/*
 * Implements the log-domain helpers. Multiply, Invert and Exponential pass straight to mevHalfway.
 * Logarithm takes square roots until the linear part is near the identity, sums the series of
 * log(I + X), then scales the result back up by 2^roots. MeanLogarithm averages those generators,
 * and CentreOf repeatedly right-multiplies a centre by exp(-mean) until the mean generator of the
 * moved matrices vanishes.
 */
#include "registration/mevLogDomainMean.h"

#include <algorithm>
#include <cmath>

#include "optimizer/mevSymmetricAffineObjective.h"

namespace mevLogDomain {

namespace {

constexpr mevMatrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The largest absolute difference over the 3x3 linear block only, so translation never decides how
// many roots Logarithm takes.
double LinearDistanceFromIdentity(const mevMatrix4& m)
{
  double largest = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      largest = std::max(largest, std::fabs(m[4 * r + c] - kIdentity[4 * r + c]));
  return largest;
}

// The size of a generator: its largest linear entry, and its translation
// over 100 mm (a rotation of 0.01 radian moves points at 100 mm by 1 mm).
double GeneratorSize(const mevMatrix4& g)
{
  double largest = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      largest = std::max(largest, std::fabs(g[4 * r + c]));
    // A 0.5 mm translation counts as 0.005, the same as a linear entry of 0.005.
    largest = std::max(largest, std::fabs(g[4 * r + 3]) / 100.0);
  }
  return largest;
}

}  // namespace

mevMatrix4 Multiply(const mevMatrix4& a, const mevMatrix4& b)
{
  mevMatrix4 out;
  mevHalfway::Multiply(a.data(), b.data(), out.data());
  return out;
}

bool Invert(const mevMatrix4& m, mevMatrix4& inverse)
{
  return mevHalfway::Invert(m.data(), inverse.data());
}

mevMatrix4 Exponential(const mevMatrix4& generator)
{
  mevMatrix4 out;
  mevHalfway::Exponential(generator.data(), 4, out.data());
  return out;
}

bool Logarithm(const mevMatrix4& m, mevMatrix4& log)
{
  mevMatrix4 root = m;
  int roots = 0;
  // Each root roughly halves the generator: a linear entry 0.3 off the identity goes to about
  // 0.15, then 0.075, then 0.037, so three roots.
  while (LinearDistanceFromIdentity(root) > 0.05) {
    if (roots == 40 || !mevHalfway::SquareRoot(root.data(), root.data()))
      return false;
    ++roots;
  }
  // log(I + X) = X - X^2/2 + X^3/3 - ...; the linear part of X is below
  // 0.15 in norm, so 30 terms leave nothing in double.
  mevMatrix4 x = root;
  // Forms X = root - I; clearing x[15] keeps the bottom row of every power zero, so only the top
  // 12 entries are summed.
  for (int k = 0; k < 4; ++k)
    x[5 * k] -= 1.0;
  x[15] = 0.0;
  mevMatrix4 power = x, sum = x;
  for (int order = 2; order <= 30; ++order) {
    power = Multiply(power, x);
    const double sign = order % 2 == 0 ? -1.0 : 1.0;
    for (int k = 0; k < 12; ++k)
      sum[k] += sign * power[k] / order;
  }
  // log(M) = 2^roots log(root); for example, three roots multiply the sum by 8.
  const double scale = std::ldexp(1.0, roots);
  for (int k = 0; k < 12; ++k)
    log[k] = sum[k] * scale;
  log[12] = log[13] = log[14] = log[15] = 0.0;
  return true;
}

bool MeanLogarithm(const std::vector<mevMatrix4>& matrices, mevMatrix4& mean)
{
  mean.fill(0.0);
  for (const mevMatrix4& m : matrices) {
    mevMatrix4 log;
    if (!Logarithm(m, log))
      return false;
    for (int k = 0; k < 12; ++k)
      mean[k] += log[k];
  }
  // An empty list divides by 1 and leaves a zero generator.
  for (double& v : mean)
    v /= static_cast<double>(std::max<size_t>(1, matrices.size()));
  return true;
}

bool CentreOf(const std::vector<mevMatrix4>& matrices, mevMatrix4& centre)
{
  centre = kIdentity;
  for (int round = 0; round < 50; ++round) {
    std::vector<mevMatrix4> moved;
    moved.reserve(matrices.size());
    for (const mevMatrix4& m : matrices)
      moved.push_back(Multiply(m, centre));
    mevMatrix4 mean;
    if (!MeanLogarithm(moved, mean))
      return false;
    if (GeneratorSize(mean) < 1e-12)
      return true;
    for (int k = 0; k < 12; ++k)
      mean[k] = -mean[k];
    // Applying the negated mean on the right moves the next round's mean toward zero.
    centre = Multiply(centre, Exponential(mean));
  }
  return false;
}

}  // namespace mevLogDomain
