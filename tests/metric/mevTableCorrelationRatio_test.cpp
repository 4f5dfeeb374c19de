/*
 * Checks TableCorrelationRatio on an n×n joint table. Its value is the mean of the two directional
 * correlation ratios: 1 for a one-to-one table, 0 for independent rows or an all-zero table. With
 * a third argument, the function also writes the derivative with respect to each cell, which is
 * compared with central differences.
 */
#include "metric/mevTableCorrelationRatio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(TableCorrelationRatio, OneForAOneToOneTableAndZeroForIndependentRows)
{
  const int n = 6;
  std::vector<double> diagonal(n * n, 0.0), independent(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    // Each row fills one column of the anti-diagonal, a one-to-one map with weights 1 to 6. The
    // independent table is a product of row and column factors, so all rows share one column
    // profile.
    diagonal[static_cast<size_t>(i * n + (n - 1 - i))] = 1.0 + i;
    for (int j = 0; j < n; ++j)
      independent[static_cast<size_t>(i * n + j)] = (1.0 + i) * (2.0 + (j % 3));
  }
  EXPECT_NEAR(TableCorrelationRatio(diagonal.data(), n), 1.0, 1e-12);
  EXPECT_NEAR(TableCorrelationRatio(independent.data(), n), 0.0, 1e-12);
  const std::vector<double> empty(n * n, 0.0);
  EXPECT_EQ(TableCorrelationRatio(empty.data(), n), 0.0);
}

TEST(TableCorrelationRatio, HalfWhenOnlyOneDirectionPredicts)
{
  // Rows 0 and 1 both hold column 0: the row predicts the column exactly
  // (ref given test is 1), the column leaves the row open.
  const int n = 3;
  std::vector<double> table(n * n, 0.0);
  table[0 * n + 0] = 1.0;
  table[1 * n + 0] = 1.0;
  table[2 * n + 2] = 2.0;
  const double value = TableCorrelationRatio(table.data(), n);
  // Test given ref: variance of rows within column 0 is 1/4 over 2 of 4
  // counts, total variance 11/16: 1 - (2 * 1/4) / (4 * 11/16) = 9/11.
  EXPECT_NEAR(value, 0.5 * (1.0 + 9.0 / 11.0), 1e-12);
}

TEST(TableCorrelationRatio, DerivativeFollowsCentralDifferences)
{
  const int n = 7;
  std::vector<double> table(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      table[static_cast<size_t>(i * n + j)] = 1.0 + std::fabs(std::sin(1.3 * i + 0.7 * j * j)) * (i == j ? 9.0 : 2.0);
  std::vector<double> derivative(n * n);
  TableCorrelationRatio(table.data(), n, derivative.data());
  // With h = 1e-5, the central difference's error scales as h², about 1e-10, well inside the 1e-7
  // tolerance.
  const double h = 1e-5;
  for (int c = 0; c < n * n; ++c) {
    std::vector<double> plus = table, minus = table;
    plus[static_cast<size_t>(c)] += h;
    minus[static_cast<size_t>(c)] -= h;
    const double difference =
        (TableCorrelationRatio(plus.data(), n) - TableCorrelationRatio(minus.data(), n)) / (2.0 * h);
    EXPECT_NEAR(derivative[static_cast<size_t>(c)], difference, 1e-7) << "cell " << c;
  }
}

}  // namespace
