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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words[1]);
    const Outcome outcome = Check(c.words);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.err, c.line);
  }
}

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

// A program read strictly: every word an option or one of its own words.
const std::vector<razozoCliOption> kStrictOptions = {
    {"-pad", S::kFixed, 1, "-pad VALUE", "padding", {Finite("the padding", -10, 10)}},
    {"-radius", S::kFixed, 1, "-radius MM", "radius", {Positive("the radius")}},
    {"-interp", S::kFixed, 1, "-interp linear|cubic", "interpolation", {Choice("the interpolation", "linear|cubic")}},
    {"-in", S::kFixed, 1, "-in FILE", "input", {Name("the input")}},
    {"-mean", S::kFixed, 0, "-mean", "mean"},
};

struct Reading
{
  bool accepted;
  std::string why;
  std::string taken;  // "-option argument" per option taken, and "[word]" per word of the program's own
};

Reading ReadStrictly(std::vector<std::string> words, bool ownWords)
{
  words.insert(words.begin(), "program");
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  const razozoCliOptionTable table(kStrictOptions);
  Reading r;
  const auto take = [&r](const razozoCliOption& option, const std::vector<std::string>& arguments, std::string&) {
    r.taken += option.name;
    for (const std::string& a : arguments)
      r.taken += " " + a;
    r.taken += ";";
    return true;
  };
  const auto word = [&r](const std::string& w) { r.taken += "[" + w + "]"; };
  r.accepted = table.ReadStrictly(static_cast<int>(argv.size()), argv.data(), "program", take,
                                  ownWords ? razozoCliOptionTable::Word(word) : nullptr, r.why);
  return r;
}

TEST(CliOptionTable, ReadsStrictlyRefusingWithOneReasonNamingOptionAndValue)
{
  const struct
  {
    std::vector<std::string> words;
    bool ownWords;
    const char* why;
  } cases[] = {
      {{"-pad", "nan"}, false, "-pad nan: the padding must be a number from -10 to 10, not \"nan\""},
      {{"-pad", "11"}, false, "-pad 11: the padding must be a number from -10 to 10, not \"11\""},
      {{"-pad", "1x"}, false, "-pad 1x: the padding must be a number from -10 to 10, not \"1x\""},
      {{"-radius", "0"}, false, "-radius 0: the radius must be a positive number, not \"0\""},
      {{"-radius", "inf"}, false, "-radius inf: the radius must be a positive number, not \"inf\""},
      {{"-interp", "sinc"}, false, "-interp sinc: the interpolation must be one of linear, cubic, not \"sinc\""},
      {{"-in", ""}, false, "-in : the input must not be empty"},
      {{"-in"}, false, "-in needs FILE"},
      {{"-radus", "2"}, false, "unknown option \"-radus\" (did you mean \"-radius\"? program -h lists them)"},
      {{"-x"}, true, "unknown option \"-x\" (program -h lists them)"},
      {{"word"}, false, "unknown option \"word\" (program -h lists them)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Reading r = ReadStrictly(c.words, c.ownWords);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.why, c.why);
  }
}

TEST(CliOptionTable, ReadsStrictlyHandingOverOptionsAndOwnWordsInOrder)
{
  const Reading r = ReadStrictly({"convert", "-pad", "-2.5", "a", "-in", "-x", "-mean", "-1", "-interp", "cubic"}, true);
  EXPECT_TRUE(r.accepted) << r.why;
  EXPECT_EQ(r.taken, "[convert]-pad -2.5;[a]-in -x;-mean;[-1]-interp cubic;");
}

TEST(CliOptionTable, ChecksTheCommandWordAndHowManyWordsFollowIt)
{
  const std::vector<razozoCliCommand> commands = {{"show", 1, 1, "FILE"}, {"join", 2, 9, "OUT IN..."}};
  const struct
  {
    std::string command;
    size_t words;
    const char* why;  // empty: accepted
  } cases[] = {
      {"show", 1, ""},
      {"join", 9, ""},
      {"show", 2, "show takes FILE"},
      {"join", 1, "join takes OUT IN..."},
      {"", 0, "no command (program -h)"},
      {"shw", 1, "unknown command \"shw\" (show, join)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string why;
    EXPECT_EQ(CheckCommand(commands, "program", c.command, c.words, why), *c.why == '\0');
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
