// Whole runs with the global search ("-search", "-search-flips") on the
// blob image made in code, its copy moved by a header edit (the exact
// truth K: target world p -> source world K(p)), judged by the largest
// displacement of the target box corners. No outside data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "base/console.h"
#include "transform/mevTransformAffine.h"

namespace {

using namespace blobs;

struct Scene
{
  std::string folder, target;
  mevImageDataT<short> grid;
};

const Scene& BlobScene()
{
  static Scene* scene = [] {
    auto* s = new Scene;
    g_iVerbose = 0;
    s->folder = ScratchFolder();
    s->target = s->folder + "search-target.nii";
    WriteBlobs(s->target, 3, nullptr);
    EXPECT_TRUE(s->grid.OpenImage(s->target));
    g_iVerbose = 1;
    return s;
  }();
  return *scene;
}

// The target moved by K in its header alone, written as `name`.
std::string MovedSource(const mevTransformAffine& K, const std::string& name)
{
  g_iVerbose = 0;
  mevImageDataT<short> image;
  EXPECT_TRUE(image.OpenImage(BlobScene().target));
  EXPECT_TRUE(TransformImageHeader(&image, &K.m_fMatrix[0][0]));
  const std::string path = BlobScene().folder + name + ".nii";
  EXPECT_TRUE(SaveImage(&image, 15, path));
  g_iVerbose = 1;
  return path;
}

// Runs razozo on the blob target and `source`; answers the exit status, the
// result in `result` and the run's standard error in `log`.
int RunRazozo(const std::string& source, const std::string& words, const std::string& name, mevTransformAffine& result,
        std::string& log)
{
  const std::string output = BlobScene().folder + name;
  const std::string command = std::string(RAZOZO_BINARY) + " -target '" + BlobScene().target + "' -source '" + source
                            + "' " + words + " -notsaveimage -v 0 -o '" + output + "' 2> '" + output + ".err' > /dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(output + ".err");
  std::stringstream text;
  text << in.rdbuf();
  log = text.str();
  g_iVerbose = 0;
  if (status == 0) {
    EXPECT_TRUE(result.ReadTransform((output + ".AFF").c_str()));
  }
  g_iVerbose = 1;
  return status;
}

std::string FileText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FarCase
{
  const char* name;
  const char* words;
  Motion motion;
  bool mirrored;
};

// Far beyond the levels' own reach: half a turn, a quarter turn with a
// 50 mm offset, and a header mirrored along one axis.
const FarCase kFarCases[] = {
    {"half-turn", "-preset rigid -search", {{180, 0, 0}, {4, -3, 2}, {1, 1, 1}, {}}, false},
    {"half-turn-oblique", "-preset rigid -search", {{0, 180, 35}, {-6, 5, 0}, {1, 1, 1}, {}}, false},
    {"quarter-turn-50mm", "-preset rigid -search", {{0, 0, 90}, {30, -40, 0}, {1, 1, 1}, {}}, false},
    {"quarter-turn-50mm-affine", "-preset affine -search", {{90, 20, 0}, {0, 30, -40}, {1, 1, 1}, {}}, false},
    {"mirrored", "-preset rigid -search-flips", {{0, 30, 90}, {8, 0, -6}, {-1, 1, 1}, {}}, true},
};

TEST(Search, RecoversHalfTurnsQuarterTurnsWithOffsetsAndMirroredHeaders)
{
  const std::string flipLine = "warning: the search found the source mirrored";
  for (const FarCase& c : kFarCases) {
    SCOPED_TRACE(c.name);
    const mevTransformAffine K = MakeMotion(BlobScene().grid, c.motion);
    const std::string source = MovedSource(K, std::string("far-") + c.name);
    mevTransformAffine result;
    std::string log;
    ASSERT_EQ(RunRazozo(source, c.words, std::string("far-") + c.name, result, log), 0) << log;
    const double error = CornerDisplacement(BlobScene().grid, result, K);
    RecordProperty(c.name, std::to_string(error));
    EXPECT_LT(error, 1.0) << "largest corner displacement (mm)";
    EXPECT_EQ(log.find(flipLine) != std::string::npos, c.mirrored) << log;
    // The progress report shows the search as a stage before the levels.
    EXPECT_NE(log.find("search, "), std::string::npos) << log;
    EXPECT_LT(log.find("search, "), log.find("level 1/3")) << log;
  }
}

TEST(Search, WithoutFlipsAMirroredHeaderIsNotReportedAsOne)
{
  const mevTransformAffine K = MakeMotion(BlobScene().grid, {{0, 30, 90}, {8, 0, -6}, {-1, 1, 1}, {}});
  const std::string source = MovedSource(K, "mirrored-noflips");
  mevTransformAffine result;
  std::string log;
  ASSERT_EQ(RunRazozo(source, "-preset rigid -search", "mirrored-noflips", result, log), 0) << log;
  EXPECT_EQ(log.find("warning: the search found the source mirrored"), std::string::npos) << log;
  EXPECT_GT(CornerDisplacement(BlobScene().grid, result, K), 5.0) << "a proper rotation cannot undo a mirror";
}

TEST(Search, ResultIsIdenticalForEveryThreadCount)
{
  const mevTransformAffine K = MakeMotion(BlobScene().grid, {{150, -60, 20}, {10, 20, -15}, {1, 1, 1}, {}});
  const std::string source = MovedSource(K, "threads");
  std::string first;
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    mevTransformAffine result;
    std::string log;
    const std::string name = "threads" + std::to_string(threads);
    ASSERT_EQ(RunRazozo(source, "-preset rigid -search-flips -threads " + std::to_string(threads), name, result, log), 0)
        << log;
    const std::string text = FileText(BlobScene().folder + name + ".AFF");
    if (first.empty())
      first = text;
    EXPECT_EQ(text, first);
  }
}

TEST(Search, APlanarPairIsLeftToTheLevelsWithAWarning)
{
  g_iVerbose = 0;
  const std::string target = BlobScene().folder + "planar-target.nii";
  WriteBlobs(target, 2, nullptr);
  g_iVerbose = 1;
  const std::string output = BlobScene().folder + "planar";
  const std::string command = std::string(RAZOZO_BINARY) + " -target '" + target + "' -source '" + target
                            + "' -search -rig -Reg 1 -steps 2 -notsaveimage -v 0 -o '" + output + "' 2> '" + output
                            + ".err' > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(FileText(output + ".err"), "warning: -search is not used: it searches 3-D images only\n");
}

// The movements of the preset bench (up to 15 degrees and 15 mm, one axis
// at a time and all six parameters at once): the search must find the
// start's own basin, so the result moves by less than 0.05 mm.
TEST(Search, LeavesTheResultsOfSmallMovementsUnchanged)
{
  const Motion motions[] = {{{15, 0, 0}, {0, 0, 0}, {1, 1, 1}, {}},
                            {{0, -15, 0}, {0, 0, 15}, {1, 1, 1}, {}},
                            {{0, 0, 15}, {15, 0, 0}, {1, 1, 1}, {}},
                            {{-10, 8, -12}, {-12, 10, 8}, {1, 1, 1}, {}},
                            {{12, -12, 10}, {10, -12, -10}, {1, 1, 1}, {}}};
  int k = 0;
  for (const Motion& motion : motions) {
    SCOPED_TRACE(k);
    const mevTransformAffine K = MakeMotion(BlobScene().grid, motion);
    const std::string source = MovedSource(K, "small" + std::to_string(k));
    mevTransformAffine plain, searched;
    std::string log;
    ASSERT_EQ(RunRazozo(source, "-preset rigid", "small-plain" + std::to_string(k), plain, log), 0) << log;
    ASSERT_EQ(RunRazozo(source, "-preset rigid -search", "small-search" + std::to_string(k), searched, log), 0) << log;
    EXPECT_LT(CornerDisplacement(BlobScene().grid, plain, K), 1.0);
    EXPECT_LT(CornerDisplacement(BlobScene().grid, searched, plain), 0.05) << "largest corner displacement (mm)";
    ++k;
  }
}

}  // namespace
