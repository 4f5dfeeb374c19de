/*
 * Tests the symmetric NMI engine on two synthetic phantoms of different sizes, the second with
 * inverted, bent contrast and a sub-voxel shift. Each test builds a setup with SetupFor and calls
 * Prepare before Value. GradientOfLastValue is read only after a Value call, since it belongs to
 * the latest evaluation. The checks cover exact symmetry when images and matrices are swapped,
 * agreement with central differences, bitwise equal results across thread counts and the vector
 * path, and the empty-overlap and empty-grid cases.
 */
#include "metric/mevFastSymmetricNMI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "MetricFixtures.h"

namespace {

// Smooth blobs and ripples; the second image has the contrast inverted and
// bent and is shifted, so the measure has a clear slope.
int Phantom(double x, double y, double z, bool inverted)
{
  // The y and z weights make the blob an ellipsoid centred near (24, 22, 23), so the value changes
  // at a different rate along each axis.
  const double r2 = (x - 24) * (x - 24) + (y - 22) * (y - 22) * 1.4 + (z - 23) * (z - 23) * 0.8;
  const double v = 300.0 + 900.0 * std::exp(-r2 / 180.0) + 250.0 * std::sin(x * 0.31) * std::cos(y * 0.23 + z * 0.17);
  // The inverted form decreases with v but is not linear, so the two images are not a plain
  // rescaling of each other: v = 1000 gives 2400 - 600 - 100 = 1700.
  return static_cast<int>(inverted ? 2400.0 - 0.6 * v - 1e-4 * v * v : v);
}

struct Pair
{
  mevImageDataT<short> a, b;
  Pair()
  {
    FillImage(a, 48, 48, 48, [](int x, int y, int z) { return Phantom(x, y, z, false); });
    // The second image has other extents and reads the phantom at shifted coordinates, so the two
    // voxel grids do not coincide.
    FillImage(b, 44, 50, 46, [](int x, int y, int z) { return Phantom(x + 1.5, y - 1.0, z + 0.5, true); });
  }
};

// A halfway grid of 0.7 mm over the middle of both images: about 190 000
// samples, several blocks.
mevSymmetricNMISetup SetupFor(const mevImageDataT<short>& first, const mevImageDataT<short>& second)
{
  mevSymmetricNMISetup s;
  const mevImageDataT<short>* images[2] = {&first, &second};
  for (int k = 0; k < 2; ++k) {
    s.image[k] = images[k];
    // high is set one above the largest pixel value; the cast back to short is needed because the
    // addition is done in int.
    s.low[k] = images[k]->GetPixelMin();
    s.high[k] = static_cast<short>(images[k]->GetPixelMax() + 1);
  }
  s.bins = 32;
  for (int a = 0; a < 3; ++a) {
    s.origin[a] = 4.0;
    s.step[a] = 0.7;
    // 57 steps of 0.7 from 4.0 end at 4.0 + 56 x 0.7 = 43.2 on each axis, giving 57^3 = 185 193
    // samples.
    s.count[a] = 57;
  }
  return s;
}

// Two halfway -> image world matrices a little apart: small rotations
// and shifts of opposite sense.
void Matrices(double toFirst[12], double toSecond[12])
{
  const double c = std::cos(0.04), s = std::sin(0.04);
  // Each matrix is three rows of four, the linear part followed by a translation column, so
  // entries 3, 7 and 11 are the shifts.
  const double first[12] = {c, -s, 0.01, 0.9, s, c, -0.02, -0.4, -0.01, 0.02, 1.0, 0.3};
  const double second[12] = {c, s, -0.01, -0.7, -s, c, 0.015, 0.6, 0.01, -0.02, 1.01, -0.2};
  std::copy(first, first + 12, toFirst);
  std::copy(second, second + 12, toSecond);
}

TEST(FastSymmetricNMI, SwappingTheImagesGivesTheSameValueAndTheSwappedGradientExactly)
{
  Pair pair;
  double wa[12], wb[12];
  Matrices(wa, wb);
  mevFastSymmetricNMI forward, backward;
  ASSERT_TRUE(forward.Prepare(SetupFor(pair.a, pair.b)));
  ASSERT_TRUE(backward.Prepare(SetupFor(pair.b, pair.a)));
  long long insideForward = 0, insideBackward = 0;
  // The optional pointer receives the number of samples that fell inside both images.
  const double value = forward.Value(wa, wb, &insideForward);
  // Exact equality rather than a tolerance: swapping both the images and their matrices must
  // reproduce the same floating-point result.
  EXPECT_EQ(value, backward.Value(wb, wa, &insideBackward));
  EXPECT_GT(insideForward, 100000);
  EXPECT_EQ(insideForward, insideBackward);
  double ga[12], gb[12], hb[12], ha[12];
  forward.GradientOfLastValue(ga, gb);
  // The backward engine returns gradients in its own image order, so hb belongs to wb and ha to
  // wa, and they are compared crosswise.
  backward.GradientOfLastValue(hb, ha);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(ga[k], ha[k]) << k;
    EXPECT_EQ(gb[k], hb[k]) << k;
  }
}

TEST(FastSymmetricNMI, GradientMatchesCentralDifferencesOfTheValue)
{
  Pair pair;
  double w[2][12];
  Matrices(w[0], w[1]);
  mevFastSymmetricNMI metric;
  ASSERT_TRUE(metric.Prepare(SetupFor(pair.a, pair.b)));
  metric.Value(w[0], w[1]);
  double gradient[2][12];
  metric.GradientOfLastValue(gradient[0], gradient[1]);
  // Linear entries by 1e-4, translations by 1e-2 mm: large enough to step
  // over the kinks of the trilinear reads, small for the curvature.
  for (int side = 0; side < 2; ++side)
    for (int k = 0; k < 12; ++k) {
      // k % 4 == 3 picks a translation entry, which gets the larger millimetre step.
      const double h = k % 4 == 3 ? 1e-2 : 1e-4;
      double plus[2][12], minus[2][12];
      // Both matrices are copied as one 24-entry block because w is a contiguous 2 x 12 array;
      // only the probed entry then differs.
      std::copy(&w[0][0], &w[0][0] + 24, &plus[0][0]);
      std::copy(&w[0][0], &w[0][0] + 24, &minus[0][0]);
      plus[side][k] += h;
      minus[side][k] -= h;
      // These Value calls replace the last value, which is why the analytic gradient was read
      // before the loop.
      const double numeric = (metric.Value(plus[0], plus[1]) - metric.Value(minus[0], minus[1])) / (2 * h);
      const double scale = k % 4 == 3 ? 1.0 : 20.0;  // a linear entry moves points by up to ~20 mm
      // The tolerance is 8 % of the numeric slope plus an absolute floor scaled by how far the
      // entry moves points.
      EXPECT_NEAR(gradient[side][k], numeric, 0.08 * std::fabs(numeric) + 2e-4 * scale) << side << " " << k;
    }
}

TEST(FastSymmetricNMI, ValueAndGradientAreIdenticalForEveryThreadCountWithAndWithoutAVX2)
{
  Pair pair;
  double wa[12], wb[12];
  Matrices(wa, wb);
  struct Case
  {
    int threads;
    bool vector;
  };
  // Case 0, one thread on the portable path, is the reference that every other case must match bit
  // for bit.
  const Case cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}, {3, true}};
  double value[6], gradient[6][24];
  for (int t = 0; t < 6; ++t) {
    mevFastSymmetricNMI metric;
    metric.SetNumberOfThreads(cases[t].threads);
    metric.SetVectorPath(cases[t].vector);
    ASSERT_TRUE(metric.Prepare(SetupFor(pair.a, pair.b)));
    value[t] = metric.Value(wa, wb);
    // Entries 0 to 11 of each row hold the first-image gradient and entries 12 to 23 the
    // second-image gradient.
    metric.GradientOfLastValue(gradient[t], gradient[t] + 12);
  }
  if (!mevFastSymmetricNMI::VectorPathAvailable())
    std::printf("no AVX2 on this processor: the portable build is compared with itself\n");
  for (int t = 1; t < 6; ++t) {
    EXPECT_EQ(value[t], value[0]) << cases[t].threads << " " << cases[t].vector;
    for (int k = 0; k < 24; ++k)
      EXPECT_EQ(gradient[t][k], gradient[0][k]) << cases[t].threads << " " << cases[t].vector << " " << k;
  }
}

TEST(FastSymmetricNMI, NoSampleInsideBothImagesGivesZeroAndAnEmptyGridIsRefused)
{
  Pair pair;
  double wa[12], wb[12];
  Matrices(wa, wb);
  // Entry 3 is the x shift of the second matrix, so adding 500 mm puts every halfway sample
  // outside the second image.
  wb[3] += 500.0;  // the second image far away
  mevFastSymmetricNMI metric;
  ASSERT_TRUE(metric.Prepare(SetupFor(pair.a, pair.b)));
  long long inside = -1;
  EXPECT_EQ(metric.Value(wa, wb, &inside), 0.0);
  EXPECT_EQ(inside, 0);
  double ga[12], gb[12];
  metric.GradientOfLastValue(ga, gb);
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(ga[k] + gb[k], 0.0);
  mevSymmetricNMISetup empty = SetupFor(pair.a, pair.b);
  // Zero steps along y leave the grid with no sample, which Prepare refuses with a message on
  // stderr.
  empty.count[1] = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(metric.Prepare(empty));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: the symmetric fast engine has no sample in the halfway space\n");
}

}  // namespace
