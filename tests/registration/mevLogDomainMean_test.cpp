#include "registration/mevLogDomainMean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace mevLogDomain;

// A rotation of `degrees` about the unit axis (x, y, z), then a translation.
mevMatrix4 Turn(double degrees, double x, double y, double z, double tx, double ty, double tz)
{
  const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a), v = 1.0 - c;
  return {c + x * x * v,     x * y * v - z * s, x * z * v + y * s, tx,
          y * x * v + z * s, c + y * y * v,     y * z * v - x * s, ty,
          z * x * v - y * s, z * y * v + x * s, c + z * z * v,     tz,
          0,                 0,                 0,                 1};
}

double LargestDifference(const mevMatrix4& a, const mevMatrix4& b)
{
  double largest = 0.0;
  for (int k = 0; k < 16; ++k)
    largest = std::fmax(largest, std::fabs(a[k] - b[k]));
  return largest;
}

TEST(mevLogDomain, LogarithmInvertsTheExponentialOfRigidAndAffineMaps)
{
  mevMatrix4 sheared = Turn(35, 0.6, 0.0, 0.8, 12, -40, 7);
  sheared[0] *= 1.2;
  sheared[1] += 0.1;
  sheared[10] *= 0.9;
  const mevMatrix4 cases[] = {Turn(0, 1, 0, 0, 5, -3, 2), Turn(10, 1, 0, 0, 0, 0, 0), Turn(170, 0, 0.6, 0.8, 100, 50, -20),
                              sheared};
  for (const mevMatrix4& m : cases) {
    mevMatrix4 log;
    ASSERT_TRUE(Logarithm(m, log));
    EXPECT_LT(LargestDifference(Exponential(log), m), 1e-10);
  }
  // The generator of a turn about z is its angle in the skew entries.
  mevMatrix4 log;
  ASSERT_TRUE(Logarithm(Turn(30, 0, 0, 1, 0, 0, 0), log));
  EXPECT_NEAR(log[4], 30 * 3.14159265358979323846 / 180.0, 1e-12);
  // A reflection has no real logarithm.
  mevMatrix4 mirror = Turn(0, 1, 0, 0, 0, 0, 0);
  mirror[0] = -1;
  EXPECT_FALSE(Logarithm(mirror, log));
}

// The centre E of maps M_i: the generators of M_i E average to zero; for
// turns about one axis it is the turn by minus their mean angle.
TEST(mevLogDomain, CentreOfMapsAveragesTheirGeneratorsToZero)
{
  const std::vector<mevMatrix4> turns = {Turn(10, 0, 0, 1, 0, 0, 0), Turn(-4, 0, 0, 1, 0, 0, 0),
                                         Turn(21, 0, 0, 1, 0, 0, 0)};
  mevMatrix4 centre;
  ASSERT_TRUE(CentreOf(turns, centre));
  EXPECT_LT(LargestDifference(centre, Turn(-9, 0, 0, 1, 0, 0, 0)), 1e-12);

  const std::vector<mevMatrix4> maps = {Turn(8, 0.6, 0, 0.8, -7, 9, -5), Turn(-10, 0, 1, 0, 10, -4, 8),
                                        Turn(12, 0.36, 0.48, 0.8, -9, -10, 3)};
  ASSERT_TRUE(CentreOf(maps, centre));
  std::vector<mevMatrix4> centred;
  for (const mevMatrix4& m : maps)
    centred.push_back(Multiply(m, centre));
  mevMatrix4 mean;
  ASSERT_TRUE(MeanLogarithm(centred, mean));
  // Linear entries to 1e-12, translations to 1e-9 mm.
  for (int k = 0; k < 16; ++k)
    EXPECT_NEAR(mean[k], 0.0, k % 4 == 3 ? 1e-9 : 1e-12) << k;
}

}  // namespace
