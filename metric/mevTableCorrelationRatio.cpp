/*
 * Computes the two-way correlation ratio of an n x n joint table and, on request, its derivative
 * by every cell. OneWay takes one axis as the predicted coordinate and the other as the groups.
 * The public functions average the two directions; each direction adds its derivative with weight
 * 0.5 into one buffer, which is zeroed first.
 */
#include "metric/mevTableCorrelationRatio.h"

#include <cstddef>
#include <vector>

namespace {

// One direction: Y the coordinate along `along` (stride 1 for columns),
// groups over the other axis. Sums a cell's derivative into `derivative`
// (weight `weight`) when one is given.
double OneWay(const double* table, int n, bool yIsColumn, double weight, double* derivative)
{
  // Maps (group, y) to a row-major index: with yIsColumn the group is the row, otherwise the
  // column.
  auto cell = [&](int group, int y) { return yIsColumn ? group * n + y : y * n + group; };
  std::vector<double> count(static_cast<std::size_t>(n), 0.0), first(static_cast<std::size_t>(n), 0.0);
  double total = 0.0, sum = 0.0, squares = 0.0;
  for (int g = 0; g < n; ++g)
    for (int y = 0; y < n; ++y) {
      const double h = table[cell(g, y)];
      count[static_cast<std::size_t>(g)] += h;
      first[static_cast<std::size_t>(g)] += h * y;
      squares += h * y * static_cast<double>(y);
    }
  for (int g = 0; g < n; ++g) {
    total += count[static_cast<std::size_t>(g)];
    sum += first[static_cast<std::size_t>(g)];
  }
  if (total <= 0.0)
    return 0.0;
  // spread is the sum of squares of y about its mean, and within subtracts each group's squared
  // first moment over its count. Example: one weight at y = 0 in group 0 and one at y = 2 in group
  // 1 give spread 4 - 4/2 = 2 and within 4 - 0 - 4 = 0, so this direction scores 1.
  const double spread = squares - sum * sum / total;
  // Nearly constant y (spread at most 1e-12 of the total weight), or a NaN, scores 0 for this
  // direction.
  if (!(spread > 1e-12 * total))
    return 0.0;
  double within = squares;
  for (int g = 0; g < n; ++g)
    if (count[static_cast<std::size_t>(g)] > 0.0)
      within -= first[static_cast<std::size_t>(g)] * first[static_cast<std::size_t>(g)] / count[static_cast<std::size_t>(g)];
  const double ratio = within / spread;
  if (derivative) {
    const double mean = sum / total;
    for (int g = 0; g < n; ++g) {
      const double c = count[static_cast<std::size_t>(g)];
      const double groupMean = c > 0.0 ? first[static_cast<std::size_t>(g)] / c : 0.0;
      for (int y = 0; y < n; ++y) {
        const double dy = y - groupMean, dm = y - mean;
        // Quotient rule on 1 - within/spread: a cell's weight changes within by (y - groupMean)²
        // and spread by (y - mean)².
        derivative[cell(g, y)] -= weight * (dy * dy - ratio * dm * dm) / spread;
      }
    }
  }
  return 1.0 - ratio;
}

}  // namespace

double TableCorrelationRatio(const double* table, int n)
{
  return 0.5 * (OneWay(table, n, true, 0.0, nullptr) + OneWay(table, n, false, 0.0, nullptr));
}

double TableCorrelationRatio(const double* table, int n, double* derivative)
{
  // Zeroed because both directions add into it.
  for (int c = 0; c < n * n; ++c)
    derivative[c] = 0.0;
  return 0.5 * (OneWay(table, n, true, 0.5, derivative) + OneWay(table, n, false, 0.5, derivative));
}
