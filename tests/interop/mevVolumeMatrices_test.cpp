// The per-volume matrix list: matrices in file order with comments and blank
// lines between them, and each malformed list refused with its line.
#include "interop/mevVolumeMatrices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ScratchFolder.h"

namespace {

// The second matrix starts with leading spaces and uses 2.5 and -3e-1, so rows must parse with
// surrounding whitespace and in decimal and exponent forms. Matrices compare row by row as 16
// entries, so 2.5 is the fourth entry of the first row.
TEST(mevVolumeMatrices, ReadsMatricesInVolumeOrderSkippingCommentsAndBlankLines)
{
  const std::string text =
      "# volume 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n\n"
      "# volume 1: a turn of 90 degrees about z and a shift\n"
      "  0 -1 0 2.5\n1 0 0 -3e-1\n0 0 1 4\n0 0 0 1\n";
  std::vector<mevVolumeMatrix> matrices;
  std::string why;
  ASSERT_TRUE(ParseVolumeMatrices(text, matrices, why)) << why;
  ASSERT_EQ(matrices.size(), 2u);
  EXPECT_EQ(matrices[0], (mevVolumeMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(matrices[1], (mevVolumeMatrix{0, -1, 0, 2.5, 1, 0, 0, -0.3, 0, 0, 1, 4, 0, 0, 0, 1}));
}

TEST(mevVolumeMatrices, RefusesMalformedListsNamingTheLine)
{
  const std::string identity = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  const struct
  {
    std::string text, why;
  } cases[] = {
      {"", "it holds no matrix"},
      {"# nothing\n\n", "it holds no matrix"},
      {identity + "1 0 0 0\n0 1 0 0\n", "the last matrix has 2 rows, not 4"},
      {"1 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "line 1 holds 3 numbers, not 4"},
      {identity + "1 0 0 x\n", "line 5: \"x\" is not a number"},
      {"1 0 0 nan\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "line 1: nan is not a finite number"},
      {identity + "\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 1 1\n", "matrix 2 (line 6): its last row is not 0 0 0 1"},
      {"1 0 0 0\n2 0 0 0\n0 0 1 0\n0 0 0 1\n", "matrix 1 (line 1) is singular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The vector starts with one entry so the check below shows that a refused list leaves the
    // output as it was, neither cleared nor partly filled.
    std::vector<mevVolumeMatrix> matrices(1);
    std::string why;
    EXPECT_FALSE(ParseVolumeMatrices(c.text, matrices, why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(matrices.size(), 1u);  // left as it was
  }
}

TEST(mevVolumeMatrices, ReadsAFileAndRefusesAMissingOne)
{
  const std::string folder = ScratchFolderNamed("volume-matrices");
  // The temporary stream is destroyed at the end of this statement, which closes and flushes the
  // file before ReadVolumeMatrices opens it.
  std::ofstream(folder + "run_mats.txt") << "1 0 0 1\n0 1 0 2\n0 0 1 3\n0 0 0 1\n";
  std::vector<mevVolumeMatrix> matrices;
  std::string why;
  ASSERT_TRUE(ReadVolumeMatrices(folder + "run_mats.txt", matrices, why)) << why;
  ASSERT_EQ(matrices.size(), 1u);
  // In the row-major layout index 11 is row 2, column 3, the z shift written as 3.
  EXPECT_EQ(matrices[0][11], 3.0);
  EXPECT_FALSE(ReadVolumeMatrices(folder + "absent_mats.txt", matrices, why));
  EXPECT_EQ(why, "the file cannot be read");
}

}  // namespace
