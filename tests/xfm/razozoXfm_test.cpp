// razozo-xfm on files written in code: a transformation composed with its
// inverse is the identity, each form converts there and back for both
// determinant signs and images whose qform and sform differ, describe
// reports the .AFF parameters and displacements, bad command lines fail.
#include "xfm/razozoXfm.h"
#include "xfm/razozoXfmOptions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ManPageChecks.h"
#include "ScratchFolder.h"
#include "base/console.h"
#include "imageio/NiftiFixtures.h"
#include "transform/mevGridRecord.h"

namespace {

int Xfm(std::vector<std::string> words, std::string* out = nullptr)
{
  words.insert(words.begin(), "razozo-xfm");
  std::vector<char*> pointers;
  for (std::string& s : words)
    pointers.push_back(&s[0]);
  if (out)
    testing::internal::CaptureStdout();
  const int status = RunXfm(static_cast<int>(pointers.size()), pointers.data());
  if (out)
    *out = testing::internal::GetCapturedStdout();
  return status;
}

std::string Read(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The numbers of a RAS 4x4 text, or of an ITK text's Parameters line.
std::vector<double> Numbers(const std::string& text)
{
  std::string body = text;
  const size_t at = text.find("Parameters:");
  if (at != std::string::npos)
    body = text.substr(at + 11, text.find('\n', at) - at - 11);
  std::istringstream in(body);
  std::vector<double> numbers;
  for (double v; in >> v;)
    numbers.push_back(v);
  return numbers;
}

class Xfm_ : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolderNamed("xfm");
    // P: stored with a positive determinant, a scanner sform 1.2 mm from its
    // qform (ITK and FSL read the sform). N: a negative determinant and an
    // aligned sform turned 3 degrees from its qform (ITK reads the qform,
    // FSL and NiftyReg the sform).
    NiftiFixture f;
    f.dims = {12, 10, 8};
    f.pixdim[0] = 2, f.pixdim[1] = 2, f.pixdim[2] = 3;
    f.qformCode = 1;
    f.sformCode = 1;
    const mat44 qp = MakeMat44({2, 0, 0, -11, 0, 2, 0, -9, 0, 0, 3, -10.5f});
    const mat44 sp = MakeMat44({2, 0, 0, -9.8f, 0, 2, 0, -9, 0, 0, 3, -10.5f});
    WriteNiftiFixture(positive = folder + "positive.nii.gz", f, std::vector<double>(960, 1.0), &qp, &sp);
    f.dims = {10, 12, 8};
    f.pixdim[0] = 1.5f, f.pixdim[1] = 1.5f, f.pixdim[2] = 2;
    f.sformCode = 2;
    const double c = std::cos(3 * M_PI / 180), s = std::sin(3 * M_PI / 180);
    const mat44 qn = MakeMat44({-1.5f, 0, 0, 7, 0, 1.5f, 0, -8, 0, 0, 2, -7});
    const mat44 sn = MakeMat44({static_cast<float>(-1.5 * c), static_cast<float>(-1.5 * s), 0, 7.5f,
                                static_cast<float>(-1.5 * s), static_cast<float>(1.5 * c), 0, -8, 0, 0, 2, -7});
    WriteNiftiFixture(negative = folder + "negative.nii.gz", f, std::vector<double>(960, 1.0), &qn, &sn);
    std::ofstream(folder + "m.txt") << "0.98 -0.17 0.05 4.5\n0.16 0.97 -0.2 -6\n-0.08 0.19 1.03 3.25\n0 0 0 1\n";
  }
  std::string folder, positive, negative;
};

TEST_F(Xfm_, ATransformationComposedWithItsInverseIsTheIdentity)
{
  ASSERT_EQ(Xfm({"convert", folder + "m.txt", folder + "m_itk.txt", "-to", "itk"}), 0);
  ASSERT_EQ(Xfm({"invert", folder + "m_itk.txt", folder + "inverse.tfm"}), 0);
  for (const std::string& inverse : {folder + "m_itk.txt,inv", folder + "inverse.tfm"}) {
    SCOPED_TRACE(inverse);
    ASSERT_EQ(Xfm({"compose", folder + "identity.txt", folder + "m_itk.txt", inverse}), 0);
    const std::vector<double> p = Numbers(Read(folder + "identity.txt"));
    ASSERT_EQ(p.size(), 12u);
    const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
      EXPECT_NEAR(p[i], identity[i], 1e-9) << i;
  }
}

TEST_F(Xfm_, EachFormConvertsThereAndBackForBothDeterminantSignsAndDifferingForms)
{
  const std::vector<double> original = Numbers(Read(folder + "m.txt"));
  const struct
  {
    const char* form;
    const char* suffix;
    double tolerance;  // .AFF keeps six decimals of float parameters
  } forms[] = {{"aff", ".AFF", 2e-5}, {"itk", ".txt", 1e-9}, {"fsl", ".mat", 1e-8}, {"ras", ".ras", 1e-8}};
  const std::pair<std::string, std::string> pairs[] = {{positive, negative}, {negative, positive}};
  for (const auto& [target, source] : pairs)
    for (const auto& f : forms) {
      SCOPED_TRACE(std::string(f.form) + " from " + target);
      const std::string there = folder + "there" + f.suffix, back = folder + "back.txt";
      ASSERT_EQ(Xfm({"convert", folder + "m.txt", there, "-to", f.form, "-target", target, "-source", source}), 0);
      ASSERT_EQ(Xfm({"convert", there, back, "-to", "ras", "-target", target, "-source", source}), 0);
      const std::vector<double> again = Numbers(Read(back));
      ASSERT_EQ(again.size(), 16u);
      for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(again[i], original[i], f.tolerance * 20) << i;  // entries up to 20 mm
    }
  // The sform-first (RAS) and ITK worlds differ for these images, so the
  // forms are not copies of one another.
  ASSERT_EQ(Xfm({"convert", folder + "m.txt", folder + "i.txt", "-to", "itk", "-target", positive, "-source", negative}), 0);
  const std::vector<double> itk = Numbers(Read(folder + "i.txt"));
  EXPECT_GT(std::fabs(-itk[9] - original[3]), 0.1);
}

// The record of the two grids goes with the transformation through invert,
// compose and convert wherever the output form has room for it.
TEST_F(Xfm_, TheGridRecordIsKeptThroughInvertComposeAndConvert)
{
  ASSERT_EQ(Xfm({"convert", folder + "m.txt", folder + "m.AFF", "-to", "aff", "-target", positive, "-source", negative}),
            0);
  const struct
  {
    std::vector<std::string> words;
    std::string output, target, source;  // the recorded names; empty: no record
  } cases[] = {
      {{"invert", folder + "m.AFF", folder + "i.AFF"}, "i.AFF", "negative.nii.gz", "positive.nii.gz"},
      {{"compose", folder + "c.AFF", folder + "m.AFF", folder + "i.AFF"}, "c.AFF", "positive.nii.gz", "positive.nii.gz"},
      {{"compose", folder + "r.AFF", folder + "m.AFF,inv", folder + "c.AFF"}, "r.AFF", "negative.nii.gz",
       "positive.nii.gz"},
      {{"convert", folder + "m.AFF", folder + "m_itk.txt", "-to", "itk"}, "m_itk.txt", "positive.nii.gz",
       "negative.nii.gz"},
      {{"invert", folder + "m_itk.txt", folder + "i_itk.tfm"}, "i_itk.tfm", "negative.nii.gz", "positive.nii.gz"},
      {{"convert", folder + "m.AFF", folder + "m_ras.txt", "-to", "ras"}, "m_ras.txt", "", ""},
      {{"convert", folder + "m.AFF", folder + "m_fsl.mat", "-to", "fsl", "-target", positive, "-source", negative},
       "m_fsl.mat", "", ""},
  };
  mevGridRecord positiveGrid, negativeGrid;
  ASSERT_TRUE(ReadGridRecord(Read(folder + "m.AFF"), positiveGrid, negativeGrid));
  EXPECT_FALSE(SameGrid(positiveGrid, negativeGrid));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(Xfm(c.words), 0);
    mevGridRecord target, source;
    EXPECT_EQ(ReadGridRecord(Read(folder + c.output), target, source), !c.target.empty());
    if (c.target.empty())
      continue;
    EXPECT_EQ(target.name, c.target);
    EXPECT_EQ(source.name, c.source);
    EXPECT_TRUE(SameGrid(target, c.target == "positive.nii.gz" ? positiveGrid : negativeGrid));
    EXPECT_TRUE(SameGrid(source, c.source == "positive.nii.gz" ? positiveGrid : negativeGrid));
  }
}

TEST_F(Xfm_, DescribeGivesTheAffParametersAndTheDisplacements)
{
  // R = Rx(-10) Ry(20) Rz(-30) degrees, about the origin, then (5, -3, 2) mm.
  const double a = 10 * M_PI / 180, b = -20 * M_PI / 180, c = 30 * M_PI / 180;
  auto multiply = [](const double x[3][3], const double y[3][3], double z[3][3]) {
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        z[r][k] = x[r][0] * y[0][k] + x[r][1] * y[1][k] + x[r][2] * y[2][k];
  };
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)}};
  const double ry[3][3] = {{std::cos(b), 0, -std::sin(b)}, {0, 1, 0}, {std::sin(b), 0, std::cos(b)}};
  const double rz[3][3] = {{std::cos(c), std::sin(c), 0}, {-std::sin(c), std::cos(c), 0}, {0, 0, 1}};
  double xy[3][3], R[3][3];
  multiply(rx, ry, xy);
  multiply(xy, rz, R);
  const double t[3] = {5, -3, 2};
  std::ofstream file(folder + "r.txt");
  for (int r = 0; r < 3; ++r)
    file << FormatText("%.17g %.17g %.17g %g\n", R[r][0], R[r][1], R[r][2], t[r]);
  file << "0 0 0 1\n";
  file.close();
  // An image centred on the origin: 3 x 3 x 3 voxels of 1 mm from -1.
  NiftiFixture f;
  f.dims = {3, 3, 3};
  f.qformCode = 1;
  const mat44 q = MakeMat44({1, 0, 0, -1, 0, 1, 0, -1, 0, 0, 1, -1});
  WriteNiftiFixture(folder + "cube.nii.gz", f, std::vector<double>(27, 0.0), &q);
  std::string out;
  ASSERT_EQ(Xfm({"describe", folder + "r.txt", "-image", folder + "cube.nii.gz"}, &out), 0);
  EXPECT_NE(out.find("rotation (degrees about x, y, z; R = Rx(-a) Ry(-b) Rz(-c)): 10.0000 -20.0000 30.0000\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("translation (mm, of the centre): 5.0000 -3.0000 2.0000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("determinant: 1.000000\n"), std::string::npos) << out;
  // Corner (1, 1, 1) mm moves to R (1, 1, 1) + t.
  double moved = 0;
  for (int r = 0; r < 3; ++r) {
    const double d = R[r][0] + R[r][1] + R[r][2] + t[r] - 1;
    moved += d * d;
  }
  EXPECT_NE(out.find(FormatText("corner voxel (2, 2, 2) at (1.00, 1.00, 1.00): %.3f\n", std::sqrt(moved))),
            std::string::npos) << out;
  EXPECT_NE(out.find("centre voxel (1, 1, 1) at (0.00, 0.00, 0.00): 6.164\n"), std::string::npos) << out;
}

// A .AFF text with the given skew lines (x-y, y-x; the others 0), read
// back whole (with its matrix section).
std::string AffText(const char* skewXY, const char* skewYX)
{
  return std::string("#dimension#\n3\n#one to one#\n1\n#rotation center#\n0 0 0\n#rotation angle#\n5 0 0\n")
       + "#scaling#\n1 1 1\n#translation#\n1 2 3\n#skew in x-y and y-x plane#\n" + skewXY + "\n" + skewYX
       + "\n#skew in y-z and z-y plane#\n0\n0\n#skew in z-x and x-z plane#\n0\n0\n"
       + "#matrix#\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
}

// Every file of a folder with its contents (pipes and links to devices by
// name only: reading them would wait or never end).
std::map<std::string, std::string> Contents(const std::string& folder)
{
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    contents[entry.path().string()] = entry.is_regular_file() ? Read(entry.path().string()) : "";
  return contents;
}

TEST_F(Xfm_, BadCommandLinesAndFilesAreRefusedInOneLineAndWriteNothing)
{
  // Skews of 45 degrees both ways flatten the x-y plane onto a line.
  std::ofstream(folder + "sing.AFF") << AffText("45", "45");
  std::ofstream(folder + "g.AFF") << AffText("10", "-5");
  std::ofstream(folder + "nan.AFF") << AffText("nan", "0");
  std::ofstream(folder + "trunc.AFF") << AffText("10", "-5").substr(0, 60);
  std::ofstream(folder + "flat.txt") << "1 0 0 0\n0 1 0 0\n0 0 0 0\n0 0 0 1\n";
  std::ofstream(folder + "earlier.AFF") << "an earlier result\n";
  // Finite as a double, beyond float as a .AFF parameter.
  std::ofstream(folder + "far.txt") << "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n"
                                       "Parameters: 1 0 0 0 1 0 0 0 1 0 1e308 0\nFixedParameters: 0 0 0\n";
  const std::string f = folder;
  // Images that are a link to an endless device, a FIFO nobody feeds (read,
  // it would hang), and a header of 32767^3 voxels over 4 kB.
  const std::string stream = ": it is a pipe or a device, not a regular file: this program reads its images from regular files\n";
  std::remove((folder + "zero.nii").c_str());
  std::remove((folder + "fifo.nii").c_str());
  ASSERT_EQ(symlink("/dev/zero", (folder + "zero.nii").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "fifo.nii").c_str(), 0600), 0);
  const int hugeDims[8] = {3, 32767, 32767, 32767, 1, 1, 1, 1};
  std::unique_ptr<nifti_image, void (*)(nifti_image*)> huge(nifti_make_new_nim(hugeDims, DT_INT16, 0), nifti_image_free);
  nifti_1_header raw = nifti_convert_nim2nhdr(huge.get());
  raw.vox_offset = 352;
  std::memcpy(raw.magic, "n+1", 4);
  std::ofstream(folder + "huge.nii", std::ios::binary)
      << std::string(reinterpret_cast<const char*>(&raw), sizeof(raw)) << std::string(4 + 4096, '\0');
  const struct
  {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"convert", f + "m.txt", f + "x.out"},
       "error: convert needs -to aff|itk|fsl|ras: " + f + "x.out ends in none of .AFF, .mat, .txt, .tfm\n"},
      {{"convert", f + "m.txt", f + "x.txt", "-to", "xfm"},
       "error: -to xfm: the form must be one of aff, itk, fsl, ras, not \"xfm\"\n"},
      {{"describe", f + "m.txt", "-image"}, "error: -image needs IMAGE\n"},
      {{"describe", f + "m.txt", "-imag", f + "m.txt"},
       "error: unknown option \"-imag\" (did you mean \"-image\"? razozo-xfm -h lists them)\n"},
      {{"-to", "aff"}, "error: no command (razozo-xfm -h)\n"},
      {{"rotate", f + "m.txt"}, "error: unknown command \"rotate\" (describe, invert, compose, convert)\n"},
      {{"invert", f + "m.txt"}, "error: invert takes IN OUT\n"},
      {{"convert", f + "m.txt", f + "x.mat", "-to", "fsl"},
       "error: " + f + "x.mat: an FSL matrix needs its two images (-target REF -source IN)\n"},
      {{"describe", f + "absent.txt"}, "error: " + f + "absent.txt: the file cannot be read\n"},
      // Singular and non-finite steps, in every command and direction.
      {{"describe", f + "sing.AFF"}, "error: " + f + "sing.AFF: the matrix is singular\n"},
      {{"invert", f + "sing.AFF", f + "earlier.AFF"}, "error: " + f + "sing.AFF: the matrix is singular\n"},
      {{"convert", f + "sing.AFF", f + "earlier.AFF", "-to", "ras"}, "error: " + f + "sing.AFF: the matrix is singular\n"},
      {{"compose", f + "earlier.AFF", f + "m.txt", f + "sing.AFF,inv"},
       "error: " + f + "sing.AFF: the matrix is singular\n"},
      {{"compose", f + "earlier.AFF", f + "g.AFF", f + "flat.txt"}, "error: " + f + "flat.txt: the matrix is singular\n"},
      {{"compose", f + "earlier.AFF", f + "nan.AFF", f + "g.AFF"},
       "error: " + f + "nan.AFF: its .AFF text cannot be read: the affine transformation's skew \"nan\" is not a "
       "number\n"},
      {{"invert", f + "trunc.AFF", f + "earlier.AFF"}, "error: " + f + "trunc.AFF: its .AFF text cannot be read\n"},
      {{"invert", f + "far.txt", f + "earlier.AFF"},
       "error: " + f + "far.txt: the matrix holds -1e+308, beyond the 1e+06 mm of any image's world\n"},
      // Outputs over inputs, and a compose whose output name was forgotten.
      {{"compose", f + "earlier.AFF", f + "g.AFF"}, "error: compose takes OUT FILE[,inv] FILE[,inv]...\n"},
      {{"invert", f + "g.AFF", f + "g.AFF"},
       "error: the output file " + f + "g.AFF is the input " + f + "g.AFF: refusing to overwrite it\n"},
      {{"compose", f + "g.AFF", f + "g.AFF", f + "m.txt"},
       "error: the output file " + f + "g.AFF is the input " + f + "g.AFF: refusing to overwrite it\n"},
      {{"convert", f + "g.AFF", f + "g.AFF", "-to", "aff"},
       "error: the output file " + f + "g.AFF is the input " + f + "g.AFF: refusing to overwrite it\n"},
      {{"convert", f + "m.txt,target=" + f + "positive.nii.gz", f + "positive.nii.gz", "-to", "ras"},
       "error: the output file " + f + "positive.nii.gz is the input " + f + "positive.nii.gz: refusing to overwrite it\n"},
      // Places that cannot be written.
      {{"invert", f + "g.AFF", f + "nodir/x.AFF"},
       "error: the folder " + f + "nodir of the output " + f + "nodir/x.AFF does not exist: nothing is written\n"},
      {{"invert", f + "g.AFF", "/dev/full"}, "error: writing /dev/full failed: No space left on device: no output is written\n"},
      {{"describe", folder + "m.txt", "-image", folder + "zero.nii"}, "error: -image " + folder + "zero.nii" + stream},
      {{"convert", folder + "m.txt", folder + "x.mat", "-to", "fsl", "-target", folder + "fifo.nii", "-source",
        positive},
       "error: -target " + folder + "fifo.nii" + stream},
      {{"describe", folder + "m.txt", "-image", folder + "huge.nii"},
       "error: -image " + folder + "huge.nii: its pixel data is missing, damaged or shorter than its header says\n"},
  };
  const std::map<std::string, std::string> before = Contents(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Xfm(c.words), 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(Contents(folder) == before) << "a file was written, changed or left behind";
  }
}

TEST_F(Xfm_, AnAffTextIsReadByItsContentAndAnOutputFormByItsName)
{
  std::ofstream(folder + "g.AFF") << AffText("10", "-5");
  std::ofstream(folder + "g_saved_as.mat") << AffText("10", "-5");
  std::string aff, mat;
  ASSERT_EQ(Xfm({"describe", folder + "g.AFF"}, &aff), 0);
  ASSERT_EQ(Xfm({"describe", folder + "g_saved_as.mat"}, &mat), 0);
  EXPECT_EQ(mat.substr(mat.find('\n')), aff.substr(aff.find('\n')));
  // convert without -to writes the form the output's name asks for.
  ASSERT_EQ(Xfm({"convert", folder + "g_saved_as.mat", folder + "g_itk.txt"}), 0);
  EXPECT_NE(Read(folder + "g_itk.txt").find("Transform: AffineTransform_double_3_3\n"), std::string::npos);
  ASSERT_EQ(Xfm({"convert", folder + "g_itk.txt", folder + "again.AFF"}), 0);
  EXPECT_EQ(Read(folder + "again.AFF").rfind("#dimension#\n3\n", 0), 0u);
  for (const char* help : {"--help", "-help", "-h"}) {
    std::string out;
    EXPECT_EQ(Xfm({help}, &out), 0) << help;
    EXPECT_EQ(out.rfind("usage: razozo-xfm describe FILE", 0), 0u) << help;
  }
}

// The manual page is made from the help's own texts: the same usage forms,
// and every option of the table.
TEST(XfmManPage, HasTheHelpsUsageFormsAndEveryOption)
{
  const razozoManPage page = XfmManPage();
  EXPECT_EQ(page.synopsis, SynopsisOfUsage(XfmUsage()));
  EXPECT_GE(page.synopsis.size(), 2u);
  EXPECT_EQ(OptionsMissingFromPage(page, XfmOptionTable()), std::vector<std::string>{});
}

}  // namespace
