#include "app/razozoPresets.h"

#include <gtest/gtest.h>

#include "AppFixtures.h"
#include "base/console.h"

namespace {

std::vector<std::string> Expand(std::vector<std::string> words, bool expectOk = true)
{
  Argv args(std::move(words));
  std::vector<std::string> expanded;
  EXPECT_EQ(ExpandPresets(args.argc(), args.argv(), expanded), expectOk);
  return std::vector<std::string>(expanded.begin() + 1, expanded.end());  // without the program name
}

std::string Joined(const std::vector<std::string>& words)
{
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST(Presets, APresetStandsForItsOptionsInPlace)
{
  EXPECT_EQ(Joined(Expand({"-target", "t.nii", "-preset", "rigid-fast", "-o", "out"})),
            std::string("-target t.nii ") + PresetOptions("rigid-fast") + " -o out");
  EXPECT_EQ(Joined(Expand({"-o", "out"})), "-o out");
}

TEST(Presets, OptionsAfterThePresetReplaceItsOwn)
{
  // -steps and -sub accumulate over levels: the preset's are dropped whole.
  EXPECT_EQ(Joined(Expand({"-preset", "rigid-fast", "-steps", "5", "-sub", "3", "3", "3"})),
            "-engine fast -rig -Reg 2 -smootht 4 2 -smoothr 4 2 -length 8 2 -regular 2 -steps 5 -sub 3 3 3");
  // A later -engine chooses the engine whatever the preset says.
  EXPECT_EQ(Joined(Expand({"-preset", "rigid-fast", "-engine", "fd"})),
            "-rig -Reg 2 -sub 8 8 8 -sub 4 4 4 -smootht 4 2 -smoothr 4 2 -length 8 2 -regular 2 -steps 40 -engine fd");
  // Before the preset they do not override it.
  EXPECT_EQ(Joined(Expand({"-steps", "5", "-preset", "affine"})), std::string("-steps 5 ") + PresetOptions("affine"));
}

TEST(Presets, UnknownOrMissingNamesAreRefused)
{
  for (const std::vector<std::string>& words : {std::vector<std::string>{"-preset", "nonrigid"},
                                                 std::vector<std::string>{"-preset"}}) {
    testing::internal::CaptureStderr();
    Expand(words, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: -preset needs one of: rigid, rigid-fast, affine\n");
  }
}

}  // namespace
