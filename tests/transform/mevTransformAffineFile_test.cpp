/*
 * Tests the text of affine transformation files: the exact text printed for the identity, how save
 * names get the .AFF tag, parameters read back from a saved file, reading of short,
 * two-dimensional and plain-matrix files, which file a name resolves to, and failure on damaged
 * files. Each test writes into the folder SetUp takes from ScratchFolder and compares whole texts,
 * parameters or captured console output, so a change to the printed format or to a message shows
 * here. Where a file holds both parameters and a matrix, the parameters decide the matrix read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ScratchFolder.h"
#include "base/console.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the test reads it.
void WriteFile(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exact text of a default 3-D transformation: six decimals, a tab after each value of a vector
// line, one skew per line and the 4x4 matrix last; tests compare whole files with it, so a change
// to the printed format must be made here too.
const char* const kIdentityText =
    "#dimension#\n3\n#one to one#\n1\n"
    "#rotation center#\n0.000000\t0.000000\t0.000000\t\n"
    "#rotation angle#\n0.000000\t0.000000\t0.000000\t\n"
    "#scaling#\n1.000000\t1.000000\t1.000000\t\n"
    "#translation#\n0.000000\t0.000000\t0.000000\t\n"
    "#skew in x-y and y-x plane#\n0.000000\n0.000000\n"
    "#skew in y-z and z-y plane#\n0.000000\n0.000000\n"
    "#skew in z-x and x-z plane#\n0.000000\n0.000000\n"
    "#matrix#\n"
    "1.000000\t0.000000\t0.000000\t0.000000\t\n"
    "0.000000\t1.000000\t0.000000\t0.000000\t\n"
    "0.000000\t0.000000\t1.000000\t0.000000\t\n"
    "0.000000\t0.000000\t0.000000\t1.000000\t\n";

class AffineFiles : public testing::Test
{
protected:
  void SetUp() override { folder = ScratchFolder(); }
  std::string folder;
};

TEST_F(AffineFiles, IdentityTextIsExact)
{
  mevTransformAffine t;
  // Only the dimension is set; every other parameter keeps its default, which must print as the
  // identity.
  t.m_iDimension = 3;
  EXPECT_EQ(t.GetPrintString(), kIdentityText);
}

TEST_F(AffineFiles, SaveNamesGetTheTagUnlessAlreadyThere)
{
  mevTransformAffine t;
  t.m_iDimension = 3;
  ASSERT_TRUE(t.SaveTransform(folder + "out"));
  EXPECT_EQ(ReadFile(folder + "out.AFF"), kIdentityText);
  // The tag is matched by case: low.aff gets .AFF appended, while same.AFF is left as it is.
  ASSERT_TRUE(t.SaveTransform(folder + "low.aff"));
  EXPECT_TRUE(std::filesystem::exists(folder + "low.aff.AFF"));
  ASSERT_TRUE(t.SaveTransform(folder + "same.AFF"));
  EXPECT_TRUE(std::filesystem::exists(folder + "same.AFF"));
  EXPECT_FALSE(std::filesystem::exists(folder + "same.AFF.AFF"));
  testing::internal::CaptureStderr();
  // A missing folder makes the save fail; the message names the tagged path and ends in a space
  // with no newline.
  EXPECT_FALSE(t.SaveTransform(folder + "missing/dir/x"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: save to file name " + folder + "missing/dir/x.AFF fail! ");
}

TEST_F(AffineFiles, SavedTransformReadsBackWithItsParameters)
{
  mevTransformAffine t;
  t.m_iDimension = 3;
  const float angles[4] = {1.5f, -2.25f, 30, 0}, shift[4] = {10.125f, -4, 0.5f, 0}, centre[4] = {1, 2, 3, 0};
  const float scaling[4] = {1.1f, 0.95f, 1, 1}, skew[2] = {0, 2.5f};
  t.SetRotationAngles(angles);
  t.SetTranslation(shift);
  t.SetRotationCenter(centre);
  t.SetScaling(scaling);
  t.SetSkewXY(skew);
  ASSERT_TRUE(t.SaveTransform(folder + "result"));
  mevTransformAffine read;
  ASSERT_TRUE(read.ReadTransform((folder + "result").c_str()));
  // The 22 parameter slots are compared by index after the six-decimal round trip, within 5e-7.
  for (int i = 0; i < 22; ++i)
    EXPECT_NEAR(read.GetParameterValue(i), t.GetParameterValue(i), 5e-7f) << i;
  // The matrix rebuilt on reading must match the one the setters produced.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(read.m_fMatrix[r][c], t.m_fMatrix[r][c], 1e-5f);
}

TEST_F(AffineFiles, FileWithoutSkewsOrMatrixReadsWithAWarning)
{
  WriteFile(folder + "short.AFF",
            "#dimension#\n3\n#one to one#\n1\n#rotation center#\n0 0 0\n#rotation angle#\n0 0 0\n"
            "#scaling#\n1 1 1\n#translation#\n5 0 0.5 # in mm\n");
  mevTransformAffine t;
  t.m_fSkew[2] = 9;  // skews not read keep their values
  testing::internal::CaptureStdout();
  ASSERT_TRUE(t.ReadTransform((folder + "short.AFF").c_str()));
  // A file ending after the translation still reads, with the warning on standard output rather
  // than standard error; the trailing note after the numbers on the translation line does not stop
  // the read.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "success: warning affine transformation without skew degree \n");
  EXPECT_EQ(t.m_fTranslation[2], 0.5f);
  EXPECT_EQ(t.m_fSkew[2], 9.0f);
  // The matrix is built from the parameters read, so the x shift of 5 appears in its last column.
  EXPECT_FLOAT_EQ(t.m_fMatrix[0][3], 5.0f);
}

TEST_F(AffineFiles, MatrixSectionIsReplacedByTheParameters)
{
  std::string text = kIdentityText;
  // The 22 characters replaced are the 14 of the tag and its newline plus the 8 of the x value, so
  // translation x becomes 2.
  text.replace(text.find("#translation#\n0.000000"), 22, "#translation#\n2.000000");
  // rfind lands on the first matrix row, the only line that starts with 1 followed by three zeros;
  // it becomes all 9s, yet row 0 reads back as 1 and 2, so the matrix section is ignored.
  text.replace(text.rfind("1.000000\t0.000000\t0.000000\t0.000000"), 35, "9.000000\t9.000000\t9.000000\t9.000000");
  WriteFile(folder + "odd.AFF", text);
  mevTransformAffine t;
  ASSERT_TRUE(t.ReadTransform((folder + "odd.AFF").c_str()));
  EXPECT_FLOAT_EQ(t.m_fMatrix[0][0], 1.0f);
  EXPECT_FLOAT_EQ(t.m_fMatrix[0][3], 2.0f);
}

TEST_F(AffineFiles, TwoDimensionalFileCarriesTheInPlaneAngle)
{
  // A 2-D file has two values per vector line and one rotation angle, which is stored as the angle
  // about z, index 2.
  WriteFile(folder + "flat.AFF",
            "#dimension#\n2\n#one to one#\n1\n#rotation center#\n0\t0\t\n#rotation angle#\n12.5\t\n"
            "#scaling#\n1\t1\t\n#translation#\n3\t4\t\n");
  mevTransformAffine t;
  const VerbosityGuard quiet(0);
  ASSERT_TRUE(t.ReadTransform((folder + "flat.AFF").c_str()));
  EXPECT_EQ(t.m_iDimension, 2);
  EXPECT_EQ(t.m_fRotationAngle[2], 12.5f);
  EXPECT_EQ(t.m_fRotationAngle[0], 0.0f);
  mevTransformAffine written;
  written.m_iDimension = 2;
  written.m_fRotationAngle[2] = 12.5f;
  // Writing a 2-D transformation prints that one angle and two scalings.
  const std::string saved = written.GetPrintString();
  EXPECT_NE(saved.find("#rotation angle#\n12.500000\t\n#scaling#\n1.000000\t1.000000\t\n"), std::string::npos);
}

TEST_F(AffineFiles, NameResolutionPrefersMtxThenAff)
{
  mevTransformAffine t;
  t.m_iDimension = 3;
  t.m_fTranslation[0] = 1;
  t.UpdateMatrix();
  t.SaveTransform(folder + "out");
  mevTransformAffine read;
  // out.txt was never written; the read still finds out.AFF through the other names the reader
  // tries.
  ASSERT_TRUE(read.ReadTransform((folder + "out.txt").c_str()));
  EXPECT_EQ(read.m_fTranslation[0], 1.0f);
  t.m_fTranslation[0] = 2;
  WriteFile(folder + "out.MTX", t.GetPrintString());
  // With out.MTX and out.AFF both present, the bare name reads the .MTX file.
  ASSERT_TRUE(read.ReadTransform((folder + "out").c_str()));
  EXPECT_EQ(read.m_fTranslation[0], 2.0f);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read.ReadTransform((folder + "none.AFF").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: can not find Affine Transformation:" + folder + "none.AFF!\n");
}

TEST_F(AffineFiles, MatrixTextIsDecomposedIntoParameters)
{
  // A plain-matrix file: the comment line and the blank line are skipped, and three rows of four
  // values give a 3-D transformation split into angles, scalings and shift.
  WriteFile(folder + "id.MAT", "# identity\n1 0 0 0\n0 1 0 0\n\n0 0 1 0\n");
  mevTransformAffine t;
  ASSERT_TRUE(t.ReadTransform((folder + "id.MAT").c_str()));
  EXPECT_EQ(t.m_iDimension, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(t.m_fRotationAngle[i], 0.0f, 1e-6f);
    EXPECT_NEAR(t.m_fScaling[i], 1.0f, 1e-6f);
    EXPECT_NEAR(t.m_fTranslation[i], 0.0f, 1e-6f);
  }
  WriteFile(folder + "shift.matrix", "1 0 0 4\n0 1 0 -2\n0 0 1 1\n");
  ASSERT_TRUE(t.ReadTransform((folder + "shift.matrix").c_str()));
  EXPECT_NEAR(t.m_fTranslation[1], -2.0f, 1e-6f);
}

struct BadFile
{
  const char* name;
  const char* text;
  const char* message;  // expected start of the error output; "" when silent
};

TEST_F(AffineFiles, DamagedFilesFailCleanly)
{
  // The .AFF cases fail on an empty file, a cut-off section, letters where numbers belong or
  // values without their tags; the matrix cases fail silently on two rows, a word in a row, a last
  // row without a line end and a singular matrix.
  const BadFile cases[] = {
    {"empty.AFF", "", "error: Open Affine Transformation Failed in reading base stream!\n"},
    {"head.AFF", "#dimension#\n3\n#one to one#\n1\n", "error: Open Affine Transformation:"},
    {"cut.AFF", "#dimension#\n3\n#one to one#\n1\n#rotation center#\n0 0 0\n#rotation angle#\n0 0 0",
     "error: Open Affine Transformation:"},
    {"text.AFF", "#dimension#\n3\n#one to one#\n1\n#rotation center#\nabc\n#rotation angle#\n0 0 0\n#scaling#\n1 1 1\n"
                 "#translation#\n0 0 0\n",
     "error: Open Affine Transformation:"},
    {"rows.AFF", "#dimension#\n3\n#one to one#\n1\n0 0 0\n0 0 0\n1 1 1\n0 0 0\n0\n0\n0\n0\n0\n0\n1 0 0 0\n0 1 0 0\n",
     "error: Open Affine Transformation:"},
    {"two.mat", "1 0 0 0\n0 1 0 0\n", ""},
    {"words.mat", "1 0 0 0\n0 one 0 0\n0 0 1 0\n", ""},
    {"nolineend.mat", "1 0 0 0\n0 1 0 0\n0 0 1 0", ""},
    {"singular.mat", "1 0 0 0\n2 0 0 0\n0 0 1 0\n", ""},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder + c.name, c.text);
    mevTransformAffine t;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.ReadTransform((folder + c.name).c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 checks only that the output starts with the message.
    if (*c.message)
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    else
      EXPECT_EQ(err, "");
  }
}

}  // namespace
