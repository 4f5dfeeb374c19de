/*
 * Checks that ErrorLine adds the "error: " prefix and the final newline only where they are
 * missing, and that ExitWithError prints that line and exits with status -1.
 */
#include "cli/razozoCliErrors.h"

#include <gtest/gtest.h>

namespace {

TEST(CliErrors, EveryLineStartsWithErrorAndEndsWithANewline)
{
  const struct
  {
    const char* text;
    const char* line;
  } cases[] = {
      {"please set -target ", "error: please set -target \n"},
      {"error: open ref image \n", "error: open ref image \n"},
      {"error: no newline", "error: no newline\n"},
      {"", "error: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorLine(c.text), c.line);
  }
}

TEST(CliErrors, ExitWithErrorEndsWithStatusMinusOne)
{
  // Status -1 reaches the parent as 255, since only the low 8 bits of an exit status survive.
  EXPECT_EXIT(ExitWithError("-steps nan: refused"), testing::ExitedWithCode(255), "^error: -steps nan: refused\n$");
}

}  // namespace
