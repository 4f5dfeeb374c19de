// Whole runs of the program on blobs made in code: the source is the same
// analytic blob image seen through a known transformation K (sampled
// exactly, not resampled), and the run must recover K. One table over the
// transformation kinds, three measures and both dimensions, judged by the
// largest displacement of the target box corners. No outside data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "base/console.h"
#include "transform/mevTransformAffine.h"

namespace {

using namespace blobs;

struct Kind
{
  const char* word;
  Motion motion3, motion2;  // in 2-D only the in-plane angle, shift and scaling are sought
};

const Kind kKinds[] = {
    {"-rig", {{3, -2, 4}, {2, -1.5f, 1}, {1, 1, 1}, {}}, {{0, 0, 5}, {3, -2, 0}, {1, 1, 1}, {}}},
    {"-scale", {{2, -3, 3}, {-1.5f, 2, 1}, {1.06f, 0.95f, 1.04f}, {}}, {{0, 0, -4}, {-2, 2.5f, 0}, {1.06f, 0.95f, 1}, {}}},
    {"-skew", {{2, 2, -3}, {1, 1, -2}, {1, 1, 1}, {3, 0, 0, -2, 2, 0}}, {{0, 0, 4}, {2, 1, 0}, {1, 1, 1}, {}}},
    {"-aff", {{-2, 3, 2}, {1.5f, -1, 2}, {0.95f, 1.05f, 1.03f}, {2, 0, 0, 2, -2, 0}},
     {{0, 0, -3}, {-1, 2, 0}, {1.05f, 0.96f, 1}, {}}},
};

struct Measure
{
  const char* name;
  const char* words;
};

const Measure kMeasures[] = {{"NMI", ""}, {"CC", "-cc"}, {"SSD", "-ssd"}};

TEST(Recovery, EveryKindMeasureAndDimensionRecoversAKnownTransformation)
{
  g_iVerbose = 0;
  const std::string folder = ScratchFolder();
  for (int dimension : {3, 2}) {
    const std::string target = folder + "target" + std::to_string(dimension) + ".nii";
    WriteBlobs(target, dimension, nullptr);
    mevImageDataT<short> grid;
    ASSERT_TRUE(grid.OpenImage(target));
    for (const Kind& kind : kKinds) {
      const mevTransformAffine K = MakeMotion(grid, dimension == 2 ? kind.motion2 : kind.motion3);
      const std::string source = folder + "source" + std::to_string(dimension) + (kind.word + 1) + ".nii";
      WriteBlobs(source, dimension, &K);
      for (const Measure& measure : kMeasures) {
        const std::string name = std::to_string(dimension) + "D " + kind.word + " " + measure.name;
        SCOPED_TRACE(name);
        const std::string output = folder + std::to_string(dimension) + (kind.word + 1) + measure.name;
        const std::string command = std::string(RAZOZO_BINARY) + " -target '" + target + "' -source '" + source
                                  + "' " + kind.word + " " + measure.words
                                  + " -Reg 2 -sub 4 4 4 -sub 3 3 3 -smootht 2 0 -smoothr 2 0 -length 2 0.5 -regular 2 -steps 60"
                                  + " -notsaveimage -v 0 -o '" + output + "' > '" + output + ".log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        mevTransformAffine result;
        ASSERT_TRUE(result.ReadTransform((output + ".AFF").c_str()));
        const double error = CornerDisplacement(grid, result, K);
        RecordProperty(name, std::to_string(error));
        EXPECT_LT(error, 1.0) << "largest corner displacement (mm)";
      }
    }
  }
  g_iVerbose = 1;
}

}  // namespace
