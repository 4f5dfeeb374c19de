/*
 * Table-driven checks of the word classifiers: what counts as an option name, as a number, as a
 * whole number with its value, and as a numeric spelling that atof reads entirely.
 */
#include "cli/razozoCliWords.h"

#include <gtest/gtest.h>

namespace {

struct WordCase
{
  const char* text;
  bool expected;
};

TEST(IsOptionString, NamesStartWithDashAndNoDigitOrDot)
{
  // A dash followed by a digit or a dot starts a negative number, not an option. Whitespace around
  // the word is ignored, and a lone dash is not an option.
  const WordCase cases[] = {
    {"-v", true},   {"-sub", true},  {"-x1", true},  {"  -roi\t", true}, {"-1", false}, {"-0.5", false},
    {"-.5", false}, {"-", false},    {" - ", false}, {"", false},        {"v", false},  {"file.nii", false},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsOptionString(c.text), c.expected);
  }
}

TEST(IsNumberString, NonZeroValuesAndSpellingsOfZero)
{
  const WordCase cases[] = {
    {"3", true},    {"-2.5", true},  {"1e3", true}, {"0", true},      {"-0.0", true}, {"+.0", true},
    {" 00 ", true}, {"abc", false},  {"", false},   {"0.0.0", false}, {"1e999", false}, {"0x", false},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumberString(c.text), c.expected);
  }
}

TEST(ReadWholeNumber, IntegersAsWrittenOnly)
{
  const struct
  {
    const char* text;
    bool whole;
    long long value;
  } cases[] = {
      {"60", true, 60},     {"-3", true, -3},   {" +7 ", true, 7},  {"2.0", true, 2},          {"2.", true, 2},
      {"2147483647", true, 2147483647},         {"2.9", false, 0},  {"1e3", false, 0},         {"nan", false, 0},
      {"abc", false, 0},    {"", false, 0},     {"-", false, 0},    {"2147483648", false, 0},  {"99999999999999999999", false, 0},
      {"0x10", false, 0},   {"5 0", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    long long value = -1;
    EXPECT_EQ(ReadWholeNumber(c.text, &value), c.whole);
    if (c.whole) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(IsNumberSpelling, WholeWordsThatAtofReadsEntirely)
{
  const WordCase cases[] = {
      {"0.5", true}, {"-1e3", true}, {" 4 ", true},  {"nan", true}, {"inf", true},
      {"abc", false}, {"3mm", false}, {"", false}, {"1,5", false}, {"--1", false},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumberSpelling(c.text), c.expected);
  }
}

}  // namespace
