// The grid record of transformation files: its exact lines after the
// matrix, values read back unchanged by the .AFF reader, the record read
// back whole, damaged records taken as none, and the grid comparison's
// tolerance.
#include "transform/mevGridRecord.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ScratchFolder.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

// Reads in binary mode so the compared text keeps every byte, line ends included; a file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// 91 x 109 x 91 voxels of 2 mm, LAS, as an MNI template is stored.
mevGridRecord Template()
{
  mevGridRecord g;
  g.known = true;
  g.size[0] = 91, g.size[1] = 109, g.size[2] = 91;
  g.spacing[0] = g.spacing[1] = g.spacing[2] = 2;
  // Voxel (0, 0, 0) lands at (90, -126, -72) mm, and the negative first column sends x toward
  // negative world x, which is the LAS layout named above.
  const double world[3][4] = {{-2, 0, 0, 90}, {0, 2, 0, -126}, {0, 0, 2, -72}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      g.world[r][c] = world[r][c];
  g.name = "MNI152_T1_2mm.nii.gz";
  return g;
}

// Unequal spacings, small off-diagonal world terms, non-integer offsets and a name with a space,
// so the record must write fractional values in full and keep the name's space.
mevGridRecord Oblique()
{
  mevGridRecord g;
  g.known = true;
  g.size[0] = 90, g.size[1] = 90, g.size[2] = 60;
  g.spacing[0] = g.spacing[1] = 2.4, g.spacing[2] = 2.5;
  const double world[3][4] = {{-2.39, 0.21, 0.05, 101.5}, {0.2, 2.38, -0.3, -97.25}, {-0.07, 0.29, 2.48, -41.125}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      g.world[r][c] = world[r][c];
  g.name = "fmri epi.nii.gz";
  return g;
}

mevTransformAffine Moved()
{
  mevTransformAffine affine;
  affine.m_iDimension = 3;
  affine.m_fRotationAngle[2] = 7.5f;
  affine.m_fTranslation[0] = -3.25f;
  affine.m_fRotationCenter[1] = 12;
  // Called after the fields are set so the matrix follows them; the rotation about z, the x shift
  // and the off-origin centre keep the result away from the identity.
  affine.UpdateMatrix();
  return affine;
}

TEST(mevGridRecord, TheRecordIsTwoCommentLinesAfterTheMatrixAndTheAffineValuesReadUnchanged)
{
  const std::string folder = ScratchFolderNamed("gridrecord");
  const mevTransformAffine moved = Moved();
  // The prefix gets the .AFF tag, as the file read next shows; the target grid is passed before
  // the source grid.
  ASSERT_TRUE(SaveTransformWithGrids(moved, folder + "r", Template(), Oblique()));
  const std::string text = ReadFile(folder + "r.AFF");
  // The whole file must be the affine text plus exactly one target line, then one source line;
  // numbers take their shortest form (2, not 2.000000) and the name runs to the end of the line,
  // spaces included.
  EXPECT_EQ(text, moved.GetPrintString()
                      + "#target grid# size 91 109 91 spacing 2 2 2 world -2 0 0 90 0 2 0 -126 0 0 2 -72 file "
                        "MNI152_T1_2mm.nii.gz\n"
                        "#source grid# size 90 90 60 spacing 2.4 2.4 2.5 world -2.39 0.21 0.05 101.5 0.2 2.38 -0.3 "
                        "-97.25 -0.07 0.29 2.48 -41.125 file fmri epi.nii.gz\n");
  // The reader's console output is silenced; the grid lines after the matrix must leave the
  // parameters read back unchanged.
  const VerbosityGuard quiet(0);
  mevTransformAffine read;
  ASSERT_TRUE(read.ReadTransform((folder + "r.AFF").c_str()));
  EXPECT_EQ(read.GetPrintString(), moved.GetPrintString());

  mevGridRecord target, source;
  // ReadGridRecord takes the whole file text and finds both grid lines itself.
  ASSERT_TRUE(ReadGridRecord(text, target, source));
  // Fields are compared with EXPECT_EQ, not near: each written decimal must read back to the same
  // double.
  for (const auto& [written, back] : {std::pair<mevGridRecord, mevGridRecord>{Template(), target}, {Oblique(), source}}) {
    EXPECT_TRUE(back.known);
    EXPECT_EQ(back.name, written.name);
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(back.size[d], written.size[d]);
      EXPECT_EQ(back.spacing[d], written.spacing[d]);
    }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(back.world[r][c], written.world[r][c]);
  }
}

TEST(mevGridRecord, ANameStaysOnOneAsciiLineAndAnUnknownGridIsLeftOut)
{
  mevGridRecord target = Template(), unknown;
  // Each newline and each byte outside ASCII becomes '?', so the two bytes of the accented letter
  // give two question marks and the record stays on one line.
  target.name = "evil\n1\n2\xc3\xa9.nii";
  const std::string text = FormatGridRecord(target, unknown);
  // The only newline ends the target line: the default-constructed source grid is unknown and adds
  // nothing.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_NE(text.find("file evil?1?2??.nii\n"), std::string::npos);
  mevGridRecord back, source;
  EXPECT_TRUE(ReadGridRecord(text, back, source));
  EXPECT_TRUE(back.known);
  EXPECT_FALSE(source.known);
  EXPECT_EQ(FormatGridRecord(unknown, unknown), "");
}

TEST(mevGridRecord, ADamagedLineIsNoRecordOfItsGrid)
{
  // A valid source line follows each damaged target line, so each case shows that a bad line marks
  // only its own grid unknown and the reader goes on.
  const std::string good = "#source grid# size 4 5 6 spacing 1 1 1 world 1 0 0 0 0 1 0 0 0 0 1 0\n";
  // In order: too few sizes, too few world values, a zero size, a fractional size, a negative
  // spacing, a NaN, an overflowing number, trailing words, a size beyond int range and a bare tag.
  const char* const damaged[] = {
      "#target grid# size 4 5 spacing 1 1 1 world 1 0 0 0 0 1 0 0 0 0 1 0",
      "#target grid# size 4 5 6 spacing 1 1 1 world 1 0 0 0 0 1 0 0 0 0 1",
      "#target grid# size 0 5 6 spacing 1 1 1 world 1 0 0 0 0 1 0 0 0 0 1 0",
      "#target grid# size 4.5 5 6 spacing 1 1 1 world 1 0 0 0 0 1 0 0 0 0 1 0",
      "#target grid# size 4 5 6 spacing 1 -1 1 world 1 0 0 0 0 1 0 0 0 0 1 0",
      "#target grid# size 4 5 6 spacing 1 1 1 world 1 0 0 nan 0 1 0 0 0 0 1 0",
      "#target grid# size 4 5 6 spacing 1 1 1 world 1 0 0 1e999 0 1 0 0 0 0 1 0",
      "#target grid# size 4 5 6 spacing 1 1 1 world 1 0 0 0 0 1 0 0 0 0 1 0 name x",
      "#target grid# size 99999999999 5 6 spacing 1 1 1 world 1 0 0 0 0 1 0 0 0 0 1 0",
      "#target grid#",
  };
  for (const char* line : damaged) {
    SCOPED_TRACE(line);
    mevGridRecord target, source;
    EXPECT_TRUE(ReadGridRecord(std::string(line) + "\n" + good, target, source));
    EXPECT_FALSE(target.known);
    EXPECT_TRUE(source.known);
  }
}

TEST(mevGridRecord, GridsMatchThroughFloatRoundingButNotAcrossAShiftSizeOrSpacing)
{
  const mevGridRecord a = Oblique();
  mevGridRecord rounded = a;
  // Relative errors of 3e-7 on the world values and 1e-7 on one spacing, with the values cast to
  // float, must still count as the same grid in both argument orders; the differing name is
  // ignored.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      rounded.world[r][c] = static_cast<float>(a.world[r][c] * (1 + 3e-7));
  rounded.spacing[2] = static_cast<float>(a.spacing[2]) * (1 + 1e-7);
  rounded.name = "resaved.nii.gz";
  EXPECT_TRUE(SameGrid(a, rounded));
  EXPECT_TRUE(SameGrid(rounded, a));

  // Each copy differs from a in one field by far more than float rounding: a 0.1 mm shift, one
  // more slice, a 0.1 mm spacing change, a 0.01 direction term.
  mevGridRecord shifted = a, bigger = a, finer = a, turned = a;
  shifted.world[1][3] += 0.1;
  bigger.size[2] += 1;
  finer.spacing[0] = 2.3;
  turned.world[0][1] += 0.01;  // 0.9 mm at the far corner
  for (const mevGridRecord& other : {shifted, bigger, finer, turned})
    EXPECT_FALSE(SameGrid(a, other));
}

TEST(mevGridRecord, GridsAreLabelledByTheirFileNameWithoutExtensionOrBySizeAndSpacing)
{
  mevGridRecord g = Template();
  // The label drops the extension, .nii.gz as a whole and in any case, and with no name falls back
  // to size and spacing.
  EXPECT_EQ(GridLabel(g), "MNI152_T1_2mm");
  g.name = "T1.NII.GZ";
  EXPECT_EQ(GridLabel(g), "T1");
  g.name = "atlas.gipl";
  EXPECT_EQ(GridLabel(g), "atlas");
  g.name.clear();
  EXPECT_EQ(GridLabel(g), "91x109x91, 2x2x2 mm");
}

}  // namespace
