#include "moco/razozoMocoMotion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

razozoMocoVolumeMotion Volume(double tx, double ty, double tz, double rx, double ry, double rz)
{
  razozoMocoVolumeMotion v;
  v.t[0] = tx, v.t[1] = ty, v.t[2] = tz;
  v.r[0] = rx, v.r[1] = ry, v.r[2] = rz;
  return v;
}

struct FdCase
{
  const char* name;
  std::vector<razozoMocoVolumeMotion> trace;
  double radius;
  std::vector<double> fd;  // by hand
};

TEST(razozoMocoMotion, FramewiseDisplacementSumsAbsoluteChangesWithArcLengths)
{
  const FdCase cases[] = {
      {"still", {Volume(0, 0, 0, 0, 0, 0), Volume(0, 0, 0, 0, 0, 0)}, 50, {0, 0}},
      // |1| + |-2| + |0.5| = 3.5, then back: 3.5 again.
      {"translation there and back",
       {Volume(0, 0, 0, 0, 0, 0), Volume(1, -2, 0.5, 0, 0, 0), Volume(0, 0, 0, 0, 0, 0)}, 50, {0, 3.5, 3.5}},
      // 0.01 rad on a 50 mm sphere is 0.5 mm; two axes of opposite sign add.
      {"rotation", {Volume(0, 0, 0, 0, 0, 0), Volume(0, 0, 0, 0.01, -0.01, 0)}, 50, {0, 1.0}},
      // The radius scales only the rotations: 0.2 + 80 * 0.02 = 1.8.
      {"both, 80 mm", {Volume(0.3, 0, 0, 0, 0, 0.01), Volume(0.1, 0, 0, 0, 0, -0.01)}, 80, {0, 1.8}},
  };
  for (const FdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> fd = FramewiseDisplacement(c.trace, c.radius);
    ASSERT_EQ(fd.size(), c.fd.size());
    for (size_t v = 0; v < fd.size(); ++v)
      EXPECT_NEAR(fd[v], c.fd[v], 1e-12) << "volume " << v;
  }
}

TEST(razozoMocoMotion, RmsDeviationOfTranslationsAndRotations)
{
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double centre[3] = {10, -20, 30};
  // A translation moves every point alike: its length.
  const double shifted[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 2, 0, 0, 0, 1};
  EXPECT_NEAR(RmsDeviation(identity, shifted, centre, 80), 3.0, 1e-12);
  EXPECT_NEAR(RmsDeviation(shifted, identity, centre, 80), 3.0, 1e-12);
  // A turn by a about z through the centre: the points of the ball move by
  // 2 sin(a/2) times their distance from the axis; the mean square over the
  // ball, radius^2 / 5 * tr(D^T D) with tr = 4 (1 - cos a), by hand.
  const double a = 0.05, c = std::cos(a), s = std::sin(a);
  const double turned[16] = {c, -s, 0, centre[0] - c * centre[0] + s * centre[1],
                             s, c,  0, centre[1] - s * centre[0] - c * centre[1],
                             0, 0,  1, 0,
                             0, 0,  0, 1};
  EXPECT_NEAR(RmsDeviation(identity, turned, centre, 80), 80.0 * std::sqrt(4.0 * (1.0 - c) / 5.0), 1e-9);
  // About another centre the same turn also shifts the ball's centre.
  const double origin[3] = {0, 0, 0};
  const double shift2 = std::pow(centre[0] - c * centre[0] + s * centre[1], 2) + std::pow(centre[1] - s * centre[0] - c * centre[1], 2);
  EXPECT_NEAR(RmsDeviation(identity, turned, origin, 80), std::sqrt(6400.0 * 4.0 * (1.0 - c) / 5.0 + shift2), 1e-9);
}

TEST(razozoMocoMotion, MeasuresCompareNeighboursAndTheReference)
{
  std::vector<razozoMocoVolumeMotion> trace = {Volume(0, 0, 0, 0, 0, 0), Volume(3, 0, 0, 0, 0, 0),
                                               Volume(3, 4, 0, 0, 0, 0)};
  trace[1].matrix[3] = 3;
  trace[2].matrix[3] = 3, trace[2].matrix[7] = 4;
  const double centre[3] = {0, 0, 0};
  const razozoMocoMeasures m = MeasureMotion(trace, centre, 50);
  const double absolute[] = {0, 3, 5}, relative[] = {0, 3, 4}, fd[] = {0, 3, 4};
  for (int v = 0; v < 3; ++v) {
    EXPECT_NEAR(m.rmsAbsolute[v], absolute[v], 1e-12);
    EXPECT_NEAR(m.rmsRelative[v], relative[v], 1e-12);
    EXPECT_NEAR(m.fd[v], fd[v], 1e-12);
  }
}

TEST(razozoMocoMotion, ParAndTableLinesHoldTheirColumnsInOrder)
{
  const std::vector<razozoMocoVolumeMotion> trace = {Volume(0.5, -1.25, 2, 0.001, -0.002, 0.003),
                                                     Volume(0, 0, 0, 0, 0, 0)};
  razozoMocoMeasures m;
  m.fd = {0, 0.75};
  m.rmsRelative = {0, 0.5};
  m.rmsAbsolute = {2.25, 0};
  EXPECT_EQ(FormatParFile(trace), "0.001  -0.002  0.003  0.5  -1.25  2\n0  0  0  0  0  0\n");
  EXPECT_EQ(FormatMotionTable(trace, m),
            "trans_x\ttrans_y\ttrans_z\trot_x\trot_y\trot_z\tframewise_displacement\trms_relative\trms_absolute\n"
            "0.5\t-1.25\t2\t0.001\t-0.002\t0.003\t0\t0\t2.25\n"
            "0\t0\t0\t0\t0\t0\t0.75\t0.5\t0\n");
}

TEST(razozoMocoMotion, DvarsMeasuresTheChangeBetweenVolumes)
{
  // Three voxels; the third volume brightens one and darkens another by 10.
  const std::vector<short> a = {100, 100, 100}, b = {110, 100, 90};
  const std::vector<const short*> series = {a.data(), a.data(), b.data(), b.data()};
  const std::vector<long long> voxels = {0, 1, 2};
  const std::vector<double> percent = DvarsPercent(series, voxels);
  // sqrt((100 + 0 + 100) / 3) over a mean signal of 100, in per cent.
  const double expected[] = {0, 0, std::sqrt(200.0 / 3.0), 0};
  for (int v = 0; v < 4; ++v)
    EXPECT_NEAR(percent[v], expected[v], 1e-12);
  // Each changing voxel: variance 25, lag-one autocorrelation 0.25, so an
  // expected change of sqrt((2 * 25 * 0.75 * 2 + 0) / 3) = 5.
  const std::vector<double> standardized = StandardizedDvars(series, voxels);
  EXPECT_NEAR(standardized[2], std::sqrt(200.0 / 3.0) / 5.0, 1e-12);
  EXPECT_EQ(standardized[0], 0.0);
  EXPECT_EQ(standardized[3], 0.0);
}

}  // namespace
