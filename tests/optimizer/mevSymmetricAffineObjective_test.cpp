/*
 * Checks the mevHalfway helpers on row-major 4×4 arrays, with translations at indices 3, 7 and 11.
 * The square root must square back to its input, and the exponential of a generator times that of
 * its negation must give the identity. A half turn and a mirror have no real root. Two smooth
 * volumes, one a nonlinear intensity remap of the other, then feed a prepared mevFastSymmetricNMI
 * metric. For each parameterisation kind, the analytic gradient of mevSymmetricAffineObjective
 * must match central differences.
 */
#include "optimizer/mevSymmetricAffineObjective.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Returns the largest absolute difference over all 16 entries, a max-norm compared against 1e-12.
double Distance(const double a[16], const double b[16])
{
  double largest = 0.0;
  for (int k = 0; k < 16; ++k)
    largest = std::fmax(largest, std::fabs(a[k] - b[k]));
  return largest;
}

TEST(HalfwayMatrices, SquareRootSquaresBackAndExponentialOfMinusIsTheInverse)
{
  struct Case
  {
    const char* name;
    double m[16];
  };
  const double c = std::cos(0.5), s = std::sin(0.5);
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"translation", {1, 0, 0, 12, 0, 1, 0, -7, 0, 0, 1, 3, 0, 0, 0, 1}},
      {"rotation of 29 degrees and shift", {c, -s, 0, 40, s, c, 0, -25, 0, 0, 1, 8, 0, 0, 0, 1}},
      {"affine", {1.1, 0.08, -0.05, 5, -0.04, 0.93, 0.12, -3, 0.06, -0.1, 1.05, 9, 0, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double root[16], square[16];
    // SquareRoot returns false when no real principal root exists. On success, root·root must
    // reproduce the input to 1e-12.
    ASSERT_TRUE(mevHalfway::SquareRoot(k.m, root));
    mevHalfway::Multiply(root, root, square);
    EXPECT_LT(Distance(square, k.m), 1e-12);
    // The generator of the same matrix through exp: exp(X) exp(-X) = I.
    double x[16], minus[16], e[16], f[16], product[16];
    for (int i = 0; i < 16; ++i) {
      // Subtracting 1 at indices divisible by 5 removes the diagonal of the top three rows. The
      // bottom row is zeroed, so x = 0.3·(m - I) keeps the affine form.
      x[i] = (i < 12 ? k.m[i] - (i % 5 == 0 ? 1.0 : 0.0) : 0.0) * 0.3;
      minus[i] = -x[i];
    }
    mevHalfway::Exponential(x, 4, e);
    mevHalfway::Exponential(minus, 4, f);
    mevHalfway::Multiply(e, f, product);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_LT(Distance(product, identity), 1e-12);
  }
  // A half turn has no real principal root; a reflection none at all.
  const double halfTurn[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double root[16];
  EXPECT_FALSE(mevHalfway::SquareRoot(halfTurn, root));
  EXPECT_FALSE(mevHalfway::SquareRoot(mirror, root));
}

// Smooth test volumes, the second a bent contrast of the first.
void Fill(mevImageDataT<short>& image, int n, bool bent)
{
  const int size[4] = {n, n, n, 1};
  const float spacing[4] = {2, 2, 2, 1};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double r2 = (x - 14.0) * (x - 14.0) + (y - 12.0) * (y - 12.0) * 1.3 + (z - 13.0) * (z - 13.0) * 0.8;
        // v lies between 100 and 1400 (300 plus 0 to 900, plus or minus 200). The bent remap 2400
        // - 0.6v - 1e-4·v² falls from 2339 to 1364 over that range, so both fit a short and their
        // relation is monotone but not linear.
        const double v = 300.0 + 900.0 * std::exp(-r2 / 40.0) + 200.0 * std::sin(x * 0.5) * std::cos(y * 0.4 + z * 0.3);
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(bent ? 2400.0 - 0.6 * v - 1e-4 * v * v : v));
      }
}

TEST(SymmetricAffineObjective, GradientMatchesCentralDifferencesForEveryKind)
{
  mevImageDataT<short> a, b;
  Fill(a, 28, false);
  Fill(b, 28, true);
  mevFastSymmetricNMI metric;
  mevSymmetricNMISetup setup;
  setup.image[0] = &a;
  setup.image[1] = &b;
  for (int k = 0; k < 2; ++k) {
    setup.low[k] = setup.image[k]->GetPixelMin();
    // The upper bound is one past the largest voxel value, so every voxel lies strictly below it.
    setup.high[k] = static_cast<short>(setup.image[k]->GetPixelMax() + 1);
  }
  setup.bins = 32;
  // Each axis samples 38 points from 6 in steps of 1.1, the last at 6 + 37·1.1 = 46.7.
  for (int i = 0; i < 3; ++i) {
    setup.origin[i] = 6.0;
    setup.step[i] = 1.1;
    setup.count[i] = 38;
  }
  ASSERT_TRUE(metric.Prepare(setup));
  // Start halves a little apart, so the gradient is not zero at x = 0.
  const double c = std::cos(0.03), s = std::sin(0.03);
  // A rotation of 0.03 radians about z plus a shift of (0.8, -0.5, 0.3). toSource is computed as
  // its exact inverse.
  const double toTarget[16] = {c, -s, 0, 0.8, s, c, 0, -0.5, 0, 0, 1, 0.3, 0, 0, 0, 1};
  double toSource[16];
  ASSERT_TRUE(mevHalfway::Invert(toTarget, toSource));
  // 27 is half of (28 - 1)·2, the middle of each axis in spacing units.
  const double centre[3] = {27, 27, 27};
  // The kinds give 6, 9, 9 and 12 variables in this order, as checked below.
  for (int kind : {0, 1, 5, 2}) {
    mevSymmetricAffineObjective objective(metric, toTarget, toSource, centre, 20.0, kind);
    const int n = objective.GetNumberOfVariables();
    EXPECT_EQ(n, kind == 0 ? 6 : kind == 2 ? 12 : 9);
    std::vector<double> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      x[static_cast<size_t>(i)] = 0.3 * std::sin(1.7 * i + kind);
    std::vector<double> gradient;
    objective.Evaluate(x, &gradient);
    for (int i = 0; i < n; ++i) {
      const double h = 0.02;
      std::vector<double> plus = x, minus = x;
      plus[static_cast<size_t>(i)] += h;
      minus[static_cast<size_t>(i)] -= h;
      // Evaluate with a null gradient pointer returns only the value, used here for the central
      // difference over 2h = 0.04.
      const double numeric = (objective.Evaluate(plus, nullptr) - objective.Evaluate(minus, nullptr)) / (2 * h);
      // Tolerance is 2% of the numeric slope plus 2e-5, so slopes near zero are not held to a
      // purely relative bound.
      EXPECT_NEAR(gradient[static_cast<size_t>(i)], numeric, 0.02 * std::fabs(numeric) + 2e-5)
          << "kind " << kind << " variable " << i;
    }
  }
}

}  // namespace
