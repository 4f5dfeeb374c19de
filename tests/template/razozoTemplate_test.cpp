#include "template/razozoTemplateRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "template/TemplateFixtures.h"
#include "transform/mevTransformAffine.h"

namespace {

using templates::Motion;
using templates::Shared;

const char* const kSubject = "ab_T1_head_2mm.nii.gz";

int RunWords(std::vector<std::string> words)
{
  words.insert(words.begin(), "razozo-template");
  words.push_back("-v");
  words.push_back("0");
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  return RunTemplate(static_cast<int>(argv.size()), argv.data());
}

std::string Bytes(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

mevMatrix4 ReadMap(const std::string& path)
{
  mevTransformAffine affine;
  EXPECT_TRUE(affine.ReadTransform(path.c_str())) << path;
  float m[16];
  affine.GetMatrix(m);
  mevMatrix4 out;
  for (int k = 0; k < 16; ++k)
    out[k] = m[k];
  return out;
}

// Mean distance between the images of the points under two maps.
double MeanDisplacement(const mevMatrix4& a, const mevMatrix4& b, const std::vector<std::array<double, 3>>& points)
{
  double sum = 0.0;
  for (const auto& p : points) {
    double d2 = 0.0;
    for (int r = 0; r < 3; ++r) {
      double d = a[4 * r + 3] - b[4 * r + 3];
      for (int c = 0; c < 3; ++c)
        d += (a[4 * r + c] - b[4 * r + c]) * p[c];
      d2 += d * d;
    }
    sum += std::sqrt(d2);
  }
  return sum / static_cast<double>(points.size());
}

// The brain of the original: every second voxel above 30 % of the 98th
// percentile within 60 mm of the grid centre, in its world.
std::vector<std::array<double, 3>> BrainPoints(const mevImageDataT<short>& image)
{
  const double threshold = 0.3 * templates::Percentile98(image);
  const mevImageInfo& info = image.m_ImageInfo;
  std::vector<std::array<double, 3>> points;
  for (int z = 0; z < info.m_iSize[2]; z += 2)
    for (int y = 0; y < info.m_iSize[1]; y += 2)
      for (int x = 0; x < info.m_iSize[0]; x += 2) {
        if (image.GetImageData()[x + info.m_iSize[0] * (y + info.m_iSize[1] * z)] <= threshold)
          continue;
        float p[4] = {float(x), float(y), float(z), 0};
        info.ImageToWorld(p);
        const double d[3] = {p[0] - info.m_fOrigin[0], p[1] - info.m_fOrigin[1], p[2] - info.m_fOrigin[2]};
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 60.0 * 60.0)
          points.push_back({p[0], p[1], p[2]});
      }
  return points;
}

class Template : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolderNamed(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Copies of the shared subject, one a motion; false (the test skips)
  // without the shared data.
  bool WriteCopies(const std::vector<Motion>& motions, const std::vector<unsigned>& changes)
  {
    if (!std::filesystem::exists(Shared(kSubject)))
      return false;
    EXPECT_TRUE(original.OpenImage(Shared(kSubject)));
    for (size_t i = 0; i < motions.size(); ++i) {
      inputs.push_back(folder + "copy" + std::to_string(i) + ".nii.gz");
      templates::WriteMovedCopy(original, motions[i], 11u + static_cast<unsigned>(i), changes[i], inputs.back());
    }
    return true;
  }
  std::string folder;
  mevImageDataT<short> original;
  std::vector<std::string> inputs;
};

// Checks the maps PREFIX_NN.AFF against the motions: each is the truth up
// to one pose P common to all (the centre of the T_i^-1 A_i in the log
// domain, where they agree best), within `tolerance` mm of mean
// displacement over the brain; and the maps' own log-domain mean moves the
// brain by less than 0.1 mm.
void ExpectMapsAreTheMotions(const std::string& prefix, const std::vector<Motion>& motions,
                             const mevImageDataT<short>& original, double tolerance)
{
  const std::vector<std::array<double, 3>> brain = BrainPoints(original);
  std::vector<mevMatrix4> maps, poses, truths;
  for (size_t i = 0; i < motions.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "_%02zu.AFF", i + 1);
    maps.push_back(ReadMap(prefix + name));
    truths.push_back(templates::MotionMatrix(motions[i], original.m_ImageInfo));
    mevMatrix4 inverse;
    ASSERT_TRUE(mevLogDomain::Invert(truths.back(), inverse));
    poses.push_back(mevLogDomain::Multiply(inverse, maps.back()));
  }
  mevMatrix4 poseInverse;
  ASSERT_TRUE(mevLogDomain::CentreOf(poses, poseInverse));
  for (size_t i = 0; i < motions.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "image " << i + 1);
    const mevMatrix4 seen = mevLogDomain::Multiply(maps[i], poseInverse);
    EXPECT_LT(MeanDisplacement(seen, truths[i], brain), tolerance);
  }
  mevMatrix4 meanLog;
  ASSERT_TRUE(mevLogDomain::MeanLogarithm(maps, meanLog));
  const mevMatrix4 shift = mevLogDomain::Multiply(mevLogDomain::Exponential(meanLog), poseInverse);
  EXPECT_LT(MeanDisplacement(shift, poseInverse, brain), 0.1);
}

// Four copies moved by up to 10 degrees and 10 mm, two with simulated
// change (a bright lesion and a dark cavity; a cut-off neck).
TEST_F(Template, RecoversKnownRigidMotionsAtTheirCentre)
{
  const std::vector<Motion> motions = {{{8, -6, 4}, {-7, 9, -5}},
                                       {{-10, 5, -7}, {10, -4, 8}},
                                       {{4, 10, -9}, {-9, -10, 3}},
                                       {{-6, -8, 10}, {5, 7, -10}}};
  if (!WriteCopies(motions, {templates::kNone, templates::kLesionAndCavity, templates::kNeckCut, templates::kNone}))
    GTEST_SKIP() << "shared data file " << Shared(kSubject) << " is not available";
  std::vector<std::string> words = {"-in"};
  words.insert(words.end(), inputs.begin(), inputs.end());
  words.insert(words.end(), {"-o", folder + "t", "-threads", "2"});
  ASSERT_EQ(RunWords(words), 0);
  for (const char* name : {"t_template.nii.gz", "t_01.nii.gz", "t_04.nii.gz", "t_04.AFF"})
    EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
  ExpectMapsAreTheMotions(folder + "t", motions, original, 0.05);
}

// Three copies also scaled by up to 5 % along their voxel axes: twelve
// parameters an image on 2 mm voxels with noise, within a fifth of a
// millimetre.
TEST_F(Template, RecoversKnownAffineMapsWithAffine)
{
  const std::vector<Motion> motions = {{{6, -4, 3}, {-5, 6, -3}, {1.04, 0.97, 1.0}},
                                       {{-5, 3, -6}, {7, -3, 5}, {0.96, 1.03, 1.02}},
                                       {{3, 7, -4}, {-6, -7, 2}, {1.0, 1.0, 0.95}}};
  if (!WriteCopies(motions, {templates::kNone, templates::kNone, templates::kNone}))
    GTEST_SKIP() << "shared data file " << Shared(kSubject) << " is not available";
  ASSERT_EQ(RunWords({"-in", inputs[0], inputs[1], inputs[2], "-o", folder + "t", "-affine", "-threads", "2"}), 0);
  ExpectMapsAreTheMotions(folder + "t", motions, original, 0.2);
}

// The same files whatever the thread count and the order of the images
// (each image's outputs carry its own number).
TEST_F(Template, SameFilesForAnyThreadCountAndInputOrder)
{
  const std::vector<Motion> motions = {{{5, -3, 2}, {-4, 6, -2}}, {{-4, 2, -5}, {6, -2, 5}}, {{2, 6, -3}, {-5, -6, 2}}};
  if (!WriteCopies(motions, {templates::kNone, templates::kNeckCut, templates::kNone}))
    GTEST_SKIP() << "shared data file " << Shared(kSubject) << " is not available";
  ASSERT_EQ(RunWords({"-in", inputs[0], inputs[1], inputs[2], "-o", folder + "a", "-threads", "1", "-iterations",
                      "2"}),
            0);
  ASSERT_EQ(RunWords({"-in", inputs[2], inputs[0], inputs[1], "-o", folder + "b", "-threads", "3", "-iterations",
                      "2"}),
            0);
  EXPECT_EQ(Bytes(folder + "a_template.nii.gz"), Bytes(folder + "b_template.nii.gz"));
  const char* const a[] = {"01", "02", "03"};
  const char* const b[] = {"02", "03", "01"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "image " << i + 1);
    // The maps' grid records name their template file: a_ and b_.
    std::string map = Bytes(folder + "a_" + a[i] + ".AFF");
    const size_t name = map.find("file a_template.nii.gz");
    ASSERT_NE(name, std::string::npos);
    map.replace(name, 22, "file b_template.nii.gz");
    EXPECT_EQ(map, Bytes(folder + "b_" + b[i] + ".AFF"));
    EXPECT_EQ(Bytes(folder + "a_" + a[i] + ".nii.gz"), Bytes(folder + "b_" + b[i] + ".nii.gz"));
  }
}

TEST_F(Template, RefusesCommandLinesItCannotRun)
{
  struct Case
  {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"-in", "a.nii.gz", "-o", "t"}, "error: -in needs at least two images: a template of one image is the image\n"},
      {{"-in", "a.nii.gz", "b.nii.gz"}, "error: razozo-template needs -in IMAGE IMAGE [IMAGE...] and -o PREFIX\n"},
      {{"-in", "a.nii.gz", "b.nii.gz", "-o", "t", "-rigid", "-affine"}, "error: give one kind: -rigid or -affine\n"},
      {{"-in", "a.nii.gz", "b.nii.gz", "-o", "t", "-iterations", "0"},
       "error: -iterations 0: the number of iterations must be a whole number from 1 to 100, not 0\n"},
      {{"-in", "missing.nii.gz", "b.nii.gz", "-o", "t"},
       "error: the input image missing.nii.gz does not exist (tried missing.nii.gz and missing.nii)\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunWords(c.words), 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

}  // namespace
