#include "moco/razozoMocoMotion.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  razozoMocoDvars dvars;
  dvars.dvars = {std::nan(""), 12.5};
  dvars.stdDvars = {std::nan(""), 1.25};
  // fMRIPrep's columns, "n/a" where the first volume has no change.
  EXPECT_EQ(FormatMotionTable(trace, m, dvars),
            "trans_x\ttrans_y\ttrans_z\trot_x\trot_y\trot_z\tframewise_displacement\tdvars\tstd_dvars\trmsd"
            "\trms_absolute\n"
            "0.5\t-1.25\t2\t0.001\t-0.002\t0.003\tn/a\tn/a\tn/a\tn/a\t2.25\n"
            "0\t0\t0\t0\t0\t0\t0.75\t12.5\t1.25\t0.5\t0\n");
  // MCFLIRT's files: every volume against the reference, every volume
  // after the first against the one before.
  EXPECT_EQ(FormatRmsFile(m.rmsAbsolute, false), "2.25\n0\n");
  EXPECT_EQ(FormatRmsFile(m.rmsRelative, true), "0.5\n");
}

// Three voxels over five volumes, values by hand: the masked values have
// median 100, so the series is scaled by 10. Voxel 0 steps 100, 110, 100,
// 110, 100 (scaled: 1000, 1100, ...): changes of 100 every volume; voxel 1
// is constant (zero spread: left out); voxel 2 lies outside the mask.
TEST(razozoMocoMotion, DvarsAndStandardisedDvarsByHand)
{
  const float series[] = {100, 100, 5,  110, 100, 9,  100, 100, 5,  110, 100, 9,  100, 100, 5};
  const std::vector<char> mask = {1, 1, 0};
  const razozoMocoDvars d = ComputeDvars(series, 3, 5, mask);
  ASSERT_EQ(d.dvars.size(), 5u);
  EXPECT_TRUE(std::isnan(d.dvars[0]) && std::isnan(d.stdDvars[0]));
  // Lower quartiles of {1000, 1000, 1000, 1100, 1100}: 1000 and 1100, so
  // the robust sd is 100 / 1.349. Centred values (-40, 60, -40, 60, -40):
  // lag-1 sum -9600 over 12000, ar1 = -0.8, expected change sqrt(3.6) sd.
  const double sd = 100.0 / 1.349, expected = std::sqrt(2.0 * 1.8) * sd;
  for (int v = 1; v < 5; ++v) {
    EXPECT_NEAR(d.dvars[v], 100.0, 1e-3) << v;
    EXPECT_NEAR(d.stdDvars[v], 100.0 / expected, 1e-5) << v;
  }
}

TEST(razozoMocoMotion, BrainMaskKeepsVoxelsAboveAFifthOfTheBrightest)
{
  std::vector<float> mean(100, 0.0f);
  for (int i = 0; i < 50; ++i)
    mean[i] = 1000.0f;
  mean[50] = 199.0f;
  mean[51] = 201.0f;
  const std::vector<char> mask = BrainMaskOfMean(mean.data(), 100);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 51);
  EXPECT_EQ(mask[51], 1);
  EXPECT_EQ(mask[50], 0);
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
