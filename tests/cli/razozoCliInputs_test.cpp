#include "cli/razozoCliInputs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "ScratchFolder.h"

namespace {

// Each form of name a reader cannot take, beside names it can (whose
// content the reader judges, so nothing is said here).
TEST(CliInputs, SaysWhatIsWrongWithTheNameAndWhoseItIs)
{
  const std::string f = ScratchFolderNamed("cli-inputs");
  for (const char* name : {"t1.nii.gz", "plain.nii", "pair.hdr", "pair.img", "half.HDR", "x.gipl", "notes.txt"})
    std::ofstream(f + name) << "x";
  ASSERT_EQ(mkfifo((f + "stream").c_str(), 0600), 0);
  const struct
  {
    std::string name;
    std::string reason;
  } cases[] = {
      {f + "t1.nii.gz", ""},
      {f + "t1.nii", ""},  // the reader takes the compressed twin
      {f + "plain.nii.gz", ""},
      {f + "pair.img", ""},
      {f + "x.gipl", ""},
      {f + "stream", ""},  // a FIFO or /dev/fd/63 without extension: read as NIfTI
      {f + "t1", "the source image " + f + "t1 does not exist; " + f + "t1.nii.gz does: give the name with its extension"},
      {f + "notes.txt", "the source image " + f + "notes.txt is of an unknown type: images are read from .nii, .nii.gz, "
                        ".hdr/.img (NIfTI pair or Analyze) and .gipl files"},
      {f + "gone.nii", "the source image " + f + "gone.nii does not exist (tried " + f + "gone.nii and " + f + "gone.nii.gz)"},
      {f + "half.HDR", "the source image " + f + "half.HDR is half a pair: " + f + "half.IMG does not exist"},
      {f + "gone.gipl", "the source image " + f + "gone.gipl does not exist"},
      {f.substr(0, f.size() - 1), "the source image " + f.substr(0, f.size() - 1) + " is a folder, not an image file"},
      {"", "the source image has an empty file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExplainUnreadableImageName("source", c.name), c.reason);
  }
}

// Programs that read an image more than once refuse a pipe or a device
// (read once, it would give nothing, or hang, the second time).
TEST(CliInputs, StreamsAreNamedForProgramsThatReadTwice)
{
  const std::string f = ScratchFolderNamed("cli-streams");
  std::ofstream(f + "plain.nii") << "x";
  ASSERT_EQ(mkfifo((f + "fifo.nii").c_str(), 0600), 0);
  EXPECT_EQ(ExplainStreamInput(f + "plain.nii"), "");
  EXPECT_EQ(ExplainStreamInput(f + "absent.nii"), "");
  const std::string stream = "it is a pipe or a device, not a regular file: this program reads its images from regular files";
  EXPECT_EQ(ExplainStreamInput(f + "fifo.nii"), stream);
  EXPECT_EQ(ExplainStreamInput("/dev/zero"), stream);
}

}  // namespace
