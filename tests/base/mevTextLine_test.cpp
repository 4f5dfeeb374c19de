/*
 * Checks the value-line helpers: StripCommentAndTrim cuts a line at its comment marker and trims
 * it. ReadIntValue, ReadFloatValue and ReadValueLine take the next value from a stream, skipping
 * lines that strip to empty, such as key lines.
 */
#include "base/mevTextLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ValueLines, CommentStartsAtHashElsePercentElseQuestionMark)
{
  EXPECT_EQ(StripCommentAndTrim("0.5 # comment"), "0.5");
  // No '#' here, so the cut is at '%'. That leaves "  1 2 ", which trims to "1 2"; the carriage
  // return goes with the cut text.
  EXPECT_EQ(StripCommentAndTrim("  1 2 % note ? x\r"), "1 2");
  EXPECT_EQ(StripCommentAndTrim("7?rest"), "7");
  EXPECT_EQ(StripCommentAndTrim("%a # b"), "%a");  // '#' wins over an earlier '%'
  // A key line wrapped in hashes strips to empty, which is how the readers below pass over it.
  EXPECT_EQ(StripCommentAndTrim("#dimension#"), "");
}

TEST(ValueLines, ValuesAreFoundByOrderSkippingKeysAndEmptyLines)
{
  std::istringstream in("#dimension#\n\n3\n#one to one#\n\t1 9\n");
  int dimension = 0, flag = 0;
  EXPECT_TRUE(ReadIntValue(in, dimension));
  EXPECT_TRUE(ReadIntValue(in, flag));
  EXPECT_EQ(dimension, 3);
  EXPECT_EQ(flag, 1);
  float more = 0;
  // Only the end of the stream is left after the two values, so a third read fails.
  EXPECT_FALSE(ReadFloatValue(in, more));
}

TEST(ValueLines, LastLineWithoutLineEndIsReadAndFlaggedByEof)
{
  std::istringstream in("# key\n2.5");
  std::string text;
  ASSERT_TRUE(ReadValueLine(in, text));
  EXPECT_EQ(text, "2.5");
  EXPECT_TRUE(in.eof());
}

TEST(ValueLines, TextWhereANumberBelongsFails)
{
  std::istringstream in("abc\n");
  float value = 4.0f;
  EXPECT_FALSE(ReadFloatValue(in, value));
  // A failed parse leaves the target at its old value.
  EXPECT_EQ(value, 4.0f);
}

}  // namespace
