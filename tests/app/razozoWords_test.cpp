/*
 * Table tests of the two word classifiers used on command lines. IsOptionString accepts a dash
 * followed by a name, even with whitespace around it, and rejects negative numbers and bare
 * dashes. IsNumberString accepts whole strings that read as numbers, zero spellings included.
 */
#include "app/razozoWords.h"

#include <gtest/gtest.h>

namespace {

struct WordCase
{
  const char* text;
  bool expected;
};

TEST(IsOptionString, NamesStartWithDashAndNoDigitOrDot)
{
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
  // 1e999 is out of range, and "0x" is not a complete number, so both are refused.
  const WordCase cases[] = {
    {"3", true},    {"-2.5", true},  {"1e3", true}, {"0", true},      {"-0.0", true}, {"+.0", true},
    {" 00 ", true}, {"abc", false},  {"", false},   {"0.0.0", false}, {"1e999", false}, {"0x", false},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumberString(c.text), c.expected);
  }
}

}  // namespace
