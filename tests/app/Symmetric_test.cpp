// Whole runs of "-symmetric" on blobs made in code (see BlobFixtures.h):
// swapping target and source gives the inverse transformation, the halfway
// images of a rigidly moved pair line up half way, the result does not
// depend on the thread count, and what cannot run symmetrically is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "base/console.h"
#include "optimizer/mevSymmetricAffineObjective.h"
#include "transform/mevGridRecord.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

using namespace blobs;

// Shared option words added to every run, so that each run uses the fast engine with one fixed
// schedule: two -sub spacings (4 then 3, in mm by the usage text), each -smooth and -length word
// with two values, and a step limit. Keeping them identical across runs lets two runs be compared
// directly.
const char* const kSchedule =
    " -engine fast -Reg 2 -sub 4 4 4 -sub 3 3 3 -smootht 2 0 -smoothr 2 0 -length 2 0.5 -regular 2 -steps 60";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, and the
// refusal test relies on that to show that no output was written.
std::string Slurp(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program; answers its exit status (0-255).
int RunProgram(const std::string& words, const std::string& log)
{
  // "-v 0" comes first, so a later "-v" in the words would win. Standard output goes to the log
  // and standard error to log + ".err". The single quotes keep each path one shell word.
  const std::string command = std::string(RAZOZO_BINARY) + " -v 0 " + words + " > '" + log + "' 2> '" + log + ".err'";
  const int status = std::system(command.c_str());
  // An end by a signal answers -1, which lies outside 0-255 and so never matches an expected
  // status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lays the matrix out row-major, with element (r, c) at 4r + c. CornerDistance and the mevHalfway
// calls take this layout.
void MatrixOf(const mevTransformAffine& t, double m[16])
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m[4 * r + c] = t.m_fMatrix[r][c];
}

// The largest distance (mm) between a(x) and b(x) over the corners of the
// image box.
double CornerDistance(const mevImageDataT<short>& image, const double a[16], const double b[16])
{
  // The difference of two affine maps is affine, and its length is convex, so the largest value
  // over the box lies at a corner. The eight corners therefore bound the distance everywhere
  // inside the box.
  const int* size = image.m_ImageInfo.m_iSize;
  double largest = 0.0;
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the corner pick the far end of x, y and z. For example, corner 5 (binary
    // 101) is (size[0]-1, 0, size[2]-1) in voxels, and the next line turns it into world mm.
    float p[4] = {corner & 1 ? size[0] - 1.0f : 0.0f, corner & 2 ? size[1] - 1.0f : 0.0f,
                  corner & 4 ? size[2] - 1.0f : 0.0f, 0};
    image.ImageToWorld(p);
    double d2 = 0.0;
    for (int r = 0; r < 3; ++r) {
      // Only the top three rows are applied; the bottom row of an affine matrix does not move a
      // point.
      const double pa = a[4 * r] * p[0] + a[4 * r + 1] * p[1] + a[4 * r + 2] * p[2] + a[4 * r + 3];
      const double pb = b[4 * r] * p[0] + b[4 * r + 1] * p[1] + b[4 * r + 2] * p[2] + b[4 * r + 3];
      d2 += (pa - pb) * (pa - pb);
    }
    largest = std::max(largest, std::sqrt(d2));
  }
  return largest;
}

// Row-major, like the matrices filled by MatrixOf.
const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// For each kind word the test runs forward (target to source) and backward (roles swapped) with
// -symmetric. The backward result composed after the forward one must be the identity to 1e-4 mm
// at the box corners. The forward result must also recover the known motion to within 1 mm.
TEST(Symmetric, SwappingTheImagesGivesTheInverseTransformationForEveryKind)
{
  const VerbosityGuard quiet(0);
  const std::string folder = ScratchFolder();
  const std::string target = folder + "target.nii";
  WriteBlobs(target, 3, nullptr);
  mevImageDataT<short> grid;
  ASSERT_TRUE(grid.OpenImage(target));
  struct Case
  {
    const char* word;
    Motion motion;
  };
  // The fourth member of Motion is non-zero only for the kinds that allow shear, -skew and -aff.
  const Case cases[] = {
      {"-rig", {{3, -2, 4}, {2, -1.5f, 1}, {1, 1, 1}, {}}},
      {"-scale", {{2, -3, 3}, {-1.5f, 2, 1}, {1.06f, 0.95f, 1.04f}, {}}},
      {"-skew", {{2, 2, -3}, {1, 1, -2}, {1, 1, 1}, {3, 0, 0, -2, 2, 0}}},
      {"-aff", {{-2, 3, 2}, {1.5f, -1, 2}, {0.95f, 1.05f, 1.03f}, {2, 0, 0, 2, -2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const mevTransformAffine K = MakeMotion(grid, c.motion);
    // c.word + 1 skips the leading dash, so "-rig" names the file "sourcerig.nii".
    const std::string source = folder + "source" + (c.word + 1) + ".nii";
    WriteBlobs(source, 3, &K);
    const std::string forward = folder + "forward" + (c.word + 1), backward = folder + "backward" + (c.word + 1);
    ASSERT_EQ(RunProgram("-target '" + target + "' -source '" + source + "' " + c.word + kSchedule
                      + " -symmetric -notsaveimage -o '" + forward + "'",
                  forward + ".log"),
              0);
    ASSERT_EQ(RunProgram("-target '" + source + "' -source '" + target + "' " + c.word + kSchedule
                      + " -symmetric -notsaveimage -o '" + backward + "'",
                  backward + ".log"),
              0);
    mevTransformAffine ab, ba;
    ASSERT_TRUE(ab.ReadTransform((forward + ".AFF").c_str()));
    ASSERT_TRUE(ba.ReadTransform((backward + ".AFF").c_str()));
    double mab[16], mba[16], round[16], truth[16];
    MatrixOf(ab, mab);
    MatrixOf(ba, mba);
    // Composes the two results, giving B->A applied after A->B, as the failure message below says.
    mevHalfway::Multiply(mba, mab, round);
    // The tolerance is four orders tighter than the recovery check. Swapping the images should
    // give the inverse to rounding precision, while finding K itself is only approximate.
    EXPECT_LT(CornerDistance(grid, round, kIdentity), 1e-4) << "B->A after A->B at the target corners (mm)";
    MatrixOf(K, truth);
    EXPECT_LT(CornerDistance(grid, mab, truth), 1.0) << "recovery of the known motion (mm)";
  }
}

// The same rigid pair is run with 1 and then 2 threads, writing the halfway outputs too. All six
// files must match byte for byte. The first run's transformations are then checked against the
// square root of the motion, and its two halfway images against each other.
TEST(Symmetric, HalfwayImagesOfARigidPairLineUpHalfWayForEveryThreadCount)
{
  const VerbosityGuard quiet(0);
  const std::string folder = ScratchFolder();
  const std::string target = folder + "target.nii", source = folder + "source.nii";
  WriteBlobs(target, 3, nullptr);
  mevImageDataT<short> grid;
  ASSERT_TRUE(grid.OpenImage(target));
  const mevTransformAffine K = MakeMotion(grid, {{6, -4, 5}, {4, -3, 3}, {1, 1, 1}, {}});
  WriteBlobs(source, 3, &K);
  // These are the suffixes that -o and -halfway write when both are given the same prefix.
  const char* const names[] = {".AFF", "_target.AFF", "_source.AFF", "_target.nii.gz", "_source.nii.gz", "_qc.png"};
  std::string files[2][6];
  for (int threads : {1, 2}) {
    const std::string out = folder + "run" + std::to_string(threads);
    ASSERT_EQ(RunProgram("-target '" + target + "' -source '" + source + "' -rig" + kSchedule + " -symmetric -threads "
                      + std::to_string(threads) + " -notsaveimage -o '" + out + "' -halfway '" + out + "'",
                  out + ".log"),
              0);
    for (int k = 0; k < 6; ++k) {
      // Index 0 holds the 1-thread run and index 1 the 2-thread run. An empty string means the
      // file was missing.
      files[threads - 1][k] = Slurp(out + names[k]);
      EXPECT_FALSE(files[threads - 1][k].empty()) << names[k];
    }
  }
  // The halfway .AFF files name their halfway images, run1_... and run2_....
  for (int k = 1; k <= 2; ++k)
    for (size_t at = files[1][k].find("file run2_"); at != std::string::npos; at = files[1][k].find("file run2_", at))
      files[1][k][at + 8] = '1';
  // Compares the files once the 2-thread halfway .AFF texts have had their image names patched: at
  // + 8 is the '2' in "file run2_" (5 letters of "file " plus 3 of "run"). After the patch every
  // file must match.
  for (int k = 0; k < 6; ++k)
    EXPECT_TRUE(files[0][k] == files[1][k]) << names[k] << " differs between 1 and 2 threads";

  // Halfway world -> source is the square root of K, -> target its inverse.
  const std::string out = folder + "run1";
  mevTransformAffine toTarget, toSource;
  ASSERT_TRUE(toTarget.ReadTransform((out + "_target.AFF").c_str()));
  ASSERT_TRUE(toSource.ReadTransform((out + "_source.AFF").c_str()));
  double k[16], half[16], halfInverse[16], st[16], ss[16];
  MatrixOf(K, k);
  // Both helpers report failure, and the checks below need a real root and its inverse.
  ASSERT_TRUE(mevHalfway::SquareRoot(k, half));
  ASSERT_TRUE(mevHalfway::Invert(half, halfInverse));
  MatrixOf(toTarget, st);
  MatrixOf(toSource, ss);
  // The tolerance of 0.2 mm is the largest corner distance inside the target box.
  EXPECT_LT(CornerDistance(grid, ss, half), 0.2) << "halfway -> source against the root of the motion (mm)";
  EXPECT_LT(CornerDistance(grid, st, halfInverse), 0.2) << "halfway -> target against its inverse (mm)";

  // The two halfway images share one grid and show the blobs in one place.
  mevImageDataT<short> a, b;
  ASSERT_TRUE(a.OpenImage(out + "_target.nii.gz"));
  ASSERT_TRUE(b.OpenImage(out + "_source.nii.gz"));
  // Per-voxel comparison below needs the two halfway images on one grid, so the sizes must agree
  // first.
  for (int axis = 0; axis < 3; ++axis)
    ASSERT_EQ(a.m_ImageInfo.m_iSize[axis], b.m_ImageInfo.m_iSize[axis]);
  // Each halfway .AFF records the halfway grid and the image it maps into.
  mevImageDataT<short> moved;
  ASSERT_TRUE(moved.OpenImage(source));
  // Each tuple pairs a halfway .AFF with its halfway image and with the original image it maps
  // into: the target grid for "_target" and the moved source for "_source".
  for (const auto& [file, halfway, image] :
       {std::tuple<const char*, const mevImageDataT<short>*, const mevImageDataT<short>*>{"_target.AFF", &a, &grid},
        {"_source.AFF", &b, &moved}}) {
    mevGridRecord from, to;
    // ReadGridRecord parses the two grid descriptions recorded in the .AFF text.
    ASSERT_TRUE(ReadGridRecord(Slurp(out + file), from, to)) << file;
    EXPECT_TRUE(SameGrid(from, GridRecordOf(halfway->m_ImageInfo))) << file;
    EXPECT_TRUE(SameGrid(to, GridRecordOf(image->m_ImageInfo))) << file;
    // Strips ".AFF" and adds the image suffix. For example, "_target.AFF" gives
    // "run1_target.nii.gz", the halfway image of the same run.
    EXPECT_EQ(from.name, "run1" + std::string(file).substr(0, std::string(file).size() - 4) + ".nii.gz");
  }
  double difference = 0.0, level = 0.0;
  long long count = 0;
  const int* size = a.m_ImageInfo.m_iSize;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        const double va = a.GetPixelByGreyscale(x, y, z, 0), vb = b.GetPixelByGreyscale(x, y, z, 0);
        // Only voxels that hold signal in both images count, so zero background does not hide
        // misalignment or lower the ratio.
        if (va <= 0.0 || vb <= 0.0)
          continue;
        difference += std::fabs(va - vb);
        level += va;
        ++count;
      }
  // Requiring over 10000 shared voxels keeps the ratio from passing on a tiny overlap.
  ASSERT_GT(count, 10000);
  EXPECT_LT(difference / level, 0.01) << "mean |halfway target - halfway source| over the mean level";
}

// Each refused combination must exit with status 255, print its exact error line, and leave
// out.AFF absent (empty when read).
TEST(Symmetric, WhatCannotRunSymmetricallyIsRefusedBeforeAnythingIsWritten)
{
  const VerbosityGuard quiet(0);
  const std::string folder = ScratchFolder();
  const std::string target = folder + "target.nii", source = folder + "source.nii";
  WriteBlobs(target, 3, nullptr);
  // The two images are identical; only the refusal matters here, never the registration.
  WriteBlobs(source, 3, nullptr);
  const std::string images = "-target '" + target + "' -source '" + source + "' -o '" + folder + "out'";
  struct Case
  {
    std::string words;
    const char* error;
  };
  // The third case omits "-engine fast", so the default engine is the one refused. The last two
  // name a target mask and a target region.
  const Case cases[] = {
      {" -rig -halfway '" + folder + "half'", "error: -halfway needs -symmetric\n"},
      {" -rig -symmetric -halfway", "error: -halfway needs a file name prefix\n"},
      {" -rig -symmetric", "error: -symmetric runs on the fast engine only (-engine fast or a preset)\n"},
      {" -rig -engine fast -symmetric -maskt '" + target + "'",
       "error: -symmetric does not take a target mask: it would favour the target\n"},
      {" -rig -engine fast -symmetric -roi 2 2 2 -ROI 20 20 20",
       "error: -symmetric does not take a target region: it would favour the target\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string log = folder + "refused.log";
    EXPECT_EQ(RunProgram(images + c.words, log), 255);
    const std::string errors = Slurp(log + ".err");
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    // Slurp gives an empty string for a missing file. This checks that the refusal came before any
    // output was written.
    EXPECT_TRUE(Slurp(folder + "out.AFF").empty());
  }
}

}  // namespace
