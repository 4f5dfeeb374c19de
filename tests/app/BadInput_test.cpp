// The razozo program on bad input: each case ends with its expected status
// and message and never crashes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppFixtures.h"
#include "base/console.h"

namespace {

struct Outcome
{
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string err;
};

std::string Slurp(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Patch(const std::string& path, long offset, const void* data, size_t size)
{
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(static_cast<const char*>(data), static_cast<long>(size));
}

class BadInput : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    g_iVerbose = 0;
    folder = testing::TempDir() + "razozo_BadInput/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto blob = [](int x, int y, int z) { return 1000 - 10 * ((x - 7) * (x - 7) + (y - 6) * (y - 6) + (z - 5) * (z - 5)); };
    target = WriteVolume(folder + "target.nii", 14, 12, 10, blob);
    source = WriteVolume(folder + "source.nii", 14, 12, 10, blob);
    WriteVolume(folder + "emptymask.nii", 14, 12, 10, [](int, int, int) { return 0; });
    WriteVolume(folder + "smallmask.nii", 5, 4, 3, [](int, int, int) { return 1; });
    mevImageDataT<short> flat;
    const int size[4] = {14, 12, 1, 1};
    const float spacing[4] = {1, 1, 1, 1};
    mevImageInfo orientation;
    flat.NewImage(2, size, spacing, &orientation);
    SaveImage(&flat, 15, folder + "flat.nii");
    const short two = 2;  // dim[0]: a 2-D file (our writer always writes three)
    Patch(folder + "flat.nii", 40, &two, sizeof(two));
    std::ofstream(folder + "empty.nii") << "";
    std::filesystem::create_directories(folder + "directory.nii");
    std::filesystem::copy_file(target, folder + "zerospacing.nii");
    const float zeros[3] = {0, 0, 0};
    Patch(folder + "zerospacing.nii", 80, zeros, sizeof(zeros));
    std::filesystem::copy_file(target, folder + "negativespacing.nii");
    const float negative[3] = {-1, -1, -1};
    Patch(folder + "negativespacing.nii", 80, negative, sizeof(negative));
    std::filesystem::copy_file(target, folder + "singular.nii");
    const short codes[2] = {0, 1};  // qform off, sform on with an all-zero matrix
    Patch(folder + "singular.nii", 252, codes, sizeof(codes));
    std::filesystem::copy_file(target, folder + "truncated.nii");
    std::filesystem::resize_file(folder + "truncated.nii", 400);
    std::ofstream(folder + "garbage.AFF") << "#dimension#\nthree\n";
    std::ofstream(folder + "garbage.gipl") << "not a gipl file at all";
  }

  Outcome Run(const std::string& options)
  {
    const std::string err = folder + "err.txt";
    const std::string command = std::string(RAZOZO_BINARY) + " " + options + " > /dev/null 2> '" + err + "' < /dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.err = Slurp(err);
    return outcome;
  }

  static std::string folder, target, source;
};

std::string BadInput::folder, BadInput::target, BadInput::source;

struct Case
{
  const char* label;
  std::string options;  // after -target/-source unless it starts with '!'
  int status;
  const char* message;  // expected in standard error ("" for none)
};

TEST_F(BadInput, EveryCaseEndsWithItsStatusAndMessage)
{
  const std::string pair = "-target " + target + " -source " + source;
  const std::string out = " -o " + folder + "out -notsaveimage";
  const std::vector<Case> cases = {
      {"missing target file", "!-target " + folder + "absent.nii -source " + source, 255, "error: open test image"},
      {"missing source file", "!-target " + target + " -source " + folder + "absent.nii", 255, "error: open ref image"},
      {"missing target mask", "-maskt " + folder + "absent.nii", 255, "error: open mask image test"},
      {"missing source mask", "-maskr " + folder + "absent.nii", 255, "error: open mask image ref"},
      {"directory as target", "!-target " + folder + "directory.nii -source " + source, 255, "error: open test image"},
      {"empty target file", "!-target " + folder + "empty.nii -source " + source, 255, "header is truncated"},
      {"truncated target pixels", "!-target " + folder + "truncated.nii -source " + source, 255, "shorter than its header says"},
      {"singular orientation", "!-target " + folder + "singular.nii -source " + source, 255, "orientation matrix is singular"},
      {"zero spacing reads as 1", "!-target " + folder + "zerospacing.nii -source " + source + out + " -steps 0", 0, ""},
      {"negative spacing reads as its size", "!-target " + folder + "negativespacing.nii -source " + source + out + " -steps 0", 0, ""},
      {"damaged GIPL target", "!-target " + folder + "garbage.gipl -source " + source, 255, "header is shorter"},
      {"2-D target, 3-D source", "!-target " + folder + "flat.nii -source " + source + out, 1,
       "error: test image and ref image should have same dimension"},
      {"mask with no voxel set", "-maskt " + folder + "emptymask.nii" + out, 255,
       "error: optimization failed due to metric get value and delta cost"},
      {"ROI outside the image", "-roi 100 100 100 -ROI 120 120 120" + out, 255, "error: optimization failed"},
      {"no overlap after pre-alignment", "-pre t 500 0 0" + out, 255, "error: optimization failed"},
      {"value with no overlap", "-pre t 500 0 0 -steps 0 -o " + folder + "v.txt -value a", 255, "no sample of the target"},
      {"-steps 0 with -value", "-steps 0 -length 0 -o " + folder + "v.txt -value a", 0, ""},
      {"unwritable output folder", "-steps 0 -o " + folder + "absent/dir/out", 255, "error: "},
      {"unwritable value file", "-steps 0 -o " + folder + "absent/v.txt -value a", 255, "error: open file name"},
      {"no target at all", "!-source " + source + out, 255, "error: please set -target "},
      {"no arguments for -o", "-steps 0 -notsaveimage -o", 0, ""},
      {"-sub with two numbers", "-steps 0" + out + " -sub 4 4", 0, ""},
      {"numbers that are not numbers", "-steps many -length some" + out, 0, ""},
      {"more than 20 levels", "-Reg 25 -steps 0" + out, 0, "at most 20 levels"},
      {"more than 20 values", "-steps 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" + out, 0,
       "only 20 levels can be set"},
      {"unknown iPreType", "-pre 7" + out, 255, "error: unknown iPreType 7"},
      {"free-form deformation refused", "-ffd" + out, 255, "please use mevffd"},
      {"locally affine refused", "-localaffine" + out, 255, "please use mevlarm"},
      {"unreadable pre-transformation", "-pre 0 " + folder + "absent.AFF" + out, 255, "error: read transform file"},
      {"damaged pre-transformation", "-pre 0 " + folder + "garbage.AFF" + out, 255, "error: read transform file"},
      {"missing region files", "-pre cbplus4 a b -steps 0" + out, 255, "error: set CBPlusFour parameters failed"},
      {"-mimg with a missing file", "-mimg 1 " + target + " " + folder + "absent.nii" + out, 255,
       "error: open multiple image"},
      {"unknown preset", "-preset nonrigid" + out, 255, "error: -preset needs one of: rigid, rigid-fast, affine"},
      {"-mimg with too few files", "-mimg 2 " + target + " " + source + out, 255, "error: -mimg 2 needs 2 target"},
      {"empty preset intensity range", "-MIIB 5 100 50 -steps 0" + out, 255,
       "the preset intensity range 100 to 50 is empty"},
      {"zero histogram bins", "-MI 1 2 0" + out, 255, "the number of histogram bins must be at least 1"},
      {"mask of another size", "-maskt " + folder + "smallmask.nii -steps 0" + out, 0, ""},
      {"extra unknown words", "these words mean nothing -steps 0" + out, 0, ""},
      {"verbosity word that is no number", "-v loud -steps 0" + out, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string options = c.options[0] == '!' ? c.options.substr(1) : pair + " " + c.options;
    const Outcome outcome = Run(options);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    if (*c.message) {
      EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
  }
}

}  // namespace
