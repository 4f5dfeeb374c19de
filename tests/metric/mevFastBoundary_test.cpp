/*
 * Tests the white-matter boundary measure on a synthetic ellipsoid. WhiteMatterBoundary turns a
 * binary map into surface points with normals, and ThinBoundary cuts that list to a given count.
 * mevFastBoundary is prepared with the points, a ref image and settings, and is then evaluated at
 * a 3x4 matrix; GradientOfLastValue is read after a Value call. The tests compare that gradient
 * with central differences for both contrast signs. They also require bit-identical results for 1,
 * 2 and 3 threads, and check that Prepare refuses an empty point list and a planar source with an
 * error on stderr.
 */
#include "metric/mevFastBoundary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MetricFixtures.h"
#include "metric/mevBoundaryPoints.h"
#include "VerbosityGuard.h"

namespace {

// An ellipsoidal white-matter ball (radii 11, 9, 8 voxels about 20, 19,
// 21) on a 40^3 grid, and a ref image with a weak T2*-like contrast across
// its surface (white 6000, grey 6250: the cost's tanh is far from flat) and
// a ripple, so the measure has a slope along every matrix entry.
double Radius(double x, double y, double z)
{
  // Each offset is divided by its axis radius, so the surface is r = 1: for example (31, 19, 21)
  // gives dx = 1 and r = 1.
  const double dx = (x - 20) / 11, dy = (y - 19) / 9, dz = (z - 21) / 8;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The map is 1 where r <= 1. The ref's logistic edge is centred at (20.6, 18.6, 21.3), off the
// map's ball, and rises from 0 inside to 1 outside, so grey is brighter than white.
void MakeScene(mevImageDataT<short>& map, mevImageDataT<short>& ref)
{
  FillImage(map, 40, 40, 40, [](int x, int y, int z) { return Radius(x, y, z) <= 1.0 ? 1 : 0; });
  FillImage(ref, 40, 40, 40, [](int x, int y, int z) {
    const double r = Radius(x - 0.6, y + 0.4, z - 0.3);
    const double edge = 1.0 / (1.0 + std::exp(-(r - 1.0) * 9.0));
    return static_cast<int>(6000 + 250 * edge + 150 * std::sin(0.4 * x + 0.3 * z) + 100 * std::cos(0.35 * y));
  });
}

// The translation is chosen so that (20, 20, 20) maps to itself plus shift: t = 20 - L·(20, 20,
// 20) + shift. With an identity linear part, t is just shift.
void Matrix(double m[12], double angle, const double shift[3])
{
  const double c = std::cos(angle), s = std::sin(angle);
  const double linear[9] = {c, -s, 0.01, s, c, -0.02, -0.01, 0.02, 1.01};
  for (int r = 0; r < 3; ++r) {
    double v = 0.0;
    for (int k = 0; k < 3; ++k) {
      m[4 * r + k] = linear[3 * r + k];
      v += linear[3 * r + k] * 20.0;
    }
    m[4 * r + 3] = 20.0 - v + shift[r];
  }
}

TEST(BoundaryPoints, LieOnTheHalfLevelWithOutwardNormals)
{
  mevImageDataT<short> map, ref;
  MakeScene(map, ref);
  const std::vector<mevBoundaryPoint> points = WhiteMatterBoundary(map);
  ASSERT_GT(points.size(), 1000u);
  for (const mevBoundaryPoint& p : points) {
    // Half a voxel from the voxel centres on either side of the level.
    const double r = Radius(p.position[0], p.position[1], p.position[2]);
    EXPECT_NEAR(r, 1.0, 0.12);
    // The ellipsoid's outward normal is parallel to (dx/a², dy/b², dz/c²), hence the divisions by
    // 121, 81 and 64. Here along is the reported normal's component in that unit direction.
    const double radial[3] = {(p.position[0] - 20) / 121, (p.position[1] - 19) / 81, (p.position[2] - 21) / 64};
    const double length = std::sqrt(radial[0] * radial[0] + radial[1] * radial[1] + radial[2] * radial[2]);
    const double along = (p.normal[0] * radial[0] + p.normal[1] * radial[1] + p.normal[2] * radial[2]) / length;
    EXPECT_GT(along, 0.8) << "normal of the point at " << p.position[0] << " " << p.position[1] << " " << p.position[2];
  }
  // Thinning to 500 must keep exactly 500 points, the first byte for byte equal to the first input
  // point.
  const std::vector<mevBoundaryPoint> thin = ThinBoundary(points, 500);
  ASSERT_EQ(thin.size(), 500u);
  EXPECT_EQ(std::memcmp(&thin[0], &points[0], sizeof(mevBoundaryPoint)), 0);
  // An all-zero map has no white matter and so gives no boundary point.
  mevImageDataT<short> empty;
  FillImage(empty, 8, 8, 8, [](int, int, int) { return 0; });
  EXPECT_TRUE(WhiteMatterBoundary(empty).empty());
}

TEST(FastBoundary, GradientFollowsCentralDifferencesForBothContrasts)
{
  mevImageDataT<short> map, ref;
  MakeScene(map, ref);
  const std::vector<mevBoundaryPoint> points = WhiteMatterBoundary(map);
  for (double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    mevBoundarySettings settings;
    settings.sign = sign;
    mevFastBoundary measure;
    ASSERT_TRUE(measure.Prepare(points, &ref, settings));
    double m[12];
    const double shift[3] = {0.3, -0.2, 0.4};
    Matrix(m, 0.03, shift);
    double gradient[12];
    long long inside = 0;
    const double value = measure.Value(m, &inside);
    // Every point lands inside the ref under this matrix, so the inside count equals the point
    // count.
    EXPECT_EQ(inside, measure.GetNumberOfPoints());
    EXPECT_LT(value, 0.0);
    // Taken right after Value(m), before the loop evaluates the perturbed matrices.
    measure.GradientOfLastValue(gradient);
    double worst = 0.0, largest = 0.0;
    for (int p = 0; p < 12; ++p) {
      // The shift entries (3, 7, 11) take h = 1e-3. A linear entry is multiplied by coordinates of
      // tens of voxels, so 1e-5 moves the points by a comparable amount.
      const double h = p % 4 == 3 ? 1e-3 : 1e-5;
      double plus[12], minus[12];
      std::memcpy(plus, m, sizeof(plus));
      std::memcpy(minus, m, sizeof(minus));
      plus[p] += h;
      minus[p] -= h;
      // Half the central difference is the change over one step h, so it is compared with
      // gradient[p] * h and not with the derivative itself.
      const double difference = (measure.Value(plus) - measure.Value(minus)) / 2.0;
      largest = std::fmax(largest, std::fabs(difference));
      worst = std::fmax(worst, std::fabs(difference - gradient[p] * h));
    }
    // Trilinear reads have kinks at the voxel faces that a step crosses
    // now and then: 2 % of the largest change over one step tells a right
    // derivative from a wrong one.
    EXPECT_LT(worst / largest, 0.02);
  }
}

TEST(FastBoundary, SameBitsForEveryThreadCount)
{
  mevImageDataT<short> map, ref;
  MakeScene(map, ref);
  const std::vector<mevBoundaryPoint> points = WhiteMatterBoundary(map);
  // More than three blocks of points, so each of the thread counts below has several blocks to
  // split.
  ASSERT_GT(points.size(), 3u * mevFastBoundary::kPointsPerBlock);
  double m[12];
  const double shift[3] = {0.5, 0.1, -0.3};
  Matrix(m, -0.02, shift);
  double first = 0.0, firstGradient[12] = {};
  for (int threads : {1, 2, 3}) {
    mevFastBoundary measure;
    measure.SetNumberOfThreads(threads);
    ASSERT_TRUE(measure.Prepare(points, &ref, mevBoundarySettings()));
    double gradient[12];
    const double value = measure.Value(m);
    measure.GradientOfLastValue(gradient);
    if (threads == 1) {
      first = value;
      std::memcpy(firstGradient, gradient, sizeof(gradient));
      continue;
    }
    // memcmp compares bits, so a change in the last bit fails: the sum must not depend on how
    // blocks are shared among threads.
    EXPECT_EQ(std::memcmp(&value, &first, sizeof(value)), 0) << threads << " threads";
    EXPECT_EQ(std::memcmp(gradient, firstGradient, sizeof(gradient)), 0) << threads << " threads";
  }
}

TEST(FastBoundary, RefusesNoPointsAndAPlanarSource)
{
  const VerbosityGuard quiet(0);
  mevImageDataT<short> map, ref, planar;
  MakeScene(map, ref);
  // With nz = 1 FillImage creates a 2-D image, which Prepare must refuse.
  FillImage(planar, 20, 20, 1, [](int, int, int) { return 1; });
  mevFastBoundary measure;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(measure.Prepare({}, &ref, mevBoundarySettings()));
  EXPECT_FALSE(measure.Prepare(WhiteMatterBoundary(map), &planar, mevBoundarySettings()));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("error: the boundary measure has no white-matter boundary point"), std::string::npos);
  EXPECT_NE(errors.find("error: the boundary measure needs a 3-D source image"), std::string::npos);
}

}  // namespace
