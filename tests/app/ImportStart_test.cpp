// Whole runs started from another tool's result: a registration's own
// exports (ITK, FLIRT, world matrix) imported with -import-* start the next
// run exactly there (no step taken: the result is the imported matrix), and
// a start moved a few mm and degrees off converges back to the same result,
// with both engines. The source is stored with a negative determinant and
// the target with a positive one, so a missing x mirror or LPS flip shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "base/console.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

using namespace blobs;

// The blobs seen through K (null: none) on a grid of the given orientation.
void WriteBlobsOn(const std::string& path, mevImageInfo orientation, const mevTransformAffine* K)
{
  const int size[4] = {kSide3, kSide3, kSide3, 1};
  const float spacing[4] = {kSpacing, kSpacing, kSpacing, 1};
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  mevImageDataT<short> image;
  ASSERT_TRUE(image.NewImage(3, size, spacing, &orientation));
  FillWithBlobs(image, 3, K);
  ASSERT_TRUE(SaveImage(&image, 15, path));
}

// The blobs seen through K on a grid with x reversed (qfac -1, R = diag(-1,
// 1, -1)): determinant < 0, covering the target's box.
void WriteMirroredSource(const std::string& path, const mevTransformAffine& K)
{
  mevImageInfo orientation;
  orientation.m_fQuaternFac = -1, orientation.m_fQuaternC = 1;
  orientation.m_fQuaternOffset[0] = (kSide3 - 1) * kSpacing;
  WriteBlobsOn(path, orientation, &K);
}

class ImportStart : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolder();
    WriteBlobs(folder + "target.nii", 3, nullptr);
    ASSERT_TRUE(grid.OpenImage(folder + "target.nii"));
    K = MakeMotion(grid, {{3, -2, 4}, {2, -1.5f, 1}, {1, 1, 1}, {}});
    WriteMirroredSource(folder + "source.nii", K);
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output

  // Runs razozo on the pair; `output` names the .AFF (without suffix).
  void Run(const std::string& options, const std::string& output)
  {
    const std::string command = std::string(RAZOZO_BINARY) + " -target " + folder + "target.nii -source " + folder
                              + "source.nii -rig " + options + " -notsaveimage -v 0 -o " + folder + output + " > "
                              + folder + output + ".log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  mevTransformAffine Result(const std::string& output)
  {
    mevTransformAffine result;
    EXPECT_TRUE(result.ReadTransform((folder + output + ".AFF").c_str())) << output;
    return result;
  }

  std::string folder;
  mevImageDataT<short> grid;
  mevTransformAffine K;
};

const char* const kSchedule =
    "-Reg 2 -sub 4 4 4 -sub 3 3 3 -smootht 2 0 -smoothr 2 0 -length 2 0.5 -regular 2 -steps 60";

struct Import
{
  const char* option;
  const char* suffix;  // of the export, as the other tool names it
};

const Import kImports[] = {{"-import-itk", ".txt"}, {"-import-fsl", ".mat"}, {"-import-ras", ".ras.txt"}};

std::string Exports(const std::string& base)
{
  return " -export-itk " + base + ".txt -export-fsl " + base + ".mat -export-ras " + base + ".ras.txt";
}

TEST_F(ImportStart, EachExportStartsTheNextRunWhereTheLastEnded)
{
  Run(std::string(kSchedule) + Exports(folder + "first"), "first");
  const mevTransformAffine first = Result("first");
  ASSERT_LT(CornerDisplacement(grid, first, K), 1.0) << "the first run must recover K for the check to mean anything";
  // A start 3 to 4 mm and 2 to 3 degrees off the first result, written by
  // the exports of a run that takes no step.
  Run("-pre 0 " + folder + "first.AFF -pre t 3 -2 2 -pre r 2 -3 2 -steps 0" + Exports(folder + "moved"), "moved");
  const double offStart = CornerDisplacement(grid, Result("moved"), first);
  ASSERT_GT(offStart, 3.0);
  for (const Import& import : kImports)
    for (const char* engine : {"fd", "fast"}) {
      const std::string label = std::string(import.option) + " -engine " + engine;
      SCOPED_TRACE(label);
      const std::string name = std::string(import.option + 8) + engine;
      // No step: the result is the imported matrix (float storage of the
      // .AFF parameters and the 10 digits of FLIRT text: well below 0.01 mm).
      Run(std::string(import.option) + " " + folder + "first" + import.suffix + " -engine " + engine + " -steps 0",
          name + "still");
      EXPECT_LT(CornerDisplacement(grid, Result(name + "still"), first), 0.01);
      // From the moved start the run converges back: within 0.5 mm, a
      // quarter of a voxel, of the first result and of K.
      Run(std::string(import.option) + " " + folder + "moved" + import.suffix + " -engine " + engine + " " + kSchedule,
          name + "back");
      const mevTransformAffine back = Result(name + "back");
      const double fromFirst = CornerDisplacement(grid, back, first), fromK = CornerDisplacement(grid, back, K);
      RecordProperty(label, std::to_string(fromFirst) + " mm from the first result, " + std::to_string(fromK)
                                + " mm from K, start " + std::to_string(offStart) + " mm off");
      EXPECT_LT(fromFirst, 0.5);
      EXPECT_LT(fromK, 0.5);
    }
}

// A rigid run from an affine start keeps the imported scaling and skew and
// optimises rotation and shift, as it does from a matrix file given to
// "-pre 0" (read here from the same numbers as a plain .mat).
TEST_F(ImportStart, ARigidRunKeepsTheImportedScalingAsFromAMatrixFile)
{
  const char* rows = "1.08 0.03 0 1\n0 0.95 0.02 -1\n0.01 0 1.04 0.5\n0 0 0 1\n";
  std::ofstream(folder + "start.ras.txt") << rows;
  std::ofstream(folder + "start.mat") << rows;
  Run("-import-ras " + folder + "start.ras.txt " + kSchedule, "imported");
  Run("-pre 0 " + folder + "start.mat " + kSchedule, "matrix");
  const mevTransformAffine imported = Result("imported"), matrix = Result("matrix");
  for (int d = 0; d < 3; ++d) {
    EXPECT_FLOAT_EQ(imported.m_fScaling[d], matrix.m_fScaling[d]) << "axis " << d;
    EXPECT_NEAR(imported.m_fScaling[d], d == 0 ? 1.08 : d == 1 ? 0.95 : 1.04, 0.01) << "axis " << d;
  }
  for (int k = 0; k < 6; ++k)
    EXPECT_FLOAT_EQ(imported.m_fSkew[k], matrix.m_fSkew[k]) << "skew " << k;
}

// Multislice runs turn the images' headers by the target's directions
// before the set-up; an import must still read the files' own geometry.
// The target is turned 30 degrees about z, so a missed turn shows.
TEST_F(ImportStart, MultisliceRunsImportInTheFilesOwnGeometry)
{
  mevImageInfo turned;
  turned.m_fQuaternD = static_cast<float>(std::sin(M_PI / 12));
  turned.m_fQuaternOffset[0] = 22, turned.m_fQuaternOffset[1] = -8;
  WriteBlobsOn(folder + "turned.nii", turned, nullptr);
  const std::string pair = " -target " + folder + "turned.nii -source " + folder + "source.nii -multislice ";
  auto run = [&](const std::string& options, const std::string& output) {
    const std::string command = std::string(RAZOZO_BINARY) + pair + options + " -steps 0 -notsaveimage -v 0 -o "
                              + folder + output + " > " + folder + output + ".log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    mevTransformAffine result;
    EXPECT_TRUE(result.ReadTransform((folder + output + ".AFF").c_str())) << output;
    return result;
  };
  mevImageDataT<short> target;
  ASSERT_TRUE(target.OpenImage(folder + "turned.nii"));
  const mevTransformAffine first = run("-pre t 3 -2 1 -pre r 2 -1 4" + Exports(folder + "first"), "first");
  for (const Import& import : kImports) {
    SCOPED_TRACE(import.option);
    const mevTransformAffine still =
        run(std::string(import.option) + " " + folder + "first" + import.suffix, import.option + 8);
    EXPECT_LT(CornerDisplacement(target, still, first), 0.01);
  }
}

// Marks a written image as 2-D in its NIfTI header (dim[0] = 2): our writer
// always writes three dimensions.
void MarkTwoDimensional(const std::string& path)
{
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const short two = 2;
  file.seekp(40);
  file.write(reinterpret_cast<const char*>(&two), sizeof(two));
}

// 2-D images: the ITK text is the 2_2 form; each export imported with no
// step gives the run's result back.
TEST(ImportStartPlanar, EachExportOfA2DRunStartsWhereItEnded)
{
  const VerbosityGuard quiet(0);
  const std::string folder = ScratchFolder();
  WriteBlobs(folder + "target.nii", 2, nullptr);
  MarkTwoDimensional(folder + "target.nii");
  mevImageDataT<short> grid;
  ASSERT_TRUE(grid.OpenImage(folder + "target.nii"));
  const mevTransformAffine K = MakeMotion(grid, {{0, 0, 5}, {3, -2, 0}, {1, 1, 1}, {}});
  WriteBlobs(folder + "source.nii", 2, &K);
  MarkTwoDimensional(folder + "source.nii");
  ASSERT_EQ(grid.GetDimension(), 2);
  auto run = [&](const std::string& options, const std::string& output) {
    const std::string command = std::string(RAZOZO_BINARY) + " -target " + folder + "target.nii -source " + folder
                              + "source.nii -rig " + options + " -notsaveimage -v 0 -o " + folder + output + " > "
                              + folder + output + ".log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    mevTransformAffine result;
    EXPECT_TRUE(result.ReadTransform((folder + output + ".AFF").c_str())) << output;
    return result;
  };
  const mevTransformAffine first = run(std::string(kSchedule) + Exports(folder + "first"), "first");
  ASSERT_LT(CornerDisplacement(grid, first, K), 1.0);
  for (const Import& import : kImports) {
    SCOPED_TRACE(import.option);
    const mevTransformAffine still =
        run(std::string(import.option) + " " + folder + "first" + import.suffix + " -steps 0", import.option + 8);
    EXPECT_EQ(still.GetDimension(), 2);
    EXPECT_LT(CornerDisplacement(grid, still, first), 0.01);
  }
}

}  // namespace
