#include "app/razozoEntry.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "VerbosityGuard.h"

namespace {

// Runs the program entry on the given words (program name added) with
// `input` as standard input; returns the exit status, fills stdout text.
int RunWithArguments(const std::vector<std::string>& words, std::string& out, const std::string& input = "")
{
  std::vector<std::string> storage = {"razozo"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage)
    argv.push_back(&word[0]);
  std::istringstream in(input);
  std::streambuf* saved = std::cin.rdbuf(in.rdbuf());
  const VerbosityGuard verbosity(1);  // the run's "-v" scan sets it; the guard puts it back
  testing::internal::CaptureStdout();
  const int status = RunProgram(static_cast<int>(argv.size()), argv.data());
  out = testing::internal::GetCapturedStdout();
  std::cin.rdbuf(saved);
  std::cin.clear();
  return status;
}

std::vector<std::string> SplitLines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// Lines after the "  razozo [options]        " line.
std::vector<std::string> UsageLines(const std::string& out)
{
  const std::vector<std::string> lines = SplitLines(out);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "  razozo [options]        ")
      return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 1, lines.end());
  return {};
}

// The block printed after both usage texts, line for line.
const std::vector<std::string> kFurtherOptions = {
      "------------------------------------------------------",
      "  Further options",
      "  <-preset rigid|rigid-fast|affine> (measured multi-level schedule; options written after it override its own)",
      "  <-threads n>              ([1] threads of the similarity evaluation, 0: all cores; same result for every n)",
      "  <-engine fast|fd>         ([fd] fast: exact NMI gradient and L-BFGS steps, as the presets use; fd: finite differences)",
      "  <-rigidfirst n>           ([0] fast engine: the first n levels move only the rigid parameters)",
      "  <-search>                 (global search before the levels: every orientation (grid within 37 degrees), centres, principal axes)",
      "  <-search-flips>           (-search with mirrored candidates too; a mirrored winner is reported)",
      "  <-symmetric>              (fast engine: move both images halfway, so swapping target and source gives the inverse)",
      "  <-halfway prefix>         (with -symmetric: also write the halfway transformations, both images in halfway space and their picture)",
      "  <-qc file.png>            (quality-control picture: three slices with the source edges before and after)",
      "  <-report file.html>       (the run as one page: flicker of target and source, levels, facts)",
      "  <-export-itk file.txt>    (also write the transformation as an ITK affine text file, LPS mm)",
      "  <-export-fsl file.mat>    (also write the transformation as an FSL FLIRT matrix)",
      "  <-export-ras file.txt>    (also write the transformation as a 4x4 RAS world matrix, sform first: NiftyReg, nibabel)",
      "  <-import-itk file>        (start from a transformation in an ITK affine text file)",
      "  <-import-fsl file>        (start from a transformation in an FSL FLIRT matrix)",
      "  <-import-ras file>        (start from a transformation given as a 4x4 RAS world matrix)",
      "  <-progress>               (show the progress of the run while it works)",
      "  <-v [level]>              ([1] verbosity: 0 only warnings and errors, 2 also debug lines)",
      "  <-rms>                    (minus root mean square difference similarity)",
      "  <-skew>                   (rigid+skew registration)",
      "  <-nmi>                    (normalized mutual information, the default measure)",
      "  <-NMI>                    (same as -nmi)",
      "  <-FDMI>                   (same as -fdmi)",
      "  <-mmi f...f>              (mixture mutual information with weight f, multi-input related to -Reg)",
      "  <-vpref w img. tol>       (volume-preserving term of weight w on the source mask img., MI measures only)",
      "  <-vptest w img. tol>      (volume-preserving term of weight w on the target mask img., MI measures only)",
      "  <-test img.>              (same as -target)",
      "  <-ref img.>               (same as -source)",
      "  <-line i...i>             (same as -linesearch)",
      "  <-linearsearch i...i>     (same as -linesearch)",
      "  <-ffd>                    (free-form deformation: refused, only linear transformations are registered here)",
      "  <-localaffines>           (locally affine registration: refused like -ffd)",
      "  <-localaffine>            (same as -localaffines)",
      "  <-localmatrix>            (locally affine matrices: refused like -ffd)",
      "  <-savelocalaffines>       (for the locally affine kind only; no effect here)",
      "  <-ffdmultislice>          (multi-slice data smoothed within slices only, without the set-up of -multislice)",
      "  <-multisliceffd>          (same as -ffdmultislice)",
      "  <-diffeom 0|1>            (for the deformation kinds only; no effect here)",
      "  <-regridding f f f>       (for the deformation kinds only; no effect here)",
      "  <-h>                      (alone: the short list of options, then waits for a number)",
      "  <-H>                      (alone: the long list of options)",
};

// The lines after the usage text, which must be the further block.
std::vector<std::string> AfterUsage(const std::vector<std::string>& usage, size_t usageLines)
{
  return usage.size() < usageLines ? std::vector<std::string>{}
                                   : std::vector<std::string>(usage.begin() + static_cast<long>(usageLines), usage.end());
}

TEST(ProgramEntry, FullUsageHasItsSixtyTwoLinesAndDoesNotWait)
{
  std::string out;
  EXPECT_EQ(RunWithArguments({"-H"}, out), 0);
  const std::vector<std::string> usage = UsageLines(out);
  ASSERT_EQ(usage.size(), 62u + kFurtherOptions.size());
  EXPECT_EQ(AfterUsage(usage, 62), kFurtherOptions);
  EXPECT_EQ(usage[0], "  <-target img.>            (target image, some times referred to as test)");
  EXPECT_EQ(usage[4], "  <-sub fx fy fz [ft]>      ([3 3 3], sampling spacing; positive: millimeter/seconds interval; negative: pixels interval)");
  EXPECT_EQ(usage[20], "  <-rig>                    (default, rigid registration) ");
  EXPECT_EQ(usage[22], "  <-aff>                    (12dof matrix affine registration) ");
  EXPECT_EQ(usage[59], "");
  EXPECT_EQ(usage[61], "  <-value appendstr>        (only compute the similarity measure, need to set -length 0 -steps 0, append save to -o)");
}

TEST(ProgramEntry, ShortUsageForNoArgumentsAndForDashH)
{
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
    std::string out;
    EXPECT_EQ(RunWithArguments(words, out, "7\n"), 0);
    const std::vector<std::string> usage = UsageLines(out);
    ASSERT_EQ(usage.size(), 23u + kFurtherOptions.size());
    EXPECT_EQ(AfterUsage(usage, 23), kFurtherOptions);
    EXPECT_EQ(usage[3], "  <-sub fx fy fz [ft]>      ([3 3 3], sampling spacing; positive: mm/ms; negative: pixels)");
    EXPECT_EQ(usage[15], " ");
    EXPECT_EQ(usage[17], "  <-rig>                    (default,rigid registration) ");
    EXPECT_EQ(usage[22], "  <-je><-JE hb>             (joint entropy similarity with hb histogram bins) ");
  }
}

TEST(ProgramEntry, ShortUsageReturnsAtEndOfInput)
{
  std::string out;
  EXPECT_EQ(RunWithArguments({"-h"}, out, ""), 0);
}

TEST(ProgramEntry, HelpWordsAmongOtherArgumentsRunTheDriver)
{
  std::string out;
  // The driver then finds no target: a failed run.
  EXPECT_EQ(RunWithArguments({"-H", "-o", "x"}, out), -1);
  EXPECT_TRUE(UsageLines(out).empty());
  EXPECT_NE(out.find("razozo -H -o x \n"), std::string::npos);
}

TEST(ProgramEntry, DefaultLevelEchoesArgumentsAfterBannerAndNotice)
{
  std::string out;
  RunWithArguments({"-o", "result"}, out);
  const std::vector<std::string> lines = SplitLines(out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3], "");  // the notice's two lines are followed by an empty line
  EXPECT_EQ(lines[4], "razozo -o result ");
}

TEST(ProgramEntry, VerbosityZeroSilencesTheEchoButNotTheBanner)
{
  std::string out;
  RunWithArguments({"-v", "0", "-o", "result"}, out);
  EXPECT_EQ(out.find("razozo -v 0"), std::string::npos);
  EXPECT_EQ(SplitLines(out).size(), 4u);  // banner, two notice lines, empty line
}

// A mistyped option is reported before the run and changes nothing else:
// the run ends as it would without the word.
TEST(ProgramEntry, UnknownOptionIsAWarningBeforeTheRun)
{
  std::string out, plainOut;
  testing::internal::CaptureStderr();
  const int plain = RunWithArguments({"-o", "result"}, plainOut);
  const std::string plainErrors = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  const int status = RunWithArguments({"-prest", "-o", "result"}, out);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, plain);
  EXPECT_EQ(errors, "warning: unknown option \"-prest\" (did you mean \"-preset\"?)\n" + plainErrors);
}

struct VerbosityCase
{
  std::vector<std::string> words;
  int level;
};

TEST(ParseVerbose, ReadsTheLastDashVAndConsumesAFollowingNonOption)
{
  const VerbosityCase cases[] = {
    {{"-v", "2"}, 2},
    {{"-v"}, 1},
    {{"-o", "x", "-v"}, 1},
    {{"-v", "-1"}, -1},
    {{"-v", "-sub", "2", "2", "2"}, 1},
    {{"-v", "file.nii"}, 0},
    {{"-v", "3", "-v", "0"}, 0},
    {{"-o", "x"}, 1},
  };
  for (const VerbosityCase& c : cases) {
    std::vector<std::string> storage = {"razozo"};
    storage.insert(storage.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    for (std::string& word : storage)
      argv.push_back(&word[0]);
    SCOPED_TRACE(testing::PrintToString(c.words));
    const VerbosityGuard verbosity(1);
    ParseVerbose(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(g_iVerbose, c.level);
  }
}

}  // namespace
