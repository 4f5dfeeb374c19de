#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "moco/KnownMotionSeries.h"
#include "moco/razozoMocoRun.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int RunWords(std::vector<std::string> words)
{
  words.insert(words.begin(), "razozo-moco");
  words.insert(words.end(), {"-v", "0"});
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  return RunMoco(static_cast<int>(argv.size()), argv.data());
}

struct KnownMotionCase
{
  const char* name;
  const char* series;  // shared 4-D series whose first volume is the anatomy
  std::vector<float> spacing;  // empty: the series' own
  double noise;        // Rician sigma over the mean foreground
  int volumes;
  double size;         // drift amplitude and spike size (or random range), mm and degrees
  bool random;         // every volume moved at random, not a drift with spikes
};

struct Errors
{
  std::vector<double> absolute;  // mm, every volume and axis
  double mean[3] = {0, 0, 0};    // signed, mm, per axis over the moved volumes
};

// Translation errors of the motion table against the truth: with volume 0
// the reference, both are the motion of each volume about the grid centre.
Errors TranslationErrors(const std::string& table, const std::vector<moco::Motion>& truth)
{
  const std::vector<std::string> lines = moco::Lines(table);
  Errors e;
  for (size_t v = 1; v < truth.size(); ++v) {
    const std::vector<double> row = moco::Numbers(lines.at(v + 1));
    for (int a = 0; a < 3; ++a) {
      const double error = row.at(a) - truth[v][a];
      e.absolute.push_back(std::fabs(error));
      e.mean[a] += error / static_cast<double>(truth.size() - 1);
    }
  }
  return e;
}

class MocoKnownMotion : public testing::TestWithParam<KnownMotionCase>
{
};

// Every moved volume of a real anatomy, on anisotropic voxels and under
// noise, comes back within a fiftieth of a millimetre (median), and the
// errors scatter around zero along every axis, the slices included.
TEST_P(MocoKnownMotion, RecoversTheMotionWithoutACommonOffset)
{
  const KnownMotionCase& c = GetParam();
  const std::string shared = moco::SharedFile(c.series);
  if (!std::filesystem::exists(shared))
    GTEST_SKIP() << "shared data file " << shared << " is not available";
  const std::string folder = ScratchFolderNamed(std::string("known_motion_") + c.name);
  mevImageDataT<short> anatomy;
  ASSERT_TRUE(moco::FirstVolume(shared, c.spacing.empty() ? nullptr : c.spacing.data(), anatomy));
  const std::vector<moco::Motion> truth =
      c.random ? moco::RandomMotion(c.volumes, c.size, 7) : moco::DriftWithSpikes(c.volumes, c.size, 7);
  moco::WriteMovedSeries(folder + "series.nii.gz", anatomy, truth, c.noise, 11);
  ASSERT_EQ(RunWords({"-in", folder + "series.nii.gz", "-o", folder + "out", "-refvol", "0", "-threads", "2"}), 0);
  Errors e = TranslationErrors(folder + "out_motion.tsv", truth);
  std::sort(e.absolute.begin(), e.absolute.end());
  EXPECT_LE(e.absolute[e.absolute.size() / 2], 0.02) << "median";
  EXPECT_LE(e.absolute.back(), 0.08) << "worst";
  // The slices' axis, where the head meets the faces of the grid, carried
  // a common offset of 0.03-0.05 mm. Along a drift neighbouring volumes
  // share their (small) errors, so in-plane their mean is looser there
  // (up to about 0.01 mm); moved at random, every axis is held alike.
  EXPECT_NEAR(e.mean[2], 0.0, 0.005) << "mean signed error along the slices";
  for (int a = 0; a < 2; ++a)
    EXPECT_NEAR(e.mean[a], 0.0, c.random ? 0.005 : 0.015) << "mean signed error along axis " << a;
}

// Single volumes moved 8 mm and 8 degrees from their neighbours (along and
// about the diagonals, and along single axes), each followed by a volume
// back near the start: both the far volume and the one registered after it
// come back.
TEST(MocoLargeMotion, VolumesMovedFarFromTheirNeighboursComeBack)
{
  const std::string shared = moco::SharedFile("4d/xa30_bold.nii.gz");
  if (!std::filesystem::exists(shared))
    GTEST_SKIP() << "shared data file " << shared << " is not available";
  const std::string folder = ScratchFolderNamed("large_motion");
  mevImageDataT<short> anatomy;
  ASSERT_TRUE(moco::FirstVolume(shared, nullptr, anatomy));
  const double d = 8.0 / std::sqrt(3.0);
  const std::vector<moco::Motion> truth = {
      {0, 0, 0, 0, 0, 0},       {0.3, -0.2, 0.1, 0.2, 0.1, -0.2}, {d, -d, d, d, -d, d},
      {0.4, -0.2, 0.2, 0.3, 0.1, -0.3}, {-d, d, d, -d, -d, d},  {0.5, -0.3, 0.2, 0.3, 0.2, -0.3},
      {0, 0, -8, 8, 0, 0},      {0.5, -0.3, 0.3, 0.4, 0.2, -0.3}, {8, 0, 0, 0, 0, -8},
      {0.6, -0.3, 0.3, 0.4, 0.2, -0.4}, {0, -8, 0, 0, 8, 0},    {0.6, -0.4, 0.3, 0.5, 0.2, -0.4}};
  moco::WriteMovedSeries(folder + "series.nii.gz", anatomy, truth, 0.01, 5);
  ASSERT_EQ(RunWords({"-in", folder + "series.nii.gz", "-o", folder + "out", "-refvol", "0", "-threads", "2"}), 0);
  const std::vector<std::string> lines = moco::Lines(folder + "out_motion.tsv");
  for (size_t v = 1; v < truth.size(); ++v) {
    const std::vector<double> row = moco::Numbers(lines.at(v + 1));
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(row[a], truth[v][a], 0.08) << "volume " << v << ", translation " << a;
      EXPECT_NEAR(row[3 + a] * 180.0 / kPi, truth[v][3 + a], 0.1) << "volume " << v << ", rotation " << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Series, MocoKnownMotion,
    testing::Values(KnownMotionCase{"xa30_1pc", "4d/xa30_bold.nii.gz", {}, 0.01, 24, 2.0, false},
                    KnownMotionCase{"xa30_2x2x3p5_3pc", "4d/xa30_bold.nii.gz", {2.0f, 2.0f, 3.5f}, 0.03, 24, 2.0, false},
                    KnownMotionCase{"forrest_halfpc", "4d/forrest_bold_half.nii.gz", {}, 0.005, 24, 2.0, false},
                    KnownMotionCase{"xa30_8mm_8deg_1pc", "4d/xa30_bold.nii.gz", {}, 0.01, 24, 8.0, false},
                    KnownMotionCase{"xa30_random_1pc", "4d/xa30_bold.nii.gz", {}, 0.01, 48, 2.0, true}),
    [](const testing::TestParamInfo<KnownMotionCase>& info) { return std::string(info.param.name); });

}  // namespace
