/*
 * Runs argument lists through razozoCliOptionTable::CheckArguments using a made-up table. Each
 * option gives its shape, a fixed argument count or a list, and checks per argument (Whole, with
 * an optional range, or Number). A refused list must print exactly one error line, for the first
 * bad option; an accepted one prints nothing.
 */
#include "cli/razozoCliOptionTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using S = razozoCliShape;

// A small program's table, made here: the machinery serves any program.
const std::vector<razozoCliOption> kOptions = {
    {"-levels", S::kFixed, 1, "-levels n", "levels to run", {Whole("the number of levels", 1, 20)}},
    {"-steps", S::kList, 0, "-steps i...i", "steps per level", {Whole("the number of steps")}},
    {"-bins", S::kFixed, 3, "-bins a b n", "bins", {Whole("the first"), Whole("the second"), Whole("the bins", 2, 4096)}},
    {"-width", S::kList, 0, nullptr, nullptr, {Number("the width")}},
    {"-o", S::kFixed, 1, nullptr, nullptr},
};

struct Outcome
{
  bool accepted;
  std::string err;
};

// The program name is put first as argv[0]. argv points into words, which lives until
// CheckArguments returns.
Outcome Check(std::vector<std::string> words)
{
  words.insert(words.begin(), "program");
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  const razozoCliOptionTable table(kOptions);
  testing::internal::CaptureStderr();
  const bool accepted = table.CheckArguments(static_cast<int>(argv.size()), argv.data());
  return {accepted, testing::internal::GetCapturedStderr()};
}

TEST(CliOptionTable, RefusesArgumentsThatAreNotWhatTheOptionTakes)
{
  const struct
  {
    std::vector<std::string> words;
    const char* line;
  } cases[] = {
      {{"-steps", "nan"}, "error: -steps nan: the number of steps must be a whole number, not \"nan\"\n"},
      {{"-steps", "60", "1e3"}, "error: -steps 60 1e3: the number of steps must be a whole number, not \"1e3\"\n"},
      {{"-levels", "2.9"}, "error: -levels 2.9: the number of levels must be a whole number from 1 to 20, not \"2.9\"\n"},
      {{"-levels", "0"}, "error: -levels 0: the number of levels must be a whole number from 1 to 20, not 0\n"},
      {{"-bins", "2", "2", "1"}, "error: -bins 2 2 1: the bins must be a whole number from 2 to 4096, not 1\n"},
      {{"-bins", "x", "2", "64"}, "error: -bins x 2 64: the first must be a whole number, not \"x\"\n"},
      {{"-width", "4", "some"}, "error: -width 4 some: the width must be a number, not \"some\"\n"},
      // The first bad option is the one reported.
      {{"-o", "x", "-levels", "99", "-steps", "abc"},
       "error: -levels 99: the number of levels must be a whole number from 1 to 20, not 99\n"},
  };
  // A word that is not a whole number is quoted ("2.9"); a whole number out of range is shown
  // bare, as in "not 0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words[1]);
    const Outcome outcome = Check(c.words);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.err, c.line);
  }
}

// The table accepts "-60" and "-1" as arguments because a dash followed by a digit is not an
// option name. "-levels" as the word after -o is taken as -o's argument.
TEST(CliOptionTable, AcceptsValidWordsAndOptionsShortOfTheirArguments)
{
  const std::vector<std::vector<std::string>> lines = {
      {"-levels", "3", "-steps", "60", "-60", "2.0", "-width", "-1", "0.5", "1e3", "nan"},
      {"-bins", "1", "2", "4096", "-o", "-levels"},
      // Short of their arguments, these are unknown words to the parsers.
      {"-bins", "1", "2"},
      {"-steps"},
      {"-steps", "-levels", "4"},
      {"-width", "-o", "out"},
  };
  for (const std::vector<std::string>& words : lines) {
    SCOPED_TRACE(words.front());
    const Outcome outcome = Check(words);
    EXPECT_TRUE(outcome.accepted) << outcome.err;
    EXPECT_EQ(outcome.err, "");
  }
}

}  // namespace
