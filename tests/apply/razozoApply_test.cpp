// razozo-apply end to end on images written in code: values and labels
// kept, a chain equal to its composed matrix and (nearest) to its single
// steps, a series with one matrix per volume, the reference's forms on the
// output, the type conversions, and refused command lines.
#include "apply/razozoApply.h"
#include "apply/razozoApplyOptions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "ManPageChecks.h"
#include "ScratchFolder.h"
#include "base/console.h"
#include "image/mevImageDataT.h"
#include "imageio/mevImageFile.h"
#include "imageio/NiftiFixtures.h"
#include "transform/mevGridRecord.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

using NiftiPtr = std::unique_ptr<nifti_image, void (*)(nifti_image*)>;

// Builds an argv for RunApply: the program name "razozo-apply" comes first, then the given words,
// and pointers holds one char* into each string of storage. Those pointers lead into storage's own
// strings, so storage must stay unchanged once they are taken.
struct Words
{
  explicit Words(std::vector<std::string> w) : storage(std::move(w))
  {
    // The name is inserted before any pointer is taken, because inserting can move the strings;
    // pointers taken afterwards stay valid while storage is left alone.
    storage.insert(storage.begin(), "razozo-apply");
    for (std::string& s : storage)
      pointers.push_back(&s[0]);
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Runs the command with the words as its arguments while a VerbosityGuard of 0 is alive, and
// returns RunApply's exit code. The tests expect 0 when an output is written and 255 when the
// command line is refused.
int Apply(std::vector<std::string> words)
{
  Words w(std::move(words));
  const VerbosityGuard quiet(0);
  // argc counts the program name too, so four words give an argc of 5.
  return RunApply(static_cast<int>(w.pointers.size()), w.pointers.data());
}

// Stored values of a NIfTI file as doubles.
std::vector<double> Values(const std::string& path, NiftiPtr* header = nullptr)
{
  // Reads the header and the pixel data (the 1 asks nifti_image_read for the data too) and widens
  // each voxel to double in stored order, x fastest. A file that cannot be read records a test
  // failure and yields an empty vector.
  NiftiPtr nim(nifti_image_read(path.c_str(), 1), nifti_image_free);
  EXPECT_TRUE(nim);
  std::vector<double> values;
  if (!nim)
    return values;
  // Only uint8, int16, int32 and float32 are decoded. Any other type records one failure per voxel
  // and adds nothing, so the vector comes back shorter than nvox.
  for (size_t i = 0; i < nim->nvox; ++i) {
    switch (nim->datatype) {
      case DT_UINT8: values.push_back(static_cast<unsigned char*>(nim->data)[i]); break;
      case DT_INT16: values.push_back(static_cast<short*>(nim->data)[i]); break;
      case DT_INT32: values.push_back(static_cast<int*>(nim->data)[i]); break;
      case DT_FLOAT32: values.push_back(static_cast<float*>(nim->data)[i]); break;
      default: ADD_FAILURE() << "datatype " << nim->datatype;
    }
  }
  // The header is handed over only after a successful read, so the caller's pointer stays as it
  // was when reading fails.
  if (header)
    *header = std::move(nim);
  return values;
}

// 16 x 14 x 12 voxels of 2 x 2 x 2.5 mm, voxel 0 at (-15, -13, -14): four
// labels in balls and a slab, or smooth float values.
std::vector<double> Field(bool labels)
{
  // Builds 16 * 14 * 12 = 2688 values with i (x) fastest, then j, then k, which is the voxel order
  // of the files. The tests later check that resampled labels stay within {0, 2, 41, 1000}.
  std::vector<double> v;
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < 14; ++j)
      for (int i = 0; i < 16; ++i) {
        if (!labels) {
          // The smooth values vary along all three axes, so any move changes them. At voxel (0, 0,
          // 0) the value is 100.25, and at k = 11 the k term adds 0.37 * 121 = 44.77.
          v.push_back(100.25 + 7.125 * std::sin(0.4 * i) * std::cos(0.3 * j) + 0.37 * k * k);
          continue;
        }
        double label = 0;
        // The ball around (5, 6, 5) spans i 2 to 8 and k 2 to 8. The ball around (11, 7, 6) spans
        // i 9 to 13 and k 4 to 8. The slab starts at k = 9, so the three regions never overlap.
        if ((i - 5) * (i - 5) + (j - 6) * (j - 6) + (k - 5) * (k - 5) < 12)
          label = 2;
        else if ((i - 11) * (i - 11) + (j - 7) * (j - 7) + (k - 6) * (k - 6) < 9)
          label = 41;
        else if (k >= 9)
          label = 1000;
        v.push_back(label);
      }
  return v;
}

std::string Slurp(const std::string& path)
{
  // Binary mode keeps the bytes exactly as stored, so compressed files can be compared too.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file of a folder with its contents.
std::map<std::string, std::string> FolderContents(const std::string& folder)
{
  // Takes a snapshot of a folder, keyed by path, so a test can show that a refused run wrote,
  // changed or left no file. Symlinks are skipped even when they lead to a regular file. Devices
  // and FIFOs are not regular files and are skipped as well. The folder holds symlinks to
  // /dev/zero and /dev/full and a FIFO, and reading any of them would never end or would block.
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && !entry.is_symlink())
      contents[entry.path().string()] = Slurp(entry.path().string());
  return contents;
}

// Gives each test the scratch folder "apply" with two images on one grid of 16 x 14 x 12 voxels of
// 2 x 2 x 2.5 mm. labels.nii.gz holds the label field as int16, and smooth.nii.gz holds the smooth
// field as float32.
class Apply_ : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolderNamed("apply");
    NiftiFixture f;
    f.dims = {16, 14, 12};
    // The voxel sizes equal the diagonal of the qform rows below, so the header's pixdim and its
    // matrix describe the same grid.
    f.pixdim[0] = 2, f.pixdim[1] = 2, f.pixdim[2] = 2.5f;
    f.qformCode = 1;
    // These are the rows of the qform's upper 3 x 4: world x = 2i - 15, y = 2j - 13, z = 2.5k -
    // 14. For example, voxel (15, 13, 11) lies at (15, 13, 13.5).
    const mat44 q = MakeMat44({2, 0, 0, -15, 0, 2, 0, -13, 0, 0, 2.5f, -14});
    f.datatype = DT_INT16;
    // The assignment inside the call also stores the path in the member labels. The same fixture
    // is then reused for smooth with only the datatype changed.
    WriteNiftiFixture(labels = folder + "labels.nii.gz", f, Field(true), &q);
    f.datatype = DT_FLOAT32;
    WriteNiftiFixture(smooth = folder + "smooth.nii.gz", f, Field(false), &q);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any later Apply reads it.
  void WriteText(const std::string& name, const std::string& text) { std::ofstream(folder + name) << text; }
  std::string folder, labels, smooth;
};

TEST_F(Apply_, AnIdentityChainKeepsFloatValuesAndIntegerLabels)
{
  // With no -t the chain is empty, so the float output must equal the input exactly and keep
  // DT_FLOAT32.
  ASSERT_EQ(Apply({"-ref", smooth, "-in", smooth, "-o", folder + "f.nii.gz"}), 0);
  NiftiPtr header(nullptr, nifti_image_free);
  EXPECT_EQ(Values(folder + "f.nii.gz", &header), Values(smooth));
  EXPECT_EQ(header->datatype, DT_FLOAT32);
  // This is a plain-text 4 x 4 identity. With label interpolation the int16 labels must come back
  // unchanged and stay int16.
  WriteText("identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  ASSERT_EQ(Apply({"-ref", labels, "-in", labels, "-t", folder + "identity.txt", "-interp", "label", "-o",
                   folder + "l.nii.gz"}),
            0);
  EXPECT_EQ(Values(folder + "l.nii.gz", &header), Values(labels));
  EXPECT_EQ(header->datatype, DT_INT16);
}

TEST_F(Apply_, AGiplInputIsResampledFromItsLevels)
{
  // A GIPL image of 6 x 5 x 4 voxels holds i * 37 - 200, from -200 at voxel 0 to 4203 at voxel
  // 119, all within short. It serves as both reference and input. The identity resampling must
  // return every value exactly and keep int16 in a NIfTI output.
  mevImageDataT<short> image;
  const int size[4] = {6, 5, 4, 1};
  const float spacing[4] = {2, 2, 2.5f, 1};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    image.SetPixelByIndex(i, static_cast<short>(i * 37 - 200));
  ASSERT_TRUE(SaveImage(&image, 15, folder + "levels.gipl"));
  ASSERT_EQ(Apply({"-ref", folder + "levels.gipl", "-in", folder + "levels.gipl", "-o", folder + "g.nii"}), 0);
  NiftiPtr header(nullptr, nifti_image_free);
  const std::vector<double> out = Values(folder + "g.nii", &header);
  EXPECT_EQ(header->datatype, DT_INT16);
  ASSERT_EQ(out.size(), 120u);
  for (int i = 0; i < 120; ++i)
    EXPECT_EQ(out[i], i * 37 - 200);
}

TEST_F(Apply_, AChainResamplesAsItsComposedMatrix)
{
  // A: 12 degrees about z and a shift, as ITK text; B: 7 degrees about x, as RAS text.
  const double a = 12 * M_PI / 180, b = 7 * M_PI / 180;
  // ITK's Parameters list the 3 x 3 matrix row by row and then the translation. FixedParameters 0
  // 0 0 put the centre at the origin, so the translation is applied as given.
  WriteText("a.txt", FormatText("#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n"
                                "Parameters: %.17g %.17g 0 %.17g %.17g 0 0 0 1 1.5 -2.25 0.75\nFixedParameters: 0 0 0\n",
                                std::cos(a), -std::sin(a), std::sin(a), std::cos(a)));
  // B is a 4 x 4 RAS matrix: a turn about x plus a shift of 0.5 in x and -1 in z.
  WriteText("b.txt", FormatText("1 0 0 0.5\n0 %.17g %.17g 0\n0 %.17g %.17g -1\n0 0 0 1\n", std::cos(b), -std::sin(b),
                                std::sin(b), std::cos(b)));
  // The composed matrix, by hand: B^-1 after A, A's LPS rows turned to RAS
  // (x and y flipped on both sides); the images carry only a qform, so
  // every tool reads the same worlds.
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // This is A in RAS. Flipping the signs of x and y on both sides leaves the z turn's 2 x 2 block
  // as it is and negates the x and y shifts: 1.5 becomes -1.5 and -2.25 becomes 2.25.
  const double A[3][4] = {{ca, -sa, 0, -1.5}, {sa, ca, 0, 2.25}, {0, 0, 1, 0.75}};
  // B is inverted by hand: the turn is transposed and the shift becomes -R^T t. With t = (0.5, 0,
  // -1) this gives (-0.5, sb, cb), written here as -sb * -1 and -cb * -1.
  const double Binverse[3][4] = {{1, 0, 0, -0.5}, {0, cb, sb, -sb * -1}, {0, -sb, cb, -cb * -1}};
  std::string composed;
  // Multiplies Binverse by A as 4 x 4 matrices whose last rows are 0 0 0 1. Each entry sums over a
  // column of A, and only the translation column adds Binverse's own shift. The %.17g format keeps
  // every double exact in the text.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      double v = Binverse[r][0] * A[0][c] + Binverse[r][1] * A[1][c] + Binverse[r][2] * A[2][c];
      if (c == 3)
        v += Binverse[r][3];
      composed += FormatText("%.17g ", v);
    }
    composed += "\n";
  }
  WriteText("ab.txt", composed + "0 0 0 1\n");
  for (const char* interpolation : {"linear", "cubic", "sinc"}) {
    SCOPED_TRACE(interpolation);
    // ",inv" after a file name asks for the inverse of that step. The chain applies A and then B
    // inverted, which must resample like the single matrix in ab.txt.
    ASSERT_EQ(Apply({"-ref", smooth, "-in", smooth, "-t", folder + "a.txt", "-t", folder + "b.txt,inv", "-interp",
                     interpolation, "-o", folder + "chain.nii.gz"}),
              0);
    ASSERT_EQ(Apply({"-ref", smooth, "-in", smooth, "-t", folder + "ab.txt", "-interp", interpolation, "-o",
                     folder + "one.nii.gz"}),
              0);
    const std::vector<double> chain = Values(folder + "chain.nii.gz"), one = Values(folder + "one.nii.gz");
    ASSERT_EQ(chain.size(), one.size());
    // moved counts voxels that differ from the input by more than 0.1, so the test fails if the
    // transforms leave the image nearly unchanged. The loop stops once moved passes 100, so only
    // the voxels up to that point are compared with one.
    int moved = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
      // Two roundings of the same mapping: far below the values' float rounding.
      EXPECT_NEAR(chain[i], one[i], 1e-3) << i;
      moved += std::fabs(chain[i] - Values(smooth)[i]) > 0.1;
      if (moved > 100)
        break;
    }
    EXPECT_GT(moved, 100);
  }
}

TEST_F(Apply_, NearestThroughAChainEqualsItsSingleStepsAndLabelOnlyHoldsInputLabels)
{
  // Whole-voxel moves (a turn of the x-y axes and shifts), so that each single
  // step's nearest resampling loses nothing the next step needs.
  WriteText("turn.txt", "0 -1 0 1\n1 0 0 -3\n0 0 1 0\n0 0 0 1\n");
  // shift.txt moves by whole voxels: 4 mm is 2 voxels in x, -2 mm is one voxel in y and 2.5 mm is
  // one voxel in z.
  WriteText("shift.txt", "1 0 0 4\n0 1 0 -2\n0 0 1 2.5\n0 0 0 1\n");
  ASSERT_EQ(Apply({"-ref", labels, "-in", labels, "-t", folder + "turn.txt", "-t", folder + "shift.txt", "-interp",
                   "nearest", "-o", folder + "chain.nii.gz"}),
            0);
  // The same chain as two resamplings: the last step first, onto the grid.
  ASSERT_EQ(Apply({"-ref", labels, "-in", labels, "-t", folder + "shift.txt", "-interp", "nearest", "-pad", "-1", "-o",
                   folder + "step1.nii.gz"}),
            0);
  // The first resampling, just above, pads with -1, a value no label has, so points it could not
  // fill are told apart from background 0. This second run takes step1 as its input and applies
  // turn.txt.
  ASSERT_EQ(Apply({"-ref", labels, "-in", folder + "step1.nii.gz", "-t", folder + "turn.txt", "-interp", "nearest",
                   "-o", folder + "steps.nii.gz"}),
            0);
  const std::vector<double> chain = Values(folder + "chain.nii.gz"), steps = Values(folder + "steps.nii.gz");
  int compared = 0;
  // Only voxels holding a label in steps are compared: -1 marks points padded by step 1, and 0 is
  // left out as well. Requiring more than 200 compared voxels stops the check from passing on
  // almost nothing.
  for (size_t i = 0; i < chain.size(); ++i)
    if (steps[i] != -1 && steps[i] != 0) {  // points the first step padded are lost to the second
      EXPECT_EQ(chain[i], steps[i]) << i;
      ++compared;
    }
  EXPECT_GT(compared, 200);
  // A turned label image: label interpolation gives only labels of the input.
  const double a = 17 * M_PI / 180;
  // This is 17 degrees about z with fractional shifts, so resampled points fall between voxel
  // centres, where averaging neighbouring labels would produce new values.
  WriteText("turn17.txt", FormatText("%.17g %.17g 0 0.3\n%.17g %.17g 0 -0.6\n0 0 1 0.4\n0 0 0 1\n", std::cos(a),
                                     -std::sin(a), std::sin(a), std::cos(a)));
  for (const char* interpolation : {"label", "nearest"}) {
    ASSERT_EQ(Apply({"-ref", labels, "-in", labels, "-t", folder + "turn17.txt", "-interp", interpolation, "-o",
                     folder + "turned.nii.gz"}),
              0);
    // ASSERT stops at the first voxel whose value is outside {0, 2, 41, 1000}.
    for (double v : Values(folder + "turned.nii.gz"))
      ASSERT_TRUE(v == 0 || v == 2 || v == 41 || v == 1000) << interpolation << " gave " << v;
  }
}

TEST_F(Apply_, EachVolumeOfASeriesTakesItsOwnMatrix)
{
  // Three volumes: the smooth field moved by whole voxels (0, then +1 in x,
  // then -2 in y); the list maps the reference world into each volume's.
  std::vector<double> series;
  const std::vector<double> field = Field(false);
  const int shifts[3][2] = {{0, 0}, {1, 0}, {0, -2}};
  // Volume t holds the field read at (i - s0, j - s1), clamped into the grid. So volume 1 at i
  // shows the field at i - 1, and the edges repeat their last voxel.
  for (const auto& s : shifts)
    for (int k = 0; k < 12; ++k)
      for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 16; ++i) {
          const int si = std::min(std::max(i - s[0], 0), 15), sj = std::min(std::max(j - s[1], 0), 13);
          series.push_back(field[si + 16 * (sj + 14 * k)]);
        }
  NiftiFixture f;
  f.dims = {16, 14, 12, 3};
  f.pixdim[0] = 2, f.pixdim[1] = 2, f.pixdim[2] = 2.5f, f.pixdim[3] = 2;
  f.qformCode = 1;
  f.datatype = DT_FLOAT32;
  const mat44 q = MakeMat44({2, 0, 0, -15, 0, 2, 0, -13, 0, 0, 2.5f, -14});
  WriteNiftiFixture(folder + "series.nii.gz", f, series, &q);
  // The list holds one 4 x 4 per volume in order, with # lines and a blank line between them.
  // Volume 1 adds 2 mm (one voxel) to x, so reference voxel i reads input voxel i + 1, which holds
  // field[i]. Volume 2 takes 4 mm (two voxels) from y.
  WriteText("run_mats.txt", "# volume 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n\n# volume 1\n1 0 0 2\n0 1 0 0\n0 0 1 0\n"
                            "0 0 0 1\n# volume 2\n1 0 0 0\n0 1 0 -4\n0 0 1 0\n0 0 0 1\n");
  ASSERT_EQ(Apply({"-ref", smooth, "-in", folder + "series.nii.gz", "-mats", folder + "run_mats.txt", "-interp",
                   "linear", "-o", folder + "out.nii.gz"}),
            0);
  NiftiPtr header(nullptr, nifti_image_free);
  const std::vector<double> out = Values(folder + "out.nii.gz", &header);
  ASSERT_EQ(header->nt, 3);
  // The fixture's pixdim[3] of 2 is the header's pixdim[4], the step between volumes, and it must
  // survive in the output.
  EXPECT_FLOAT_EQ(header->pixdim[4], 2.0f);
  for (int t = 0; t < 3; ++t)
    for (int k = 0; k < 12; ++k)
      for (int j = 2; j < 12; ++j)  // away from the edges the moves pushed out
        for (int i = 0; i < 15; ++i) {
          // Volume 1 reads i + 1, which stays inside the grid up to i = 14; volume 2 reads j - 2,
          // which stays inside from j = 2. Within these bounds, linear sampling at voxel centres
          // returns the stored value exactly.
          const size_t v = i + 16 * (j + 14 * k);
          ASSERT_EQ(out[t * field.size() + v], static_cast<float>(field[v])) << "volume " << t;
        }
  // One matrix for three volumes must be refused with exit 255, and stderr must name both counts.
  WriteText("short_mats.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Apply({"-ref", smooth, "-in", folder + "series.nii.gz", "-mats", folder + "short_mats.txt", "-o",
                   folder + "no.nii.gz"}),
            255);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("it holds 1 matrices for the 3 volumes"), std::string::npos);
}

TEST_F(Apply_, OutputTakesTheReferenceFormsAndTheChosenTypeWithRoundingAndClamping)
{
  // An MNI-labelled reference whose sform lies 1.5 mm from its qform.
  NiftiFixture f;
  f.dims = {16, 14, 12};
  f.pixdim[0] = 2, f.pixdim[1] = 2, f.pixdim[2] = 2.5f;
  f.qformCode = 4;
  f.sformCode = 4;
  f.datatype = DT_FLOAT32;
  const mat44 q = MakeMat44({2, 0, 0, -15, 0, 2, 0, -13, 0, 0, 2.5f, -14});
  // The sform differs from the qform only in its x offset: -13.5 against -15.
  const mat44 s = MakeMat44({2, 0, 0, -13.5f, 0, 2, 0, -13, 0, 0, 2.5f, -14});
  std::vector<double> values(16 * 14 * 12, 0.0);
  // The probes fill voxels 0 to 6 and every other voxel is 0. They cover halves on both sides of
  // zero, values beyond uint8 and int16, 1e10 beyond int32, and 12.4999 just under a half.
  const double probes[] = {2.5, -2.5, 300, -3.6, 70000, 1e10, 12.4999};
  for (size_t i = 0; i < 7; ++i)
    values[i] = probes[i];
  WriteNiftiFixture(folder + "mni.nii.gz", f, values, &q, &s);
  // These are the expected stored values per type. Halves round away from zero (2.5 to 3, -2.5 to
  // -3), -3.6 rounds to -4 and 12.4999 to 12. Values beyond a type's range clamp to its ends:
  // uint8 gives 0 for every negative and 255 for 300, int16 gives 32767 for 70000, and int32 gives
  // 2147483647 for 1e10. float32 keeps the probes as they are.
  const struct
  {
    const char* type;
    int datatype;
    double expected[7];
  } cases[] = {
      {"uint8", DT_UINT8, {3, 0, 255, 0, 255, 255, 12}},
      {"int16", DT_INT16, {3, -3, 300, -4, 32767, 32767, 12}},
      {"int32", DT_INT32, {3, -3, 300, -4, 70000, 2147483647, 12}},
      {"float32", DT_FLOAT32, {2.5, -2.5, 300, -3.6, 70000, 1e10, 12.4999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The input is its own reference and no -t is given, so nearest sampling hits voxel centres
    // and the probes reach the type conversion unchanged.
    ASSERT_EQ(Apply({"-ref", folder + "mni.nii.gz", "-in", folder + "mni.nii.gz", "-type", c.type, "-interp",
                     "nearest", "-o", folder + "typed.nii.gz"}),
              0);
    NiftiPtr header(nullptr, nifti_image_free);
    const std::vector<double> out = Values(folder + "typed.nii.gz", &header);
    EXPECT_EQ(header->datatype, c.datatype);
    // Both form codes and both x offsets must come from the reference, with qform and sform kept
    // apart.
    EXPECT_EQ(header->qform_code, 4);
    EXPECT_EQ(header->sform_code, 4);
    EXPECT_FLOAT_EQ(header->sto_xyz.m[0][3], -13.5f);
    EXPECT_FLOAT_EQ(header->qto_xyz.m[0][3], -15.0f);
    for (int i = 0; i < 7; ++i)
      EXPECT_FLOAT_EQ(out[i], static_cast<float>(c.expected[i])) << "probe " << probes[i];
  }
}

TEST_F(Apply_, TheOutputFileIsTheSameForEveryThreadCount)
{
  // Big enough for several compressed members: the smooth field on a 1 mm
  // grid of its field of view.
  const double a = 11 * M_PI / 180;
  // The image is turned 11 degrees about z with fractional shifts and resampled with cubic
  // interpolation onto 0.3 mm voxels.
  WriteText("turn.txt", FormatText("%.17g %.17g 0 0.3\n%.17g %.17g 0 -0.6\n0 0 1 0.4\n0 0 0 1\n", std::cos(a),
                                   -std::sin(a), std::sin(a), std::cos(a)));
  std::string first;
  for (const char* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(Apply({"-ref", smooth, "-in", smooth, "-t", folder + "turn.txt", "-voxel", "0.3", "-interp", "cubic",
                     "-threads", threads, "-o", folder + "t.nii.gz"}),
              0);
    std::ifstream file(folder + "t.nii.gz", std::ios::binary);
    // The whole file is read as raw bytes, so even a difference in how the compressed stream is
    // laid out would fail the test.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1u << 20);  // more than one member
    // The first run, with one thread, sets the bytes that the runs with 2 and 5 threads must
    // match.
    if (first.empty())
      first = bytes;
    EXPECT_TRUE(bytes == first);
  }
  NiftiPtr header(nullptr, nifti_image_free);
  Values(folder + "t.nii.gz", &header);
  // Along x, 16 voxels of 2 mm make 32 mm, and 32 / 0.3 = 106.7, held as 107 voxels.
  EXPECT_EQ(header->nx, 107);  // 16 voxels of 2 mm in 0.3 mm voxels
  EXPECT_FLOAT_EQ(header->dx, 0.3f);
}

// A .AFF text with the given x-y and y-x skews (degrees).
std::string AffText(const char* skewXY, const char* skewYX)
{
  // Builds a .AFF text in sections, each a # heading followed by its values. Only the two x-y
  // skews vary; the rotation angle, the translation and the other skews are fixed, and the
  // #matrix# block holds the identity.
  return std::string("#dimension#\n3\n#one to one#\n1\n#rotation center#\n0 0 0\n#rotation angle#\n0 0 4\n")
       + "#scaling#\n1 1 1\n#translation#\n1.5 -2 0.5\n#skew in x-y and y-x plane#\n" + skewXY + "\n" + skewYX
       + "\n#skew in y-z and z-y plane#\n0\n0\n#skew in z-x and x-z plane#\n0\n0\n"
       + "#matrix#\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
}

TEST_F(Apply_, AnAffTextIsReadByItsContentWhateverItsName)
{
  // The same text is saved under two names, and equal outputs show that the format is chosen by
  // content, not by the .AFF or .mat suffix. The output must still differ from the input although
  // #matrix# is the identity, so the parameter sections are what gets applied.
  WriteText("g.AFF", AffText("3", "-2"));
  WriteText("g.mat", AffText("3", "-2"));
  ASSERT_EQ(Apply({"-ref", smooth, "-in", smooth, "-t", folder + "g.AFF", "-o", folder + "aff.nii.gz"}), 0);
  ASSERT_EQ(Apply({"-ref", smooth, "-in", smooth, "-t", folder + "g.mat", "-o", folder + "mat.nii.gz"}), 0);
  EXPECT_EQ(Values(folder + "mat.nii.gz"), Values(folder + "aff.nii.gz"));
  EXPECT_NE(Values(folder + "aff.nii.gz"), Values(smooth));
  for (const char* help : {"--help", "-help"}) {
    // rfind(..., 0) == 0 checks that stdout starts with the usage line. Both spellings of help
    // must exit with 0.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Apply({help}), 0) << help;
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("usage: razozo-apply -ref GRID", 0), 0u) << help;
  }
}

TEST_F(Apply_, BadCommandLinesAreRefusedNamingTheOptionAndValue)
{
  WriteText("a.mat", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  WriteText("a.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  // Skews of 45 degrees both ways flatten the x-y plane onto a line.
  WriteText("sing.AFF", AffText("45", "45"));
  // The first 70 characters end just after the #rotation angle# heading, before its values.
  WriteText("trunc.AFF", AffText("3", "-2").substr(0, 70));
  WriteText("nan.AFF", AffText("3", "nan"));
  // This existing file is used as -o in later cases. The folder snapshot shows that a refusal
  // leaves its text as it was.
  WriteText("earlier.nii.gz", "an earlier output");
  const std::string out = folder + "never.nii.gz";
  // Hostile inputs: a header of 32767^3 voxels over 4 kB, an endless
  // device, a FIFO nobody feeds (read, it would hang); outputs on a missing
  // folder and on a full device.
  const int hugeDims[8] = {3, 32767, 32767, 32767, 1, 1, 1, 1};
  // The 0 makes nifti_make_new_nim allocate no data. Only the header is used: int16 with 32767
  // voxels along each axis.
  const NiftiPtr hugeImage(nifti_make_new_nim(hugeDims, DT_INT16, 0), nifti_image_free);
  nifti_1_header raw = nifti_convert_nim2nhdr(hugeImage.get());
  // 352 is the 348-byte header plus the 4-byte extension flag. The magic n+1 (four bytes with its
  // NUL) marks header and data as one file, so the 4 kB of zeros after the flag are all the data
  // there is.
  raw.vox_offset = 352;
  std::memcpy(raw.magic, "n+1", 4);
  const std::string header(reinterpret_cast<const char*>(&raw), sizeof(raw));
  const std::string huge = folder + "huge.nii", zero = folder + "zero.nii", fifo = folder + "fifo.nii",
                    full = folder + "full.nii.gz";
  std::ofstream(huge, std::ios::binary) << header << std::string(4 + 4096, '\0');
  for (const auto& [link, device] : {std::make_pair(zero, "/dev/zero"), std::make_pair(full, "/dev/full")}) {
    // The name is removed first because symlink fails when the name already exists; mkfifo below
    // gets the same treatment.
    std::remove(link.c_str());
    ASSERT_EQ(symlink(device, link.c_str()), 0);
  }
  WriteText("bad.gipl", "not a GIPL header");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // This is the message every pipe or device case shares after its option and path.
  const std::string stream = ": it is a pipe or a device, not a regular file: this program reads its images from regular files\n";
  const struct
  {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-ref", smooth, "-in", smooth, "-o", out, "-threads", "two"},
       "error: -threads two: the number of threads must be a whole number from 0 to 256, not \"two\"\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-threads", "1.5"},
       "error: -threads 1.5: the number of threads must be a whole number from 0 to 256, not \"1.5\"\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-threads", "300"},
       "error: -threads 300: the number of threads must be a whole number from 0 to 256, not 300\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-pad", "1e400"},
       "error: -pad 1e400: the padding value must be a number from -3.4e+38 to 3.4e+38, not \"1e400\"\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-pad", "nan"},
       "error: -pad nan: the padding value must be a number from -3.4e+38 to 3.4e+38, not \"nan\"\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-voxel", "0"},
       "error: -voxel 0: the voxel size must be a number from 0.001 to 1000, not \"0\"\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-interp", "bicubic"},
       "error: -interp bicubic: the interpolation must be one of nearest, linear, cubic, sinc, label, not \"bicubic\"\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-type", "int64"},
       "error: -type int64: the voxel type must be one of keep, uint8, int16, int32, float32, not \"int64\"\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-t"}, "error: -t needs FILE[,inv][,target=IMAGE][,source=IMAGE]\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-t", folder + "a.mat,inverse"},
       "error: -t \"inverse\" in \"" + folder + "a.mat,inverse\" is none of inv, target=IMAGE, source=IMAGE\n"},
      {{"-in", smooth, "-o", out}, "error: -ref is required (razozo-apply -h)\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-x"}, "error: unknown option \"-x\" (razozo-apply -h lists them)\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-thread", "2"},
       "error: unknown option \"-thread\" (did you mean \"-threads\"? razozo-apply -h lists them)\n"},
      {{"-ref", smooth, "-in", smooth, "-o", out, "-t", folder + "a.mat", "-t", folder + "a.txt"},
       "error: -t " + folder + "a.mat: an FSL matrix needs its two images: " + folder
           + "a.mat,target=REF.nii.gz,source=IN.nii.gz (FLIRT's -ref and -in)\n"},
      {{"-ref", smooth, "-in", smooth, "-o", smooth}, "error: -o " + smooth + ": the output would overwrite an input\n"},
      // Transformations that map no image onto another, in either direction.
      {{"-ref", smooth, "-in", smooth, "-o", folder + "earlier.nii.gz", "-t", folder + "sing.AFF,inv"},
       "error: -t " + folder + "sing.AFF: the matrix is singular\n"},
      {{"-ref", smooth, "-in", smooth, "-o", folder + "earlier.nii.gz", "-t", folder + "a.txt", "-t", folder + "sing.AFF"},
       "error: -t " + folder + "sing.AFF: the matrix is singular\n"},
      {{"-ref", smooth, "-in", smooth, "-o", folder + "earlier.nii.gz", "-t", folder + "nan.AFF"},
       "error: -t " + folder + "nan.AFF: its .AFF text cannot be read: the affine transformation's skew \"nan\" is not "
       "a number\n"},
      {{"-ref", smooth, "-in", smooth, "-o", folder + "earlier.nii.gz", "-t", folder + "trunc.AFF"},
       "error: -t " + folder + "trunc.AFF: its .AFF text cannot be read\n"},
      {{"-ref", smooth, "-in", huge, "-o", out},
       "error: -in " + huge + ": its pixel data is missing, damaged or shorter than its header says\n"},
      {{"-ref", huge, "-in", smooth, "-o", out},
       "error: -ref " + huge + ": its pixel data is missing, damaged or shorter than its header says\n"},
      {{"-ref", smooth, "-in", zero, "-o", out}, "error: -in " + zero + stream},
      {{"-ref", smooth, "-in", fifo, "-o", out}, "error: -in " + fifo + stream},
      {{"-ref", fifo, "-in", smooth, "-o", out}, "error: -ref " + fifo + stream},
      {{"-ref", smooth, "-in", smooth, "-o", folder + "nodir/x.nii.gz"},
       "error: the folder " + folder + "nodir of the output " + folder + "nodir/x.nii.gz does not exist: nothing is written\n"},
      {{"-ref", smooth, "-in", folder + "bad.gipl", "-o", out},
       "error: Open Image:" + folder + "bad.gipl Failed because its header is shorter than 256 bytes\n"},
      {{"-ref", folder + "bad.gipl", "-in", smooth, "-o", out},
       "error: Open Image:" + folder + "bad.gipl Failed because its header is shorter than 256 bytes\n"},
      {{"-ref", smooth, "-in", folder + "absent.gipl", "-o", out},
       "error: the input image " + folder + "absent.gipl does not exist\n"},
      {{"-ref", smooth, "-in", smooth, "-o", full},
       "error: writing " + full + " failed: No space left on device: no output is written\n"},
  };
  // The snapshot is taken after every file above has been written, so each case must leave the
  // folder exactly as it was.
  const std::map<std::string, std::string> before = FolderContents(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStderr();
    // Every case must exit with 255 and print exactly its message on stderr.
    EXPECT_EQ(Apply(c.words), 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(FolderContents(folder) == before) << "a file was written, changed or left behind";
  }
}

TEST_F(Apply_, AChainWhoseWorldsDoNotMeetIsRefused)
{
  WriteText("a.txt", "1 0 0 1\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  // The step says it starts in a grid other than the reference's.
  NiftiFixture f;
  // An 8 x 8 x 8 grid of 1 mm at the origin, unlike the reference's grid. Naming it as the step's
  // target must refuse the chain, with stderr naming that grid's file.
  f.dims = {8, 8, 8};
  f.qformCode = 1;
  const mat44 q = MakeMat44({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  WriteNiftiFixture(folder + "other.nii.gz", f, std::vector<double>(512, 0.0), &q);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Apply({"-ref", smooth, "-in", smooth, "-t", folder + "a.txt,target=" + folder + "other.nii.gz", "-o",
                   folder + "x.nii.gz"}),
            255);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("starts in the world of " + folder + "other.nii.gz"),
            std::string::npos);
}

// Three grids, as an MNI template, a subject's T1 and an EPI, and .AFF files
// between them that record their grids: t1_mni.AFF maps the MNI grid into
// the T1 (target MNI, source T1), epi_t1.AFF the T1 into the EPI.
class ApplyChainCheck : public Apply_
{
protected:
  void SetUp() override
  {
    // The base SetUp runs first so that folder is set before the three grids are written.
    Apply_::SetUp();
    Grid("mni.nii.gz", {10, 12, 10}, {2, 0, 0, -10, 0, 2, 0, -12, 0, 0, 2, -10});
    Grid("t1.nii.gz", {12, 12, 12}, {1.5f, 0, 0, -8, 0, 1.5f, 0, -9, 0, 0, 1.5f, -7});
    Grid("epi.nii.gz", {8, 8, 6}, {3, 0, 0, -12, 0, 3, 0, -11, 0, 0, 3.5f, -9});
    Step("t1_mni.AFF", "mni.nii.gz", "t1.nii.gz", 2.0f);
    Step("epi_t1.AFF", "t1.nii.gz", "epi.nii.gz", -1.5f);
    mevTransformAffine identity;
    identity.m_iDimension = 3;
    identity.UpdateMatrix();
    WriteText("plain.AFF", identity.GetPrintString());
  }
  // Writes a grid image with qform code 1 and values i % 97. The pixdim values are entries 0, 5
  // and 10 of the twelve row values, the diagonal of the 3 x 3 part, so the voxel sizes agree with
  // the qform.
  void Grid(const std::string& name, std::vector<int> dims, std::initializer_list<float> rows)
  {
    NiftiFixture f;
    f.dims = dims;
    f.pixdim[0] = rows.begin()[0], f.pixdim[1] = rows.begin()[5], f.pixdim[2] = rows.begin()[10];
    f.qformCode = 1;
    const mat44 q = MakeMat44(rows);
    std::vector<double> values(static_cast<size_t>(dims[0] * dims[1] * dims[2]));
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<double>(i % 97);
    WriteNiftiFixture(folder + name, f, values, &q);
  }
  // Opens an image that Grid wrote and returns the grid record built from its image info. A
  // failure to open records a test failure.
  mevGridRecord Read(const std::string& name)
  {
    mevImageDataT<short> image;
    EXPECT_TRUE(image.OpenImage(folder + name));
    return GridRecordOf(image.m_ImageInfo);
  }
  // Writes an affine whose only change is an x translation of the given amount. The grid records
  // of target and source are saved with it in that order, and the chain check reads them.
  void Step(const std::string& name, const std::string& target, const std::string& source, float shift)
  {
    mevTransformAffine affine;
    affine.m_iDimension = 3;
    affine.m_fTranslation[0] = shift;
    affine.UpdateMatrix();
    ASSERT_TRUE(SaveTransformWithGrids(affine, folder + name, Read(target), Read(source)));
  }
};

TEST_F(ApplyChainCheck, WrongChainsAreRefusedInOneLineNamingTheStepAndTheFix)
{
  const std::string mni = folder + "mni.nii.gz", t1 = folder + "t1.nii.gz", epi = folder + "epi.nii.gz";
  const std::string t1Mni = folder + "t1_mni.AFF", epiT1 = folder + "epi_t1.AFF", plain = folder + "plain.AFF";
  const std::string out = folder + "out.nii.gz";
  // The accepted chain uses -ref mni and -in epi, with the steps mni to t1 and then t1 to epi.
  // Each refusal names the step, the grids that do not meet and what to change.
  const struct
  {
    std::vector<std::string> words;
    std::string message;  // empty: the chain is applied
  } cases[] = {
      {{"-ref", mni, "-in", epi, "-t", t1Mni, "-t", epiT1}, ""},
      {{"-ref", mni, "-in", epi, "-t", epiT1, "-t", t1Mni},
       "error: step 1 maps from the t1 grid, but -ref is the mni grid: the steps look reversed\n"},
      {{"-ref", t1, "-in", mni, "-t", t1Mni}, "error: step 1 maps from the mni grid, but -ref is the t1 grid: add ,inv\n"},
      {{"-ref", t1, "-in", mni, "-t", t1Mni + ",inv"}, ""},
      {{"-ref", mni, "-in", t1, "-t", t1Mni + ",inv"},
       "error: step 1 maps from the t1 grid, but -ref is the mni grid: remove ,inv\n"},
      {{"-ref", mni, "-in", epi, "-t", t1Mni, "-t", epiT1 + ",inv"},
       "error: step 2 maps from the epi grid, but step 1 maps into the t1 grid: remove ,inv\n"},
      {{"-ref", mni, "-in", t1, "-t", t1Mni, "-t", epiT1},
       "error: step 2 maps into the epi grid, but -in is the t1 grid: the chain is on the -in grid before step 2: "
       "leave it out\n"},
      {{"-ref", epi, "-in", t1, "-t", t1Mni},
       "error: step 1 maps from the mni grid, but -ref is the epi grid: it was made for other images (-no-check "
       "applies it as given)\n"},
      // A step without a record is not checked; the check starts afresh after it.
      {{"-ref", epi, "-in", epi, "-t", plain, "-t", epiT1}, ""},
      {{"-ref", mni, "-in", epi, "-t", epiT1, "-t", t1Mni, "-no-check"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> words = c.words;
    // "-o out" is appended to every case.
    words.insert(words.end(), {"-o", out});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Apply(words), c.message.empty() ? 0 : 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // The output exists only after an accepted chain. It is removed after each case so the next
    // check starts without one.
    EXPECT_EQ(std::ifstream(out).good(), c.message.empty());
    std::remove(out.c_str());
  }
}

TEST_F(ApplyChainCheck, ThePrintedChainMarksUnrecordedStepsAsUnchecked)
{
  Words w({"-ref", folder + "epi.nii.gz", "-in", folder + "epi.nii.gz", "-t", folder + "plain.AFF", "-t",
           folder + "epi_t1.AFF", "-o", folder + "out.nii.gz"});
  // Verbosity 1 makes RunApply print the chain. Apply would hold verbosity at 0, so Words and
  // RunApply are used directly.
  const VerbosityGuard loud(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunApply(static_cast<int>(w.pointers.size()), w.pointers.data()), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  // plain.AFF has no grid record and so is marked unchecked. epi_t1.AFF has a record and must not
  // be marked.
  EXPECT_NE(printed.find("  1. epi.nii.gz grid -> plain.AFF (.AFF, unchecked) -> "), std::string::npos) << printed;
  EXPECT_NE(printed.find("  2. "), std::string::npos);
  EXPECT_EQ(printed.find("epi_t1.AFF (.AFF, unchecked)"), std::string::npos) << printed;
}

// The manual page is made from the help's own texts: the same usage forms,
// and every option of the table.
TEST(ApplyManPage, HasTheHelpsUsageFormsAndEveryOption)
{
  // The synopsis must equal the one derived from ApplyUsage and hold at least two forms. No option
  // of ApplyOptionTable may be absent from the page.
  const razozoManPage page = ApplyManPage();
  EXPECT_EQ(page.synopsis, SynopsisOfUsage(ApplyUsage()));
  EXPECT_GE(page.synopsis.size(), 2u);
  EXPECT_EQ(OptionsMissingFromPage(page, ApplyOptionTable()), std::vector<std::string>{});
}

}  // namespace
