// Whole runs of the program on blobs made in code: the source is the same
// analytic blob image seen through a known transformation K (sampled
// exactly, not resampled), and the run must recover K. One table over the
// transformation kinds, three measures and both dimensions (one test each,
// so a failure names its case and the cases run in parallel), judged by the
// largest displacement of the target box corners. No outside data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "VerbosityGuard.h"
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

struct RecoveryCase
{
  int dimension;
  const Kind* kind;
  const Measure* measure;
};

std::string CaseName(const RecoveryCase& c)
{
  return std::to_string(c.dimension) + "D_" + (c.kind->word + 1) + "_" + c.measure->name;
}

// Shown by the test listing instead of the bytes of the record.
void PrintTo(const RecoveryCase& c, std::ostream* out)
{
  *out << CaseName(c);
}

class Recovery : public testing::TestWithParam<RecoveryCase>
{
protected:
  const VerbosityGuard m_Quiet{0};  // keeps the chatter of the fixture writes out
};

TEST_P(Recovery, RecoversAKnownTransformation)
{
  const RecoveryCase& c = GetParam();
  const std::string folder = ScratchFolder();
  const std::string target = folder + "target.nii", source = folder + "source.nii", output = folder + "out";
  WriteBlobs(target, c.dimension, nullptr);
  mevImageDataT<short> grid;
  ASSERT_TRUE(grid.OpenImage(target));
  const mevTransformAffine K = MakeMotion(grid, c.dimension == 2 ? c.kind->motion2 : c.kind->motion3);
  WriteBlobs(source, c.dimension, &K);
  const std::string command = std::string(RAZOZO_BINARY) + " -target '" + target + "' -source '" + source + "' "
                            + c.kind->word + " " + c.measure->words
                            + " -Reg 2 -sub 4 4 4 -sub 3 3 3 -smootht 2 0 -smoothr 2 0 -length 2 0.5 -regular 2 -steps 60"
                            + " -notsaveimage -v 0 -o '" + output + "' > '" + output + ".log' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  mevTransformAffine result;
  ASSERT_TRUE(result.ReadTransform((output + ".AFF").c_str()));
  const double error = CornerDisplacement(grid, result, K);
  RecordProperty("corner_error_mm", std::to_string(error));
  // Half a voxel of the 2 mm blob grid at every corner of the target box.
  EXPECT_LT(error, 1.0) << "largest corner displacement (mm)";
}

std::vector<RecoveryCase> AllCases()
{
  std::vector<RecoveryCase> cases;
  for (int dimension : {3, 2})
    for (const Kind& kind : kKinds)
      for (const Measure& measure : kMeasures)
        cases.push_back({dimension, &kind, &measure});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KindMeasureDimension, Recovery, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<RecoveryCase>& info) { return CaseName(info.param); });

}  // namespace
