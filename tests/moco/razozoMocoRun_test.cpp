/*
 * Runs the razozo-moco command line end to end on a seven-volume synthetic series and checks what
 * it writes and prints. Each MocoRun test writes a fresh series into its own scratch folder, then
 * calls RunMoco through RunWords, which is quiet, or RunLoud, which captures stdout and stderr.
 * The checks cover recovery of the known motion, agreement between the .par, table and matrix
 * files, identical bytes for any thread count, pixel type and scaling, per-volume matrix files, a
 * further transformation onto another grid, and one-line refusals of bad input that leave no
 * output behind. A last test ties the manual page to the help's usage and option table.
 */
#include "moco/razozoMocoRun.h"
#include "moco/razozoMocoOptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManPageChecks.h"
#include "ScratchFolder.h"
#include "base/console.h"
#include "interop/mevVolumeMatrices.h"
#include "moco/MocoFixtures.h"
#include "nifti1_io.h"
#include "transform/mevGridRecord.h"

namespace {

// Converts the table's rotations, which are in radians, to the degrees of kMotions.
constexpr double kPi = 3.14159265358979323846;

// Every file a successful run writes under the prefix given to -o; the tests check, compare or
// remove all nine.
const char* const kSuffixes[] = {".nii.gz",   "_mean.nii.gz", ".par",        "_motion.tsv", "_mats.txt",
                                 "_abs.rms",  "_rel.rms",     "_motion.png", "_qc.png"};

// Takes the words by value so that it can prepend the program name and append a verbosity of 0,
// which keeps the run silent.
int RunWords(std::vector<std::string> words)
{
  // RunMoco reads argv like main, so argv[0] must be the program name and not an option.
  words.insert(words.begin(), "razozo-moco");
  words.push_back("-v");
  words.push_back("0");
  // The char pointers point into `words`, which is not resized after this, so they stay valid
  // through the call.
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  return RunMoco(static_cast<int>(argv.size()), argv.data());
}

// Seven volumes: a drift through the still middle volume (the default
// reference) in both directions of all six parameters, and a spike.
const std::vector<moco::Motion> kMotions = {
    {-1.5, 1.0, -0.5, 1.5, -1.0, 2.0}, {-1.0, 0.6, -0.3, 1.0, -0.6, 1.2}, {-0.5, 0.3, -0.1, 0.5, -0.3, 0.6},
    {0, 0, 0, 0, 0, 0},               {0.5, -0.3, 0.2, -0.4, 0.3, -0.5}, {2.5, 1.5, -2.0, 2.5, -2.0, 1.5},
    {1.2, -0.8, 0.6, -1.2, 0.9, -1.5}};

// Each test writes its series under a scratch folder named after the test, so files of one test
// never meet another's.
class MocoRun : public testing::Test
{
protected:
  // Runs before every TEST_F, so each test starts from a series freshly made from kMotions.
  void SetUp() override
  {
    folder = ScratchFolderNamed(testing::UnitTest::GetInstance()->current_test_info()->name());
    series = folder + "series.nii.gz";
    moco::WriteSeries(series, kMotions);
  }
  std::string folder, series;
};

TEST_F(MocoRun, RecoversKnownMotionOfEveryVolume)
{
  // Two threads here; the table must still give every volume's motion.
  ASSERT_EQ(RunWords({"-in", series, "-o", folder + "out", "-threads", "2"}), 0);
  const std::vector<std::string> table = moco::Lines(folder + "out_motion.tsv");
  // One header line plus one row per volume: 1 + 7 = 8 lines.
  ASSERT_EQ(table.size(), kMotions.size() + 1);
  EXPECT_EQ(table[0], "trans_x\ttrans_y\ttrans_z\trot_x\trot_y\trot_z\tframewise_displacement\tdvars\tstd_dvars\trmsd"
                      "\trms_absolute");
  for (size_t v = 0; v < kMotions.size(); ++v) {
    SCOPED_TRACE(testing::Message() << "volume " << v);
    const std::vector<double> row = moco::Numbers(table[v + 1]);
    // Eleven numbers a row: six motion parameters and five measures, matching the eleven header
    // names.
    ASSERT_EQ(row.size(), 11u);
    // A twentieth of a 2 mm voxel; the blobs lie within about 20 mm of the
    // centre, where 0.3 degrees move a point by about 0.1 mm.
    for (int a = 0; a < 3; ++a) {
      // The first three numbers are translations in mm; kMotions holds them in the same order.
      EXPECT_NEAR(row[a], kMotions[v][a], 0.1) << "translation " << a;
      // For example, a table value of 0.02618 rad becomes 1.5 degrees, within 0.3 of the 1.5 that
      // volume 0 was given about its first axis.
      EXPECT_NEAR(row[3 + a] * 180.0 / kPi, kMotions[v][3 + a], 0.3) << "rotation " << a;
    }
  }
}

TEST_F(MocoRun, WritesParTableAndMatricesOfTheSameMotion)
{
  ASSERT_EQ(RunWords({"-in", series, "-o", folder + "out"}), 0);
  for (const char* suffix : kSuffixes)
    EXPECT_TRUE(std::filesystem::exists(folder + "out" + suffix)) << suffix;
  const std::vector<std::string> par = moco::Lines(folder + "out.par");
  const std::vector<std::string> table = moco::Lines(folder + "out_motion.tsv");
  // The list as razozo-apply reads it: one commented matrix a volume.
  std::vector<mevVolumeMatrix> mats;
  std::string why;
  // `why` receives the reader's reason on failure, which the assertion prints.
  ASSERT_TRUE(ReadVolumeMatrices(folder + "out_mats.txt", mats, why)) << why;
  // Five lines per volume (a comment line and four matrix rows), so 35 lines for seven volumes.
  EXPECT_EQ(moco::Lines(folder + "out_mats.txt").size(), 5 * kMotions.size());
  ASSERT_EQ(par.size(), kMotions.size());
  ASSERT_EQ(mats.size(), kMotions.size());
  mevImageDataT<short> reference;
  ASSERT_TRUE(reference.OpenImage(series));
  // The reference image's origin serves as the centre whose displacement the table's translation
  // describes.
  const float* centre = reference.m_ImageInfo.m_fOrigin;
  for (size_t v = 0; v < kMotions.size(); ++v) {
    SCOPED_TRACE(testing::Message() << "volume " << v);
    const std::vector<double> p = moco::Numbers(par[v]), row = moco::Numbers(table[v + 1]);
    ASSERT_EQ(p.size(), 6u);
    // .par: rotations first, then translations, as the table holds them.
    for (int a = 0; a < 3; ++a) {
      // In the .par line rotations come first: par[0..2] equal the table's columns 3 to 5, and
      // par[3..5] its columns 0 to 2.
      EXPECT_DOUBLE_EQ(p[a], row[3 + a]);
      EXPECT_DOUBLE_EQ(p[3 + a], row[a]);
    }
    double m[4][4];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        m[r][c] = mats[v][4 * r + c];
    // A rigid matrix that takes the centre by the table's translation.
    EXPECT_EQ(m[3][0], 0.0);
    EXPECT_EQ(m[3][3], 1.0);
    for (int r = 0; r < 3; ++r) {
      // The matrix applied to the centre must land on the centre plus the table's translation for
      // that volume, to within 1e-4 mm.
      EXPECT_NEAR(m[r][0] * centre[0] + m[r][1] * centre[1] + m[r][2] * centre[2] + m[r][3], centre[r] + row[r], 1e-4);
      // Columns of the 3x3 part must be orthonormal (M^T M = I), which makes the matrix a rotation
      // or reflection without scaling.
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(m[0][r] * m[0][c] + m[1][r] * m[1][c] + m[2][r] * m[2][c], r == c ? 1.0 : 0.0, 1e-6);
    }
  }
  // The corrected series: every volume now matches the reference far
  // better than as read, away from the border the motion brought in.
  // In float by default, as other motion correction tools write it.
  mevImageDataT<float> corrected;
  ASSERT_TRUE(corrected.OpenImage(folder + "out.nii.gz"));
  EXPECT_EQ(corrected.m_ImageInfo.m_usDataType, 64);
  ASSERT_EQ(corrected.m_ImageInfo.m_iSize[3], static_cast<int>(kMotions.size()));
  const int n = reference.m_iVolumeSize;
  // Volume 3, the still middle volume, is the default reference, so every corrected volume is
  // compared with it.
  const short* ref = reference.GetImageData() + 3 * n;
  // Volume 0 holds the largest drift and volume 5 the spike, the two hardest volumes to correct.
  for (int v : {0, 5}) {
    double before = 0.0, after = 0.0;
    const int side = blobs::kSide3;
    // A four-voxel margin on every side leaves out the border where resampling brings in voxels
    // from outside the field of view.
    for (int z = 4; z < side - 4; ++z)
      for (int y = 4; y < side - 4; ++y)
        for (int x = 4; x < side - 4; ++x) {
          const int i = x + side * (y + side * z);
          before += std::fabs(reference.GetImageData()[v * n + i] - ref[i]);
          after += std::fabs(corrected.GetImageData()[v * n + i] - ref[i]);
        }
    // Correction must cut the summed absolute difference from the reference to under a quarter of
    // what it was before.
    EXPECT_LT(after, 0.25 * before) << "volume " << v << ": " << after << " against " << before;
  }
}

TEST_F(MocoRun, ResultsAreTheSameForEveryThreadCount)
{
  // Both reference modes, a chosen volume and the mean, must give the same result for one and
  // three threads.
  for (const char* mode : {"-refvol", "-mean"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> reference = {"-in", series};
    if (std::string(mode) == "-refvol")
      reference.insert(reference.end(), {"-refvol", "1"});
    else
      reference.push_back("-mean");
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> words = reference;
      // The thread count goes into the prefix, so the two runs write t1* and t3* side by side for
      // comparison.
      words.insert(words.end(), {"-o", folder + "t" + threads, "-threads", threads});
      ASSERT_EQ(RunWords(words), 0);
    }
    for (const char* suffix : kSuffixes)
      EXPECT_EQ(moco::FileBytes(folder + "t1" + suffix), moco::FileBytes(folder + "t3" + suffix)) << suffix;
  }
}

// -type keep writes the series' own type and stored values under its
// scaling; the default float32 writes the values they stand for.
TEST_F(MocoRun, TypeKeepWritesStoredValuesAndFloatTheScaledOnes)
{
  mevImageDataT<short> scaled;
  ASSERT_TRUE(scaled.OpenImage(series));
  // A slope of 0.5 and an intercept of 10 make stored and represented values differ, so the two
  // output types can be told apart.
  scaled.m_ImageInfo.m_fSlope = 0.5f;
  scaled.m_ImageInfo.m_fIntercept = 10.0f;
  ASSERT_TRUE(SaveImage(&scaled, 15, folder + "scaled.nii.gz"));
  ASSERT_EQ(RunWords({"-in", folder + "scaled.nii.gz", "-o", folder + "f"}), 0);
  // Same input, but -type keep must write stored values of the input type under the input's
  // scaling.
  ASSERT_EQ(RunWords({"-in", folder + "scaled.nii.gz", "-o", folder + "k", "-type", "keep"}), 0);
  mevImageDataT<float> asFloat, floatMean;
  mevImageDataT<short> kept, keptMean;
  ASSERT_TRUE(asFloat.OpenImage(folder + "f.nii.gz"));
  ASSERT_TRUE(floatMean.OpenImage(folder + "f_mean.nii.gz"));
  ASSERT_TRUE(kept.OpenImage(folder + "k.nii.gz"));
  ASSERT_TRUE(keptMean.OpenImage(folder + "k_mean.nii.gz"));
  EXPECT_EQ(asFloat.m_ImageInfo.m_usDataType, 64);
  EXPECT_EQ(floatMean.m_ImageInfo.m_usDataType, 64);
  EXPECT_EQ(kept.m_ImageInfo.m_usDataType, 15);
  EXPECT_EQ(keptMean.m_ImageInfo.m_usDataType, 15);
  // The stored values come back as stored values under the same scaling.
  ASSERT_TRUE(kept.m_ImageInfo.m_bPixelsUnscaled);
  EXPECT_FLOAT_EQ(kept.m_ImageInfo.m_fSlope, 0.5f);
  EXPECT_FLOAT_EQ(kept.m_ImageInfo.m_fIntercept, 10.0f);
  ASSERT_EQ(asFloat.GetNumberOfPixels(), kept.GetNumberOfPixels());
  double largest = 0.0;
  for (long long i = 0; i < asFloat.GetNumberOfPixels(); ++i)
    largest = std::max(largest, std::fabs(asFloat.GetImageData()[i] - (0.5 * kept.GetImageData()[i] + 10.0)));
  // One stored step is 0.5 in represented units, so rounding to a whole stored value can move a
  // voxel by at most 0.25; 1e-3 leaves room for float error.
  EXPECT_LE(largest, 0.25 + 1e-3) << "half a stored level";
}

// -mats-dir: one FLIRT matrix a volume, from the volume's scaled voxels
// (x mirrored: the grid has a positive determinant) to the reference's.
TEST_F(MocoRun, MatsDirHoldsOneFslMatrixAVolume)
{
  ASSERT_EQ(RunWords({"-in", series, "-o", folder + "out", "-mats-dir", folder + "mats"}), 0);
  const std::vector<std::string> table = moco::Lines(folder + "out_motion.tsv");
  mevImageDataT<short> grid;
  ASSERT_TRUE(grid.OpenImage(series));
  const mevImageInfo& info = grid.m_ImageInfo;
  // Maps a world point to voxel indices, mirrors x as size - 1 - x, and multiplies by the spacing,
  // giving the scaled-voxel coordinates the matrix files use.
  auto scaledVoxel = [&](const float world[3], double out[3]) {
    float p[4] = {world[0], world[1], world[2], 0};
    info.WorldToImage(p);
    out[0] = (info.m_iSize[0] - 1 - p[0]) * info.m_fSpacing[0];
    out[1] = p[1] * info.m_fSpacing[1];
    out[2] = p[2] * info.m_fSpacing[2];
  };
  for (size_t v = 0; v < kMotions.size(); ++v) {
    SCOPED_TRACE(testing::Message() << "volume " << v);
    // Files are named MAT_ with a four-digit, zero-padded volume number, as in MAT_0000 through
    // MAT_0006.
    const std::vector<std::string> lines = moco::Lines(folder + "mats" + FormatText("/MAT_%04zu", v));
    ASSERT_EQ(lines.size(), 4u);
    double X[4][4];
    for (int r = 0; r < 4; ++r) {
      const std::vector<double> row = moco::Numbers(lines[r]);
      ASSERT_EQ(row.size(), 4u);
      for (int c = 0; c < 4; ++c)
        X[r][c] = row[c];
    }
    // The reference's centre c is seen at c + t in the volume.
    const std::vector<double> t = moco::Numbers(table[v + 1]);
    const float centre[3] = {info.m_fOrigin[0], info.m_fOrigin[1], info.m_fOrigin[2]};
    // Where the reference's centre is seen in volume v: the centre moved by that volume's table
    // translation.
    const float moved[3] = {float(centre[0] + t[0]), float(centre[1] + t[1]), float(centre[2] + t[2])};
    double from[3], to[3];
    scaledVoxel(moved, from);
    scaledVoxel(centre, to);
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(X[r][0] * from[0] + X[r][1] * from[1] + X[r][2] * from[2] + X[r][3], to[r], 1e-3) << r;
  }
  // Numbering stops at the last volume: no MAT_0007 for seven volumes.
  EXPECT_FALSE(std::filesystem::exists(folder + "mats" + FormatText("/MAT_%04zu", kMotions.size())));
}

TEST_F(MocoRun, FurtherTransformationWritesOntoTheGivenGrid)
{
  mevImageDataT<short> grid;
  // A 16-voxel cube of 4 mm spacing, a grid other than the series', to resample onto.
  moco::BlobVolume(nullptr, 16, 4.0f, grid);
  ASSERT_TRUE(SaveImage(&grid, 15, folder + "grid.nii.gz"));
  mevTransformAffine identity;
  identity.m_iDimension = 3;
  identity.SetIdentity();
  ASSERT_TRUE(identity.SaveTransform(folder + "identity.AFF"));
  // With an identity -t, -ref alone decides the output grid, so the sizes below come from the
  // 16-voxel grid.
  ASSERT_EQ(RunWords({"-in", series, "-o", folder + "out", "-t", folder + "identity.AFF", "-ref", folder + "grid.nii.gz"}),
            0);
  mevImageDataT<short> corrected, mean;
  ASSERT_TRUE(corrected.OpenImage(folder + "out.nii.gz"));
  ASSERT_TRUE(mean.OpenImage(folder + "out_mean.nii.gz"));
  EXPECT_EQ(corrected.m_ImageInfo.m_iSize[0], 16);
  EXPECT_EQ(corrected.m_ImageInfo.m_iSize[3], static_cast<int>(kMotions.size()));
  // The mean image is written on the same grid as the corrected series.
  EXPECT_EQ(mean.m_ImageInfo.m_iSize[2], 16);
  // The same identity as ITK text, and a prefix given with an image suffix
  // (the FSL habit): the same files under the prefix without it.
  std::ofstream(folder + "identity_itk.txt") << "#Insight Transform File V1.0\n#Transform 0\n"
                                                "Transform: AffineTransform_double_3_3\n"
                                                "Parameters: 1 0 0 0 1 0 0 0 1 0 0 0\nFixedParameters: 0 0 0\n";
  // The prefix ends in .nii.gz; the outputs must appear under the prefix without that suffix.
  ASSERT_EQ(RunWords({"-in", series, "-o", folder + "itk.nii.gz", "-t", folder + "identity_itk.txt", "-ref",
                      folder + "grid.nii.gz"}),
            0);
  // The text-form identity must give the same bytes in all nine files as the .AFF identity.
  for (const char* suffix : kSuffixes)
    EXPECT_EQ(moco::FileBytes(folder + "itk" + suffix), moco::FileBytes(folder + "out" + suffix)) << suffix;
  EXPECT_FALSE(std::filesystem::exists(folder + "itk.nii.gz.par"));
}

// Runs at the default verbosity, answering the status with both streams.
int RunLoud(std::vector<std::string> words, std::string& out, std::string& err)
{
  // No -v word is added, so the run keeps its default verbosity and reports what it writes.
  words.insert(words.begin(), "razozo-moco");
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  // Both streams are captured before the run and read back after it, so everything printed in
  // between is kept.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = RunMoco(static_cast<int>(argv.size()), argv.data());
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  return status;
}

TEST_F(MocoRun, EachFileIsNamedOnceAndHelpAnswersEverySpelling)
{
  std::string out, err;
  ASSERT_EQ(RunLoud({"-in", series, "-o", folder + "out", "-threads", "2"}, out, err), 0);
  EXPECT_EQ(err, "");
  // At the default verbosity the image reader's and writer's own messages must not show; only the
  // run's lines do.
  EXPECT_EQ(out.find("open image"), std::string::npos) << out;
  EXPECT_EQ(out.find("Save image"), std::string::npos) << out;
  for (const char* suffix : kSuffixes)
    EXPECT_NE(out.find("success: wrote " + folder + "out" + suffix + "\n"), std::string::npos) << out;
  // A file read that is no series: its error line only.
  EXPECT_EQ(RunLoud({"-in", folder + "out_mean.nii.gz", "-o", folder + "again"}, out, err), 255);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "error: \"" + folder + "out_mean.nii.gz\" is not a series: motion correction needs a 4-D image of at "
                 "least two volumes\n");
  for (const char* help : {"-h", "-help", "--help"}) {
    EXPECT_EQ(RunLoud({help}, out, err), 0) << help;
    // rfind(..., 0) == 0 means the output starts with the usage line, for each of the three help
    // spellings.
    EXPECT_EQ(out.rfind("usage: razozo-moco -in SERIES", 0), 0u) << help;
  }
}

// A -t file that records its grids is checked against -ref and the series:
// given the wrong way round it is refused before any work, with the fix;
// ",inv" turns it, and -no-check applies it as given.
TEST_F(MocoRun, FurtherTransformationIsCheckedAgainstTheGridsItRecords)
{
  mevImageDataT<short> grid, volumes;
  moco::BlobVolume(nullptr, 16, 4.0f, grid);
  ASSERT_TRUE(SaveImage(&grid, 15, folder + "t1.nii.gz"));
  // Reopens the saved grid from disk so that its grid record matches what the run reads from
  // t1.nii.gz.
  ASSERT_TRUE(grid.OpenImage(folder + "t1.nii.gz") && volumes.OpenImage(series));
  mevTransformAffine shift;
  shift.m_iDimension = 3;
  // A 0.5 mm shift along y, so the plain and the inverted transformation give different outputs.
  shift.m_fTranslation[1] = 0.5f;
  shift.UpdateMatrix();
  // Made the other way: the series' grid to the T1's.
  ASSERT_TRUE(SaveTransformWithGrids(shift, folder + "t1_epi.AFF", GridRecordOf(volumes.m_ImageInfo),
                                     GridRecordOf(grid.m_ImageInfo)));
  const std::string t = folder + "t1_epi.AFF", t1 = folder + "t1.nii.gz";
  const struct
  {
    std::vector<std::string> words;
    // An empty error marks a case that must succeed with status 0 and silent stderr.
    std::string error;  // empty: the run succeeds
  } cases[] = {
      {{"-t", t, "-ref", t1}, "error: step 1 maps from the series grid, but -ref is the t1 grid: add ,inv\n"},
      {{"-t", t + ",inv", "-ref", t1}, ""},
      {{"-t", t, "-ref", t1, "-no-check"}, ""},
  };
  std::vector<std::string> written;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> words = {"-in", series, "-o", folder + "out"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    testing::internal::CaptureStderr();
    // Status 255 for a refused run, 0 otherwise.
    EXPECT_EQ(RunWords(words), c.error.empty() ? 0 : 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    // A refused run must leave no corrected series behind.
    EXPECT_EQ(std::filesystem::exists(folder + "out.nii.gz"), c.error.empty());
    if (c.error.empty())
      written.push_back(moco::FileBytes(folder + "out.nii.gz"));
    // Removes all outputs after each case so the next case's exists check sees only its own run.
    for (const char* suffix : kSuffixes)
      std::filesystem::remove(folder + "out" + suffix);
  }
  ASSERT_EQ(written.size(), 2u);
  // Only the ",inv" and "-no-check" cases succeed, and their series must differ because they apply
  // the shift in opposite directions.
  EXPECT_NE(written[0], written[1]);  // ",inv" moves the other way
}

struct BadCase
{
  const char* name;
  // Error is a substring that must appear in the one error line.
  std::vector<std::string> words;  // "SERIES", "VOLUME", "SMALL", "FLAT" stand for the fixture files
  std::string error;
};

TEST_F(MocoRun, BadInputGetsOneErrorLineAndWritesNothing)
{
  mevImageDataT<short> volume, small;
  // A single 3-D volume of the series' size and spacing, so -reffile size checks and 3-D input can
  // be tested apart.
  moco::BlobVolume(nullptr, blobs::kSide3, blobs::kSpacing, volume);
  ASSERT_TRUE(SaveImage(&volume, 15, folder + "volume.nii.gz"));
  moco::BlobVolume(nullptr, 16, 4.0f, small);
  ASSERT_TRUE(SaveImage(&small, 15, folder + "small.nii.gz"));
  // A series whose third volume holds one value.
  mevImageDataT<short> flat;
  ASSERT_TRUE(flat.OpenImage(series));
  // Overwrites the voxels of volume index 2, from offset 2n up to 3n, with 7, so that volume holds
  // one value.
  std::fill(flat.GetImageData() + 2 * flat.m_iVolumeSize, flat.GetImageData() + 3 * flat.m_iVolumeSize, short(7));
  ASSERT_TRUE(SaveImage(&flat, 15, folder + "flat.nii.gz"));

  // Skews of 45 degrees both ways flatten the x-y plane onto a line.
  const std::string affHead = "#dimension#\n3\n#one to one#\n1\n#rotation center#\n0 0 0\n#rotation angle#\n0 0 0\n"
                              "#scaling#\n1 1 1\n#translation#\n0 0 0\n#skew#\n";
  // With the skew entries of 45 and 45 the x-y plane collapses to a line, so the matrix cannot be
  // inverted.
  std::ofstream(folder + "sing.AFF") << affHead << "45\n45\n0\n0\n0\n0\n#matrix#\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  // Cuts the text just before #scaling#, so the reader reaches the end of the file partway
  // through.
  std::ofstream(folder + "trunc.AFF") << affHead.substr(0, affHead.find("#scaling#"));

  // Each case must end with status 255, exactly one line on stderr starting with "error: ", and
  // none of the nine output files.
  const BadCase cases[] = {
      {"3-D input", {"-in", "VOLUME"}, "is not a series"},
      {"reference of another size", {"-in", "SERIES", "-reffile", "SMALL"}, "have different sizes"},
      {"grid without a transformation", {"-in", "SERIES", "-ref", "SMALL"}, "-t and -ref go together"},
      {"a volume of one value", {"-in", "FLAT"}, "volume 2 of"},
      {"reference volume beyond the last", {"-in", "SERIES", "-refvol", "7"}, "-refvol 7 is beyond the last volume (6)"},
      {"two references", {"-in", "SERIES", "-refvol", "1", "-mean"}, "give one reference"},
      {"radius not a number", {"-in", "SERIES", "-fd-radius", "5O"}, "-fd-radius 5O: the radius in mm must be a positive number, not \"5O\""},
      {"negative radius", {"-in", "SERIES", "-fd-radius", "-50"}, "not \"-50\""},
      {"too many threads", {"-in", "SERIES", "-threads", "257"}, "-threads 257: the number of threads must be a whole number from 0 to 256, not 257"},
      {"negative volume", {"-in", "SERIES", "-refvol", "-1"}, "-refvol -1: the reference volume must be a whole number of at least 0, not -1"},
      {"unknown interpolation", {"-in", "SERIES", "-interp", "quadratic"}, "-interp quadratic: the interpolation must be one of linear, cubic, sinc, not \"quadratic\""},
      {"volume not whole", {"-in", "SERIES", "-refvol", "1.5"}, "-refvol 1.5: the reference volume must be a whole number of at least 0, not \"1.5\""},
      {"threads not a number", {"-in", "SERIES", "-threads", "abc"}, "-threads abc: the number of threads must be a whole number from 0 to 256, not \"abc\""},
      {"threshold not finite", {"-in", "SERIES", "-fd-threshold", "nan"}, "-fd-threshold nan: the threshold in mm must be a positive number, not \"nan\""},
      {"matrix folder over a file", {"-in", "SERIES", "-mats-dir", "VOLUME"}, "cannot make the folder"},
      {"unknown pixel type", {"-in", "SERIES", "-type", "int16"}, "-type int16: the pixel type must be one of float32, keep, not \"int16\""},
      {"empty mask name", {"-in", "SERIES", "-mask", ""}, "-mask : the mask must not be empty"},
      {"unknown option", {"-in", "SERIES", "-refvolume", "2"}, "unknown option \"-refvolume\""},
      {"singular further transformation", {"-in", "SERIES", "-t", folder + "sing.AFF", "-ref", "SMALL"},
       "error: -t " + folder + "sing.AFF: the matrix is singular\n"},
      {"truncated further transformation", {"-in", "SERIES", "-t", folder + "trunc.AFF", "-ref", "SMALL"},
       "error: -t " + folder + "trunc.AFF: its .AFF text cannot be read\n"},
      {"missing further transformation", {"-in", "SERIES", "-t", folder + "absent.AFF", "-ref", "SMALL"},
       "error: -t " + folder + "absent.AFF: the file cannot be read\n"},
      {"missing series", {"-in", "ABSENT"}, "the series image " + folder + "absent.nii.gz does not exist"},
      {"series of an unknown type", {"-in", "NOTES"}, "is of an unknown type"},
      {"endless device", {"-in", "ZERO"}, "zero.nii failed because it is not a NIfTI-1 file"},
      {"header of 1.6e9 voxels over 4 kB", {"-in", "HUGE"}, "shorter than its header says"},
      {"FIFO carrying the series and more", {"-in", "FIFO"}, "bytes its header describes"},
      // Last: it leaves a file named like an output.
      {"output over the input", {"-in", "SERIES", "-mask", "OUTMEAN"}, "is the input"},
  };
  // Hostile inputs: a link to an endless device, a header describing 3 GB
  // over 4 kB, a FIFO that goes on past the series its header describes.
  std::ofstream(folder + "notes.txt") << "not an image\n";
  // Links zero.nii to /dev/zero, a file of endless zero bytes.
  ASSERT_EQ(symlink("/dev/zero", (folder + "zero.nii").c_str()), 0);
  {
    // A 4-D header of 256 x 256 x 256 x 100 int16 voxels: 1,677,721,600 voxels, about 3.4e9 bytes
    // of data.
    const int dims[8] = {4, 256, 256, 256, 100, 1, 1, 1};
    // The header image is freed by nifti_image_free when `huge` leaves the block.
    std::unique_ptr<nifti_image, void (*)(nifti_image*)> huge(nifti_make_new_nim(dims, DT_INT16, 0), nifti_image_free);
    nifti_1_header raw = nifti_convert_nim2nhdr(huge.get());
    // 352 is the single-file NIfTI-1 data offset: the 348-byte header plus four extension bytes.
    raw.vox_offset = 352;
    // Copies the three letters and the terminating null, filling all four bytes of the magic.
    std::memcpy(raw.magic, "n+1", 4);
    // Writes the header, the four extension bytes and only 4096 bytes of data, far short of what
    // the header describes.
    std::ofstream(folder + "huge.nii", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(&raw), sizeof(raw)) << std::string(4 + 4096, '\0');
  }
  ASSERT_EQ(mkfifo((folder + "fifo.nii").c_str(), 0600), 0);
  // Without this, writing to the FIFO after the reader has closed it would raise SIGPIPE and end
  // the whole test process; ignored, write returns an error and the feeder stops.
  std::signal(SIGPIPE, SIG_IGN);
  // Read once, before any thread starts, so the feeder can use it through the lambda's capture.
  const std::string seriesBytes = moco::FileBytes(series);
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    for (const std::string& w : c.words) {
      if (w == "SERIES") words.push_back(series);
      else if (w == "VOLUME") words.push_back(folder + "volume.nii.gz");
      else if (w == "SMALL") words.push_back(folder + "small.nii.gz");
      else if (w == "FLAT") words.push_back(folder + "flat.nii.gz");
      else if (w == "OUTMEAN") words.push_back(folder + "out_mean.nii.gz");
      else if (w == "ABSENT") words.push_back(folder + "absent.nii.gz");
      else if (w == "NOTES") words.push_back(folder + "notes.txt");
      else if (w == "ZERO") words.push_back(folder + "zero.nii");
      else if (w == "HUGE") words.push_back(folder + "huge.nii");
      else if (w == "FIFO") words.push_back(folder + "fifo.nii");
      else words.push_back(w);
    }
    // The FIFO is fed the series twice (two gzip streams read as one).
    std::thread feeder;
    // Only the FIFO case, recognised by its last word, needs a writer on the other end.
    if (c.words.back() == "FIFO")
      feeder = std::thread([&] {
        // Opening the FIFO for writing waits until the run opens it for reading.
        const int fd = open((folder + "fifo.nii").c_str(), O_WRONLY);
        const std::string twice = seriesBytes + seriesBytes;
        // Loops because a pipe write may take only part of the bytes; stops on a failed or zero
        // write.
        for (size_t done = 0; fd >= 0 && done < twice.size();) {
          const ssize_t n = write(fd, twice.data() + done, twice.size() - done);
          if (n <= 0)
            break;
          done += static_cast<size_t>(n);
        }
        close(fd);
      });
    // Made just before this case, as the mask, so it names the same file as the run's mean output.
    if (std::string(c.name) == "output over the input") {
      ASSERT_TRUE(SaveImage(&volume, 15, folder + "out_mean.nii.gz")) << "a mask named like an output";
    }
    words.insert(words.end(), {"-o", folder + "out"});
    testing::internal::CaptureStderr();
    const int status = RunWords(words);
    const std::string err = testing::internal::GetCapturedStderr();
    // Joined only after the run has returned and stderr is read, so the feeder has a reader while
    // it writes.
    if (feeder.joinable())
      feeder.join();
    EXPECT_EQ(status, 255);
    EXPECT_EQ(err.rfind("error: ", 0), 0u) << err;
    // Counting newlines checks that the error is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    for (const char* suffix : kSuffixes) {
      // For the last case out_mean.nii.gz exists because the test wrote it as the mask, so that
      // file alone is not checked.
      if (std::string(suffix) != "_mean.nii.gz" || std::string(c.name) != "output over the input") {
        EXPECT_FALSE(std::filesystem::exists(folder + "out" + suffix)) << suffix;
      }
    }
  }
}

// The manual page is made from the help's own texts: the same usage forms,
// and every option of the table.
TEST(MocoManPage, HasTheHelpsUsageFormsAndEveryOption)
{
  const razozoManPage page = MocoManPage();
  // The synopsis must be derived from the same usage text that the help prints.
  EXPECT_EQ(page.synopsis, SynopsisOfUsage(MocoUsage()));
  // At least two usage forms in the synopsis.
  EXPECT_GE(page.synopsis.size(), 2u);
  // An empty list means every option of the option table appears on the page.
  EXPECT_EQ(OptionsMissingFromPage(page, MocoOptionTable()), std::vector<std::string>{});
}

}  // namespace
