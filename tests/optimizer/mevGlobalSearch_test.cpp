/*
 * Checks the global search's rotation grid, its rigid parameters and the image moments it starts
 * from. Grid rotations are measured against normalised Gaussian quaternions, which give uniformly
 * random orientations. Each grid rotation, proper and mirrored, is turned into parameters and
 * composed back through the fast affine objective's matrix. An ellipsoid image drawn in world
 * coordinates checks that the moments give its centre and principal axes, and that an image
 * without contrast is refused.
 */
#include "optimizer/mevGlobalSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "optimizer/mevFastAffineObjective.h"

namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// The angle (degrees) between two rotations.
double Angle(const double a[9], const double b[9])
{
  // Summing the elementwise products gives the trace of a transposed times b, which is 1 + 2 cos
  // of the angle between them; identical rotations give 3, so (3 - 1) / 2 = 1 and 0 degrees.
  double trace = 0.0;
  for (int i = 0; i < 9; ++i)
    trace += a[i] * b[i];
  // Rounding can push the cosine just past 1 or -1, where acos would return NaN; the clamp keeps
  // the result within 0 to 180 degrees.
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * kDegrees;
}

// The rotation of a unit quaternion.
std::array<double, 9> FromQuaternion(double w, double x, double y, double z)
{
  // Row-major, matching the layout that Angle and the grid entries use.
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

TEST(GlobalSearch, GridCoversEveryOrientationWithinTheStatedAngle)
{
  const auto& grid = mevGlobalSearch::RotationGrid();
  // Distinct proper rotations.
  for (size_t i = 0; i < grid.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      ASSERT_GT(Angle(grid[i].data(), grid[j].data()), 10.0) << i << " " << j;
  // Uniform random orientations (normalised Gaussian quaternions).
  std::mt19937 random(7);
  std::normal_distribution<double> gauss;
  double worst = 0.0;
  for (int n = 0; n < 40000; ++n) {
    double q[4], norm = 0.0;
    for (double& v : q) {
      v = gauss(random);
      norm += v * v;
    }
    norm = std::sqrt(norm);
    const auto r = FromQuaternion(q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm);
    double nearest = 180.0;
    for (const auto& g : grid)
      nearest = std::min(nearest, Angle(r.data(), g.data()));
    // The worst nearest distance over all samples estimates the grid's covering radius.
    worst = std::max(worst, nearest);
  }
  EXPECT_LE(worst, mevGlobalSearch::kGridCoveringDegrees);
  // The stated angle is the grid's, not a loose bound.
  EXPECT_GT(worst, mevGlobalSearch::kGridCoveringDegrees - 2.0);
}

TEST(GlobalSearch, RigidParametersComposeBackToTheirMatrix)
{
  // Every grid rotation (the cube's among them, with their gimbal-locked
  // angles), proper and mirrored, about an off-centre rotation centre.
  const double centre[3] = {12.5, -40.0, 7.0};
  for (const auto& g : mevGlobalSearch::RotationGrid())
    for (bool flipped : {false, true}) {
      double m[12];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
          m[4 * r + c] = g[3 * r + c] * (flipped && c == 0 ? -1.0 : 1.0);
        // Translations of -25, -15 and -5 for the three rows.
        m[4 * r + 3] = 10.0 * r - 25.0;
      }
      double p[22], back[12];
      mevGlobalSearch::RigidParameters(m, centre, flipped, p);
      // Parameter 12 carries the rotation centre's x unchanged.
      EXPECT_EQ(p[12], centre[0]);
      mevFastAffineObjective::ComposeMatrix(p, back);
      for (int i = 0; i < 12; ++i)
        ASSERT_NEAR(back[i], m[i], 1e-9) << i << (flipped ? " mirrored" : "");
    }
}

TEST(GlobalSearch, MomentsOfAnEllipsoidGiveItsCentreAndAxes)
{
  // A bright ellipsoid (semi-axes 30, 18, 10 mm, its longest axis turned
  // 30 degrees about z) on a dim floor, off the grid's centre.
  const int size[4] = {48, 48, 40, 1};
  const float spacing[4] = {2, 2, 2, 1};
  mevImageInfo orientation;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  mevImageDataT<short> image;
  ASSERT_TRUE(image.NewImage(3, size, spacing, &orientation));
  const double c[3] = {50, 44, 38}, a = 30.0 / kDegrees;
  const double u[3] = {std::cos(a), std::sin(a), 0}, v[3] = {-std::sin(a), std::cos(a), 0}, w[3] = {0, 0, 1};
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
        image.ImageToWorld(p);
        const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        // Each coordinate is measured along one of the turned axes u, v, w and divided by its
        // semi-axis, so the point lies inside when the sum of squares is at most 1.
        const double e1 = (d[0] * u[0] + d[1] * u[1]) / 30.0, e2 = (d[0] * v[0] + d[1] * v[1]) / 18.0, e3 = d[2] / 10.0;
        image.SetPixelByGreyscale(x, y, z, 0, e1 * e1 + e2 * e2 + e3 * e3 <= 1.0 ? 1000 : 20);
      }
  mevImageMoments moments;
  ASSERT_TRUE(ComputeImageMoments(image, moments));
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(moments.mass[k], c[k], 0.3) << k;
  const double* axes[3] = {u, v, w};
  for (int col = 0; col < 3; ++col) {
    double dot = 0.0;
    for (int r = 0; r < 3; ++r)
      dot += moments.axes[3 * r + col] * axes[col][r];
    // The sign of an eigenvector is arbitrary, so only the absolute dot product is compared.
    EXPECT_GT(std::fabs(dot), 0.999) << "axis " << col;
  }
  EXPECT_GT(moments.spreads[0], moments.spreads[1]);
  EXPECT_GT(moments.spreads[1], moments.spreads[2]);

  mevImageDataT<short> flat;
  ASSERT_TRUE(flat.NewImage(3, size, spacing, &orientation));
  // The new image has no pixels set, so it has no bright region whose moments could be taken.
  EXPECT_FALSE(ComputeImageMoments(flat, moments)) << "no contrast";
}

}  // namespace
