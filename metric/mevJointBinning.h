#ifndef RAZOZO_METRIC_MEVJOINTBINNING_H
#define RAZOZO_METRIC_MEVJOINTBINNING_H

// The binning behind every joint table: the width of a bin, one axis that
// clamps a value into its range and finds its bin and fraction, the cubic
// B-spline Parzen weights, the update of a table by one sample, and the
// entropies of a table. Measures differ in the precision of the position
// (double for the sampled tables, float for the matrix measure) and of the
// entropy sums (double, or float for the joint entropy); each keeps its own
// through the template arguments, so their values stay as they are.

#include <algorithm>
#include <cmath>

#include "image/mevInline.h"

// The width of one of `bins` bins over `range` gray levels, in the
// precision of the range (the joint entropy divides in float).
template <class Real>
inline float BinWidth(Real range, int bins)
{
  return static_cast<float>(range / static_cast<Real>(bins));
}

// One axis of a joint table: values clamped into [min, max - 1], positions
// in bins of `width` from min, bins 0 to bins - 1.
struct mevBinAxis
{
  double low, high, min;
  float width;
  int last;

  mevBinAxis(short minimum, short maximum, float binWidth, int bins)
      : low(minimum), high(maximum - 1), min(minimum), width(binWidth), last(bins - 1)
  {
  }

  // The position of a value in bins, clamped first.
  template <class Real>
  RAZOZO_ALWAYS_INLINE Real Position(double value) const
  {
    const Real v = static_cast<Real>(std::min(std::max(value, low), high));
    return (v - static_cast<Real>(min)) / static_cast<Real>(width);
  }
  // The bin of a position (a value at the top of the range can round onto
  // the bin count).
  RAZOZO_ALWAYS_INLINE int Bin(double position) const { return std::min(static_cast<int>(position), last); }
  // The bin of an unclamped value, the bin itself clamped (the joint entropy).
  RAZOZO_ALWAYS_INLINE int ClampedBin(float value) const
  {
    const int bin = static_cast<int>((value - static_cast<float>(min)) / width);
    return bin < 0 ? 0 : (bin > last ? last : bin);
  }
};

// The four cubic B-spline Parzen weights for k = -1..2 at fraction u
// (evaluated in double, stored as float); they sum to 1. The divisions by 6
// are multiplications by 1/6: the float results are the same and the
// per-sample cost is a third lower.
RAZOZO_ALWAYS_INLINE void ParzenWeights(double u, float w[4])
{
  constexpr double kSixth = 1.0 / 6.0;
  const double v = 1.0 - u, u2 = u * u, u3 = u2 * u;
  w[0] = static_cast<float>(v * v * v * kSixth);
  w[1] = static_cast<float>(u3 * 0.5 - u2 + 2.0 / 3.0);
  w[2] = static_cast<float>((3.0 * u2 - 3.0 * u3 + 3.0 * u + 1.0) * kSixth);
  w[3] = static_cast<float>(u3 * kSixth);
}

// Adds one sample of the given weight to a table of side n: one cell for
// the histogram, the 4 x 4 Parzen window (bin b + k at index b + k + 1)
// otherwise. Positions are computed in Real.
template <class Real>
inline void AddSampleToTable(const mevBinAxis& test, const mevBinAxis& ref, bool parzen, int n, double* pdf,
                             double& total, double testValue, double refValue, double weight)
{
  const Real xT = test.Position<Real>(testValue), xR = ref.Position<Real>(refValue);
  total += weight;
  const int bT = test.Bin(xT), bR = ref.Bin(xR);
  if (!parzen) {
    pdf[bT * n + bR] += weight;
    return;
  }
  float wT[4], wR[4];
  ParzenWeights(xT - static_cast<Real>(bT), wT);
  ParzenWeights(xR - static_cast<Real>(bR), wR);
  for (int k = 0; k < 4; ++k) {
    double* row = pdf + (bT + k) * n + bR;
    for (int l = 0; l < 4; ++l)
      row[l] += static_cast<double>(wT[k]) * static_cast<double>(wR[l]) * weight;
  }
}

// What a table visit may be told besides the entropies: every row and
// column sum and every entry, in order, each with its logarithm (0 for a
// value that is not positive), so that a visit never takes a logarithm
// again.
struct mevNoTableVisit
{
  template <class Sum>
  void Row(int, Sum, Sum) const {}
  template <class Sum>
  void Column(int, Sum, Sum) const {}
  template <class Sum>
  void Entry(int, Sum, Sum) const {}
};

// Entropies (natural logarithm) of a table with side n and total N, summed
// in Sum: rows (test), columns (ref), entries (joint).
template <class Sum, class T, class Visit = mevNoTableVisit>
void TableEntropies(const T* pdf, int n, Sum total, Sum& ht, Sum& hr, Sum& hj, const Visit& visit = Visit())
{
  const Sum logTotal = std::log(total);
  const auto logOf = [](Sum s) { return s > 0 ? std::log(s) : Sum(0); };
  // Sum of s log s over the n marginal sums; marginal i adds the entries
  // i * across + j * along for j = 0..n-1, in that order.
  const auto marginalSum = [&](int across, int along, auto report) {
    Sum sum = 0;
    for (int i = 0; i < n; ++i) {
      Sum s = 0;
      for (int j = 0; j < n; ++j)
        s += pdf[i * across + j * along];
      const Sum logS = logOf(s);
      report(i, s, logS);
      if (s > 0)
        sum += s * logS;
    }
    return sum;
  };
  const Sum rowSum = marginalSum(n, 1, [&](int i, Sum s, Sum logS) { visit.Row(i, s, logS); });
  const Sum columnSum = marginalSum(1, n, [&](int j, Sum s, Sum logS) { visit.Column(j, s, logS); });
  Sum jointSum = 0;
  for (int k = 0; k < n * n; ++k) {
    const Sum h = pdf[k];
    const Sum logH = logOf(h);
    visit.Entry(k, h, logH);
    if (h > 0)
      jointSum += h * logH;
  }
  ht = logTotal - rowSum / total;
  hr = logTotal - columnSum / total;
  hj = logTotal - jointSum / total;
}

#endif
