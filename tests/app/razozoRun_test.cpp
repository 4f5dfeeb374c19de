// Whole runs of the driver in-process: output files, value-only mode,
// failures of the output step.
#include "app/razozoDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppFixtures.h"
#include "base/console.h"
#include "nifti1_io.h"
#include "transform/mevGridRecord.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Blob(int x, int y, int z)
{
  // A peak of 1000 at voxel (9, 8, 7), falling by 10 per squared voxel distance, with z counted
  // twice. For example, Blob(6, 6, 7) = 1000 - 10 * (9 + 4) = 870.
  return 1000 - 10 * ((x - 9) * (x - 9) + (y - 8) * (y - 8) + 2 * (z - 7) * (z - 7));
}

class Run : public testing::Test
{
protected:
  // Each test gets a scratch folder with two 18x16x14 volumes, where source(x, y, z) is target(x +
  // 1, y, z): a one-voxel shift in x.
  void SetUp() override
  {
    folder = ScratchFolder();
    target = WriteVolume(folder + "target.nii", 18, 16, 14, Blob);
    source = WriteVolume(folder + "source.nii", 18, 16, 14, [](int x, int y, int z) { return Blob(x + 1, y, z); });
  }
  // Returns the driver's own code, 0 on success and -1 on failure in these tests, with verbosity
  // at 0 only for this call.
  int RunWords(std::vector<std::string> words)
  {
    Argv args(std::move(words));
    const VerbosityGuard quiet(0);
    return RunRegistration(args.argc(), args.argv());
  }
  std::string folder, target, source;
};

TEST_F(Run, OutputNameGivesTheTransformationAndTheImage)
{
  // A name without extension gets .AFF for the transformation and .nii.gz for the resampled image;
  // -steps 0 keeps the identity.
  ASSERT_EQ(RunWords({"-target", target, "-source", source, "-steps", "0", "-o", folder + "out"}), 0);
  const std::string text = ReadFile(folder + "out.AFF");
  // rfind at position 0 tests that the file starts with this header. The centre 8.5, 7.5, 6.5 is
  // the target's middle at 1 mm spacing, e.g. (18 - 1) / 2 = 8.5.
  EXPECT_EQ(text.rfind("#dimension#\n3\n#one to one#\n1\n#rotation center#\n8.500000\t7.500000\t6.500000\t\n", 0), 0u);
  EXPECT_NE(text.find("#matrix#\n1.000000\t0.000000\t0.000000\t0.000000\t\n"), std::string::npos);
  mevImageDataT<short> result;
  ASSERT_TRUE(result.OpenImage(folder + "out.nii.gz"));
  EXPECT_EQ(result.GetPixelByGreyscale(5, 6, 7), Blob(6, 6, 7));  // the source, unmoved
  ASSERT_EQ(RunWords({"-target", target, "-source", source, "-steps", "0", "-o", folder + "only", "-notsaveimage"}), 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "only.AFF"));
  EXPECT_FALSE(std::filesystem::exists(folder + "only.nii.gz"));
  // A name already ending in .AFF is kept as it is, and the image name appends .nii.gz to it.
  ASSERT_EQ(RunWords({"-target", target, "-source", source, "-steps", "0", "-o", folder + "named.AFF"}), 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "named.AFF"));
  EXPECT_TRUE(std::filesystem::exists(folder + "named.AFF.nii.gz"));
}

// The .AFF, its inverse and the ITK export end with the record of the grids
// they map between; the .AFF reader takes exactly the values before it.
TEST_F(Run, TransformationFilesEndWithTheRecordOfTheirTwoGrids)
{
  // Same size and spacing as the target but placed elsewhere, so the grid records differ while
  // both still read size 18 16 14 spacing 1 1 1.
  const std::string moved = WriteVolume(folder + "moved.nii", 18, 16, 14, Blob, 1.0f, 2.0f);
  ASSERT_EQ(RunWords({"-target", target, "-source", moved, "-steps", "0", "-computeinverse", "-export-itk",
                      folder + "out.txt", "-notsaveimage", "-o", folder + "out"}),
            0);
  mevImageDataT<short> t, m;
  ASSERT_TRUE(t.OpenImage(target) && m.OpenImage(moved));
  const mevGridRecord targetGrid = GridRecordOf(t.m_ImageInfo), movedGrid = GridRecordOf(m.m_ImageInfo);
  ASSERT_FALSE(SameGrid(targetGrid, movedGrid));
  // The inverse lists the two grids the other way round; the ITK export keeps the forward order.
  for (const auto& [file, first, second] :
       {std::tuple<std::string, mevGridRecord, mevGridRecord>{"out.AFF", targetGrid, movedGrid},
        {"outINV.AFF", movedGrid, targetGrid},
        {"out.txt", targetGrid, movedGrid}}) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(folder + file);
    const size_t record = text.find("#target grid# size 18 16 14 spacing 1 1 1 world ");
    ASSERT_NE(record, std::string::npos);
    const std::string lines = text.substr(record);
    // Exactly two line breaks from the target-grid line on: the record is the last two lines of
    // the file.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    EXPECT_NE(lines.find(" file " + first.name + "\n#source grid# size 18 16 14 spacing 1 1 1 world "),
              std::string::npos);
    // 7 is the length of " file " plus the final line break, so this is the tail that follows the
    // source grid's name.
    EXPECT_EQ(lines.substr(lines.size() - second.name.size() - 7), " file " + second.name + "\n");
    mevGridRecord recordedTarget, recordedSource;
    ASSERT_TRUE(ReadGridRecord(text, recordedTarget, recordedSource));
    EXPECT_TRUE(SameGrid(recordedTarget, first));
    EXPECT_TRUE(SameGrid(recordedSource, second));
    // The ITK text is not in .AFF form, so only the two .AFF files are read back.
    if (file == "out.txt")
      continue;
    mevTransformAffine read;
    const VerbosityGuard quiet(0);
    ASSERT_TRUE(read.ReadTransform((folder + file).c_str()));
    // The reader's printed form matches everything before the record, so it consumes exactly those
    // values and stops there.
    EXPECT_EQ(read.GetPrintString(), text.substr(0, record));
  }
}

TEST_F(Run, RegistrationFindsTheShift)
{
  ASSERT_EQ(RunWords({"-target", target, "-source", source, "-length", "2", "-regular", "2", "-steps", "60", "-o",
                      folder + "shift", "-notsaveimage"}),
            0);
  mevTransformAffine result;
  ASSERT_TRUE(result.ReadTransform((folder + "shift.AFF").c_str()));
  // source(p) = target(p + (1, 0, 0)): the mapping is a shift by -1 mm in x.
  EXPECT_NEAR(result.m_fTranslation[0], -1.0f, 0.1f);
  EXPECT_NEAR(result.m_fTranslation[1], 0.0f, 0.1f);
}

TEST_F(Run, RegistrationRunsOnGiplFilesWithEveryMeasure)
{
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(target));
  // Both volumes are rewritten through SaveImage, so the runs read them through the GIPL path
  // instead of NIfTI.
  ASSERT_TRUE(SaveImage(&image, 15, folder + "target.gipl"));
  ASSERT_TRUE(image.OpenImage(source));
  ASSERT_TRUE(SaveImage(&image, 15, folder + "source.gipl"));
  // The histogram joint entropy is piecewise constant in the parameters:
  // its optimum is found to within a few tenths of a voxel.
  const struct
  {
    std::vector<std::string> measure;
    float tolerance;
  } cases[] = {{{"-nmi"}, 0.1f}, {{"-cc"}, 0.1f}, {{"-ssd"}, 0.1f}, {{"-rms"}, 0.1f}, {{"-JE", "16"}, 0.35f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.measure[0]);
    std::vector<std::string> words = {"-target", folder + "target.gipl", "-source", folder + "source.gipl", "-length",
                                      "2", "-regular", "2", "-steps", "60", "-o", folder + "gipl", "-notsaveimage"};
    words.insert(words.end(), c.measure.begin(), c.measure.end());
    // Stdout is captured only to keep the run's printing out of the test log; the text is
    // discarded.
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunWords(words), 0);
    testing::internal::GetCapturedStdout();
    mevTransformAffine result;
    ASSERT_TRUE(result.ReadTransform((folder + "gipl.AFF").c_str()));
    EXPECT_NEAR(result.m_fTranslation[0], -1.0f, c.tolerance);
  }
}

TEST_F(Run, ValueOnlyRunsOfEachMeasure)
{
  // Two-valued images for the joint entropy: a quarter of the voxels bright.
  const std::string quarter = WriteVolume(folder + "quarter.nii", 8, 8, 4, [](int x, int, int) { return x < 2 ? 300 : 7; });
  const std::string offset = WriteVolume(folder + "offset.nii", 18, 16, 14, [](int x, int y, int z) { return Blob(x, y, z) + 6; });
  const std::string negated = WriteVolume(folder + "negated.nii", 18, 16, 14, [](int x, int y, int z) { return 5000 - 2 * Blob(x, y, z); });
  // About 0.5623 nats. An image against itself has a joint entropy equal to this single-image
  // entropy, and the run writes its negation.
  const double quarterEntropy = -(0.25 * std::log(0.25) + 0.75 * std::log(0.75));
  // Against the image plus 6, -rms expects -6: the written value is the negated root mean square
  // of a difference that is 6 at each voxel.
  const struct
  {
    std::string measure, target, source;
    double expected, tolerance;
  } cases[] = {
      {"-cc", target, target, 1.0, 1e-6},
      {"-cc", target, negated, 1.0, 1e-6},
      {"-ssd", target, target, 0.0, 1e-6},
      {"-rms", target, offset, -6.0, 1e-4},
      {"-je", quarter, quarter, -quarterEntropy, 1e-5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.measure + " " + c.source);
    const std::string values = folder + "values.txt";
    // Value-only mode appends to the file, so it is removed first and holds only this case's line.
    std::filesystem::remove(values);
    testing::internal::CaptureStdout();
    // -steps 0, -length 0 and -sub 1 1 1 evaluate the measure once, at the identity, with sampling
    // 1 1 1.
    ASSERT_EQ(RunWords({"-target", c.target, "-source", c.source, c.measure, "-steps", "0", "-length", "0", "-sub",
                        "1", "1", "1", "-o", values, "-value", "run"}),
              0);
    testing::internal::GetCapturedStdout();
    const std::string line = ReadFile(values);
    EXPECT_NEAR(std::stod(line), c.expected, c.tolerance) << line;
  }
}

TEST_F(Run, ValueOnlyModeAppendsOneLinePerRun)
{
  const std::string values = folder + "values.txt";
  std::string printed;
  // Two identical runs must add one identical line each; only the last run's stdout is kept.
  for (int run = 0; run < 2; ++run) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunWords({"-target", target, "-source", target, "-steps", "0", "-length", "0", "-o", values, "-value",
                        "a"}),
              0);
    printed = testing::internal::GetCapturedStdout();
  }
  // NMI of an image with itself: above 1, and 2 only without the Parzen window.
  const double value = std::stod(printed);
  EXPECT_GT(value, 1.0);
  EXPECT_LE(value, 2.0);
  const std::string text = ReadFile(values);
  const std::string line = text.substr(0, text.find('\n') + 1);
  EXPECT_EQ(text, line + line);
  EXPECT_EQ(line.substr(line.size() - 3), "\ta\n");
  // The decimal point at index 1 means a single digit stands before it.
  EXPECT_EQ(line.find('.'), 1u);
  EXPECT_EQ(line.size(), std::string("1.234567\ta\n").size());  // "%f": six decimals
  EXPECT_NEAR(std::stod(line), value, 1e-5);  // the printed value has six significant digits
  EXPECT_FALSE(std::filesystem::exists(values + ".AFF"));
}

TEST_F(Run, UnwritableOutputIsAFailure)
{
  testing::internal::CaptureStderr();
  // The missing directories make the output step fail, so the driver prints an error and returns
  // -1 instead of 0.
  EXPECT_EQ(RunWords({"-target", target, "-source", source, "-steps", "0", "-o", folder + "absent/dir/out"}), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error: "), std::string::npos);
  testing::internal::CaptureStderr();
  // Value-only mode fails the same way when its value file cannot be opened.
  EXPECT_EQ(RunWords({"-target", target, "-source", source, "-steps", "0", "-o", folder + "absent/v.txt", "-value",
                      "w"}),
            -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error: open file name "), std::string::npos);
}

TEST_F(Run, WithoutATargetNothingIsWritten)
{
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunWords({"-source", source, "-o", folder + "none"}), -1);
  // The target check ends the run before any output, so no .AFF appears under the -o name.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: please set -target \n");
  EXPECT_FALSE(std::filesystem::exists(folder + "none.AFF"));
}

}  // namespace

namespace {

// The 4x4 matrix after "#matrix#" in a .AFF text.
std::vector<double> AffMatrix(const std::string& text)
{
  // Adding 8 skips the "#matrix#" keyword itself; the 16 values are then read row by row.
  std::istringstream in(text.substr(text.find("#matrix#") + 8));
  std::vector<double> m(16);
  for (double& v : m)
    in >> v;
  return m;
}

TEST_F(Run, ComputeInverseWritesAnInverseThatUndoesTheResult)
{
  // An affine run of six steps; -computeinverse writes fwd.AFF and its inverse, fwdINV.AFF.
  ASSERT_EQ(RunWords({"-target", target, "-source", source, "-aff", "-length", "2", "-steps", "6", "-computeinverse",
                      "-notsaveimage", "-o", folder + "fwd"}),
            0);
  const std::vector<double> M = AffMatrix(ReadFile(folder + "fwd.AFF"));
  const std::vector<double> N = AffMatrix(ReadFile(folder + "fwdINV.AFF"));
  // Index 3 is row 0, column 3 of the row-major matrix: the x translation.
  ASSERT_GT(std::fabs(M[3]), 0.1);  // the run moved: the test is not of an identity
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double product = 0;
      for (int k = 0; k < 4; ++k)
        product += N[r * 4 + k] * M[k * 4 + c];
      // Six printed decimals of each entry.
      EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 2e-5) << r << "," << c;
    }
}

TEST_F(Run, ResampledOutputCarriesTheTargetsTwoFormsAndCodes)
{
  // An MNI-labelled target whose sform lies 1.5 mm from its qform.
  int dim[8] = {3, 18, 16, 14, 1, 1, 1, 1};
  nifti_image* nim = nifti_make_new_nim(dim, DT_INT16, 1);
  ASSERT_NE(nim, nullptr);
  for (size_t i = 0; i < nim->nvox; ++i)
    static_cast<short*>(nim->data)[i] = static_cast<short>(Blob(i % 18, (i / 18) % 16, i / 288));
  nim->qform_code = 4;
  nim->sform_code = 4;
  nim->qoffset_x = 0;
  // A zero quaternion gives no rotation, with offset (1.5, 0, 0), 1 mm spacing and qfac 1. Only
  // the sform's x translation differs from the qform.
  nim->sto_xyz = nifti_quatern_to_mat44(0, 0, 0, 1.5f, 0, 0, 1, 1, 1, 1);
  const std::string mni = folder + "mni.nii.gz";
  // nifti_set_filenames returns 0 when the name has a recognised extension; .nii.gz gives one
  // compressed file.
  ASSERT_EQ(nifti_set_filenames(nim, mni.c_str(), 0, 1), 0);
  nifti_image_write(nim);
  nifti_image_free(nim);
  ASSERT_EQ(RunWords({"-target", mni, "-source", source, "-steps", "0", "-o", folder + "out"}), 0);
  nifti_image* out = nifti_image_read((folder + "out.nii.gz").c_str(), 0);
  ASSERT_NE(out, nullptr);
  // The resampled image keeps the target's two codes and two matrices apart: 1.5 mm in the sform,
  // 0 in the qform.
  EXPECT_EQ(out->qform_code, 4);
  EXPECT_EQ(out->sform_code, 4);
  EXPECT_FLOAT_EQ(out->sto_xyz.m[0][3], 1.5f);
  EXPECT_FLOAT_EQ(out->qto_xyz.m[0][3], 0.0f);
  nifti_image_free(out);
}

}  // namespace
