/*
 * Checks ReadEngineChoice on word lists: the last -engine word decides, no -engine means fd, and a
 * missing or unknown value fails with one error line.
 */
#include "app/razozoFastDriver.h"

#include <gtest/gtest.h>

#include "AppFixtures.h"

TEST(EngineChoice, TheLastEngineWordWinsAndAnUnknownOneIsRefused)
{
  struct Case
  {
    std::vector<std::string> words;
    bool ok, fast;
    const char* error;
  };
  const Case cases[] = {
      {{"-target", "t.nii"}, true, false, ""},
      {{"-engine", "fast"}, true, true, ""},
      {{"-engine", "fast", "-o", "out", "-engine", "fd"}, true, false, ""},
      {{"-engine", "gpu"}, false, false, "error: -engine needs fast or fd\n"},
      {{"-engine"}, false, false, "error: -engine needs fast or fd\n"},
  };
  for (const Case& c : cases) {
    Argv args(c.words);
    // Starts opposite to the expected answer, so a success that never writes the flag is caught.
    bool fast = !c.fast;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadEngineChoice(args.argc(), args.argv(), fast), c.ok) << c.words.back();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.words.back();
    if (c.ok) {
      EXPECT_EQ(fast, c.fast) << c.words.back();
    }
  }
}
