// The driver's level loop in-process: a known rigid misalignment of blobs
// made in code is recovered by two levels (coarse sampling and a long step,
// then fine sampling and a short one). The second level alone cannot move
// far enough, so the result shows that each level starts where the last one
// ended.
#include "app/razozoDriver.h"

#include <gtest/gtest.h>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "base/console.h"
#include "VerbosityGuard.h"

namespace {

using namespace blobs;

double CornerErrorOfRun(const std::string& target, const std::string& source, const mevImageDataT<short>& grid,
                        const mevTransformAffine& K, const std::string& firstSteps, const std::string& output)
{
  Argv args({"-target", target, "-source", source, "-Reg", "2", "-sub", "6", "6", "6", "-sub", "3", "3", "3",
             "-smootht", "3", "0", "-smoothr", "3", "0", "-length", "3", "0.25", "-regular", "2", "-steps",
             firstSteps, "8", "-notsaveimage", "-o", output});
  int status = 0;
  {
    const VerbosityGuard quiet(0);
    status = RunRegistration(args.argc(), args.argv());
  }
  EXPECT_EQ(status, 0);
  mevTransformAffine result;
  EXPECT_TRUE(result.ReadTransform((output + ".AFF").c_str()));
  return CornerDisplacement(grid, result, K);
}

TEST(RegistrationLevel, TwoLevelsOfTheDriverRecoverARigidMisalignment)
{
  const std::string folder = ScratchFolder();
  const std::string target = folder + "target.nii", source = folder + "source.nii";
  mevImageDataT<short> grid;
  mevTransformAffine K;
  {
    const VerbosityGuard quiet(0);
    WriteBlobs(target, 3, nullptr);
    ASSERT_TRUE(grid.OpenImage(target));
    K = MakeMotion(grid, {{2, -3, 4}, {3, -2, 2.5f}, {1, 1, 1}, {}});
    WriteBlobs(source, 3, &K);
  }
  // Half a voxel (2 mm voxels) at every corner of the box.
  const double both = CornerErrorOfRun(target, source, grid, K, "60", folder + "both");
  EXPECT_LT(both, 1.0);
  // Without the steps of the first level, the same second level stays far off.
  const double secondOnly = CornerErrorOfRun(target, source, grid, K, "0", folder + "second");
  EXPECT_GT(secondOnly, 3.0);
  RecordProperty("corner_error_mm", std::to_string(both));
  RecordProperty("second_level_only_corner_error_mm", std::to_string(secondOnly));
}

}  // namespace
