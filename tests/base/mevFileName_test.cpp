/*
 * Checks the file name helpers: dropping an image suffix from an output prefix, splitting a name
 * into extension and stem with .nii.gz as one extension, changing case on ASCII letters only, and
 * finding whichever of .nii and .nii.gz exists on disk.
 */
#include "base/mevFileName.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ScratchFolder.h"

namespace {

struct NameCase
{
  const char* name;
  const char* extension;
  const char* stem;
};

TEST(FileNames, OutputPrefixesLoseTheirImageSuffixOnly)
{
  // Only a trailing .nii or .nii.gz, in either case, is dropped, and only when a name remains
  // before it, so .nii.gz and out/.nii stay whole.
  const std::pair<const char*, const char*> cases[] = {
      {"bold_mcf.nii.gz", "bold_mcf"}, {"run/bold.NII.GZ", "run/bold"}, {"bold.nii", "bold"},
      {"bold", "bold"},                {"bold.nii.gz.par", "bold.nii.gz.par"}, {".nii.gz", ".nii.gz"},
      {"out/.nii", "out/.nii"},        {"v1.2_bold", "v1.2_bold"},
  };
  for (const auto& [prefix, stem] : cases)
    EXPECT_EQ(WithoutImageSuffix(prefix), stem) << prefix;
}

TEST(FileNames, ExtensionAndStemTreatNiiGzAsOne)
{
  // img.NII.gz splits off only gz, and a trailing dot gives an empty extension with the dot
  // removed from the stem.
  const NameCase cases[] = {
    {"a.nii.gz", "nii.gz", "a"},       {"dir.v2/a.nii", "nii", "dir.v2/a"}, {"a.tar.gz", "gz", "a.tar"},
    {"result", "", "result"},          {"T.AFF", "AFF", "T"},               {"x.gz", "gz", "x"},
    {"img.NII.gz", "gz", "img.NII"},   {"a.", "", "a"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetFileExtension(c.name), c.extension);
    EXPECT_EQ(RemoveFileExtension(c.name), c.stem);
  }
}

TEST(FileNames, CaseConversionTouchesAsciiLettersOnly)
{
  // The non-ASCII é must come through both conversions unchanged.
  std::string text = "Ab1.GIPL-é";
  ToLowerCase(text);
  EXPECT_EQ(text, "ab1.gipl-é");
  ToUpperCase(text);
  EXPECT_EQ(text, "AB1.GIPL-é");
}

TEST(FileNames, ResolveFindsTheOtherOfNiiAndNiiGz)
{
  const std::string folder = ScratchFolder();
  std::ofstream(folder + "plain.nii") << "x";
  std::ofstream(folder + "packed.nii.gz") << "x";
  // A name that does not exist resolves to its other form when that form exists. An existing name
  // resolves to itself, and a name with neither form comes back as given.
  EXPECT_EQ(ResolveNiftiFileName(folder + "plain.nii.gz"), folder + "plain.nii");
  EXPECT_EQ(ResolveNiftiFileName(folder + "packed.nii"), folder + "packed.nii.gz");
  EXPECT_EQ(ResolveNiftiFileName(folder + "plain.nii"), folder + "plain.nii");
  EXPECT_EQ(ResolveNiftiFileName(folder + "none.nii"), folder + "none.nii");
  EXPECT_TRUE(FileExists(folder + "plain.nii"));
  EXPECT_FALSE(FileExists(folder + "none.nii"));
}

}  // namespace
