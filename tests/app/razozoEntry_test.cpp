/*
 * Drives the program's entry point in-process and checks what it prints. It builds an argv, feeds
 * a string as standard input and captures standard output. The tests cover the long usage of -H,
 * the short usage of -h or no words (which waits for a number on input), the manual page against
 * the option table and the long usage, the banner and argument echo at each verbosity, the
 * unknown-option warning, and how ParseVerbose reads -v. RunWithArguments puts std::cin and the
 * verbosity back after each run, so the tests do not depend on their order. UsageLines cuts the
 * text at the usage header, so indices count from the first option line.
 */
#include "app/razozoEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/razozoHelp.h"
#include "app/razozoOptionTable.h"
#include "base/console.h"
#include "ManPageChecks.h"
#include "VerbosityGuard.h"

namespace {

// Runs the program entry on the given words (program name added) with
// `input` as standard input; returns the exit status, fills stdout text.
int RunWithArguments(const std::vector<std::string>& words, std::string& out, const std::string& input = "")
{
  // storage owns the words, and argv points into it, so storage must outlive the call. &word[0]
  // gives the writable char* that a C-style argv needs.
  std::vector<std::string> storage = {"razozo"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage)
    argv.push_back(&word[0]);
  std::istringstream in(input);
  // The short usage reads a number from std::cin, so cin is pointed at the given text.
  std::streambuf* saved = std::cin.rdbuf(in.rdbuf());
  const VerbosityGuard verbosity(1);  // the run's "-v" scan sets it; the guard puts it back
  testing::internal::CaptureStdout();
  const int status = RunProgram(static_cast<int>(argv.size()), argv.data());
  out = testing::internal::GetCapturedStdout();
  // Reading to end of input sets eof/fail bits on std::cin. These are cleared as well as the
  // buffer being put back, or later runs in the same process would find cin already failed.
  std::cin.rdbuf(saved);
  std::cin.clear();
  return status;
}

// getline drops the '\n'. A trailing newline adds no empty last line, and a last line without one
// is still kept.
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
  // The header must match exactly, trailing spaces included. Without it the result is empty, which
  // one test uses to show that no usage was printed.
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
      "  <-cr>                     (fast engine: the correlation ratio (both ways) in place of the NMI)",
      "  <-bbr WMSEG>              (fast engine: then boundary-based registration on the target's white-matter map (EPI to T1))",
      "  <-bbr-contrast t2|t1>     ([t2] the source's contrast: t2 grey above white (EPI), t1 white above grey)",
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
      "  <-h>                      (alone: the common options and the short list, then waits for a number)",
      "  <-H>                      (alone: the long list of options)",
};

// The lines after the usage text, which must be the further block.
std::vector<std::string> AfterUsage(const std::vector<std::string>& usage, size_t usageLines)
{
  // A usage shorter than usageLines gives an empty list, so the comparison fails rather than
  // building from an iterator past the end.
  return usage.size() < usageLines ? std::vector<std::string>{}
                                   : std::vector<std::string>(usage.begin() + static_cast<long>(usageLines), usage.end());
}

// -H alone prints the 62 long usage lines and then the further block, and returns 0. No input is
// given, so a wait for a number would hit end of input rather than hang.
TEST(ProgramEntry, FullUsageHasItsSixtyTwoLinesAndDoesNotWait)
{
  std::string out;
  EXPECT_EQ(RunWithArguments({"-H"}, out), 0);
  const std::vector<std::string> usage = UsageLines(out);
  // 62 plus the 46 lines of kFurtherOptions, so 108 lines. Asserting this keeps the fixed indices
  // below in range.
  ASSERT_EQ(usage.size(), 62u + kFurtherOptions.size());
  EXPECT_EQ(AfterUsage(usage, 62), kFurtherOptions);
  EXPECT_EQ(usage[0], "  <-target img.>            (target image, some times referred to as test)");
  EXPECT_EQ(usage[4], "  <-sub fx fy fz [ft]>      ([3 3 3], sampling spacing; positive: millimeter/seconds interval; negative: pixels interval)");
  EXPECT_EQ(usage[20], "  <-rig>                    (default, rigid registration) ");
  EXPECT_EQ(usage[22], "  <-aff>                    (12dof matrix affine registration) ");
  EXPECT_EQ(usage[59], "");
  EXPECT_EQ(usage[61], "  <-value appendstr>        (only compute the similarity measure, need to set -length 0 -steps 0, append save to -o)");
}

// "-h" opens with a run with a preset and the options most runs need (those
// of the table in the lines of the further block), then the long-standing
// short list and where every option is.
TEST(ProgramEntry, ShortUsageForNoArgumentsAndForDashH)
{
  // The eight option lines after the three fixed ones must name these options in this order. Each
  // must also equal a line of the further block, so both texts come from one table entry.
  const std::vector<std::string> quickFromTable = {"-preset", "-search", "-symmetric", "-qc", "-threads",
                                                   "-export-itk", "-export-fsl", "-export-ras"};
  // Runs with no words and with "-h". The input "7\n" answers the wait for a number.
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
    std::string out;
    EXPECT_EQ(RunWithArguments(words, out, "7\n"), 0);
    const std::vector<std::string> lines = SplitLines(out);
    // lines[17] is the last one read, so at least 18 lines are needed.
    ASSERT_GE(lines.size(), 18u);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "usage: razozo -target img. -source img. -o savename -preset rigid|rigid-fast|affine [options]");
    EXPECT_EQ(lines[5], "  <-target img.>            (the fixed image, called test in the messages)");
    EXPECT_EQ(lines[7], "  <-o savename>             (prefix of the outputs: savename.AFF (the transformation), savename.nii.gz)");
    for (size_t k = 0; k < quickFromTable.size(); ++k) {
      const std::string& line = lines[8 + k];
      // Compares the first 3 + size characters with "  <" plus the name. For example, "-qc" checks
      // "  <-qc", six characters.
      EXPECT_EQ(line.compare(0, 3 + quickFromTable[k].size(), "  <" + quickFromTable[k]), 0) << line;
      EXPECT_NE(std::find(kFurtherOptions.begin(), kFurtherOptions.end(), line), kFurtherOptions.end()) << line;
    }
    EXPECT_EQ(lines[16], "example: razozo -target t1.nii.gz -source epi.nii.gz -o epi2t1 -preset rigid -qc epi2t1.png");
    EXPECT_EQ(lines[17], "------------------------------------------------------");
    const std::vector<std::string> usage = UsageLines(out);
    // The short list has 24 lines, the last pointing to -H and the manual page.
    ASSERT_EQ(usage.size(), 24u);
    EXPECT_EQ(usage[3], "  <-sub fx fy fz [ft]>      ([3 3 3], sampling spacing; positive: mm/ms; negative: pixels)");
    EXPECT_EQ(usage[15], " ");
    EXPECT_EQ(usage[17], "  <-rig>                    (default,rigid registration) ");
    EXPECT_EQ(usage[22], "  <-je><-JE hb>             (joint entropy similarity with hb histogram bins) ");
    EXPECT_EQ(usage[23], "  razozo -H: every option; man razozo: the manual page");
  }
}

// The manual page names every option of the table, and carries the long
// usage line for line as -H prints it.
TEST(ProgramEntry, ManPageHasEveryOptionAndTheLongUsage)
{
  EXPECT_EQ(OptionsMissingFromPage(RazozoManPage(), RazozoOptionTable()), std::vector<std::string>{});
  std::string out;
  RunWithArguments({"-H"}, out);
  const std::string page = FormatManPage(RazozoManPage());
  std::vector<std::string> usage = UsageLines(out);
  ASSERT_GE(usage.size(), 62u);
  usage.resize(62);  // the further block follows, as items of its own
  for (const std::string& line : usage)
    EXPECT_NE(page.find("\n" + (line.empty() ? std::string("\\&") : RoffText(line)) + "\n"), std::string::npos) << line;
}

// With empty input the wait for a number ends at end of input with status 0 instead of waiting
// forever.
TEST(ProgramEntry, ShortUsageReturnsAtEndOfInput)
{
  std::string out;
  EXPECT_EQ(RunWithArguments({"-h"}, out, ""), 0);
}

// -H among other words is not help: the full driver runs, and with no target it fails with status
// -1.
TEST(ProgramEntry, HelpWordsAmongOtherArgumentsRunTheDriver)
{
  std::string out;
  // The driver then finds no target: a failed run.
  EXPECT_EQ(RunWithArguments({"-H", "-o", "x"}, out), -1);
  EXPECT_TRUE(UsageLines(out).empty());
  // The echo prints each word followed by a space, so the line ends in one.
  EXPECT_NE(out.find("razozo -H -o x \n"), std::string::npos);
}

// At the default verbosity 1 the output is banner, two notice lines and an empty line, and then
// the echo at index 4.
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
  // At level 0 only those first four lines are printed.
  EXPECT_EQ(SplitLines(out).size(), 4u);  // banner, two notice lines, empty line
}

// A mistyped option is reported before the run and changes nothing else:
// the run ends as it would without the word.
TEST(ProgramEntry, UnknownOptionIsAWarningBeforeTheRun)
{
  std::string out, plainOut;
  testing::internal::CaptureStderr();
  // The plain run's standard error is captured first. The run with "-prest" must then give exactly
  // the warning followed by that same text, and the same status.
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

// The cases are worked through below. "-v 2" gives 2. A lone "-v" gives 1. "-1" is taken as a
// level because it is no option name, while "-sub" is not taken, so 1. "file.nii" is consumed and
// reads as 0. Of "-v 3 -v 0" the last wins. With no -v the level stays at the guard's 1.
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
    // Set to 1 for each case and put back after it, so a case without -v sees 1 whatever came
    // before.
    const VerbosityGuard verbosity(1);
    ParseVerbose(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(g_iVerbose, c.level);
  }
}

}  // namespace
