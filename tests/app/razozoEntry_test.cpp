#include "app/razozoEntry.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"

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
  g_iVerbose = 1;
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

TEST(ProgramEntry, FullUsageHasItsSixtyTwoLinesAndDoesNotWait)
{
  std::string out;
  EXPECT_EQ(RunWithArguments({"-H"}, out), 0);
  const std::vector<std::string> usage = UsageLines(out);
  ASSERT_EQ(usage.size(), 62u);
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
    ASSERT_EQ(usage.size(), 23u);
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
    g_iVerbose = 1;
    ParseVerbose(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(g_iVerbose, c.level);
  }
  g_iVerbose = 1;
}

}  // namespace
