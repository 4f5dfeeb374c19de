#include "app/razozoPresets.h"

#include <gtest/gtest.h>

#include <thread>

#include "AppFixtures.h"
#include "app/razozoOptions.h"
#include "base/console.h"

namespace {

// The expansion without the program name, with presets on 4 threads.
std::vector<std::string> Expand(std::vector<std::string> words, bool expectOk = true)
{
  Argv args(std::move(words));
  std::vector<std::string> expanded;
  EXPECT_EQ(ExpandPresets(args.argc(), args.argv(), expanded, 4), expectOk);
  return std::vector<std::string>(expanded.begin() + 1, expanded.end());
}

std::string Joined(const std::vector<std::string>& words)
{
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

const std::string kRigidFast = "-engine fast -rig -Reg 2 -sub 8 8 8 -1 -sub 4 4 4 -1 -smootht 4 2 -smoothr 4 2 -length 8 2 "
                               "-regular 2 -steps 40";

TEST(Presets, APresetStandsForItsOptionsTheProgressReportAndAllCores)
{
  ASSERT_EQ(PresetOptions("rigid-fast"), kRigidFast);
  struct Case
  {
    std::vector<std::string> words;
    std::string expanded;
  };
  const Case cases[] = {
      {{"-target", "t.nii", "-preset", "rigid-fast", "-o", "out"},
       "-target t.nii " + kRigidFast + " -progress -threads 4 -o out"},
      // An explicit -threads wins wherever it stands.
      {{"-preset", "rigid-fast", "-threads", "2"}, kRigidFast + " -progress -threads 2"},
      {{"-threads", "1", "-preset", "rigid-fast"}, "-threads 1 " + kRigidFast + " -progress"},
      {{"-threads", "0", "-o", "out", "-preset", "rigid-fast"}, "-threads 0 -o out " + kRigidFast + " -progress"},
      // Without a preset nothing is added.
      {{"-o", "out"}, "-o out"},
      {{"-o", "out", "-progress"}, "-o out -progress"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Joined(Expand(c.words)), c.expanded) << Joined(c.words);
}

TEST(Presets, ByDefaultAPresetRunsOnEveryCoreWithinTheThreadLimit)
{
  Argv args({"-preset", "rigid"});
  std::vector<std::string> expanded;
  ASSERT_TRUE(ExpandPresets(args.argc(), args.argv(), expanded));
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  EXPECT_EQ(expanded.back(), std::to_string(std::min(cores, kMaxThreads)));
  EXPECT_EQ(expanded[expanded.size() - 2], "-threads");
}

TEST(Presets, TheLaterSettingWinsWholeOnEitherSideOfThePreset)
{
  struct Case
  {
    std::vector<std::string> words;
    std::string expanded;
    std::string warnings;
  };
  const Case cases[] = {
      // -steps and -sub accumulate over levels: the preset's are dropped whole.
      {{"-preset", "rigid-fast", "-steps", "5", "-sub", "3", "3", "3"},
       "-engine fast -rig -Reg 2 -smootht 4 2 -smoothr 4 2 -length 8 2 -regular 2 -progress -threads 4 -steps 5 -sub 3 "
       "3 3",
       ""},
      // A later -engine chooses the engine whatever the preset says.
      {{"-preset", "rigid-fast", "-engine", "fd"},
       "-rig -Reg 2 -sub 8 8 8 -1 -sub 4 4 4 -1 -smootht 4 2 -smoothr 4 2 -length 8 2 -regular 2 -steps 40 -progress -threads "
       "4 -engine fd",
       ""},
      // Before the preset they give way to it, values and all, and say so.
      {{"-steps", "5", "-target", "t.nii", "-sub", "-1", "-1", "-1", "-preset", "rigid-fast"},
       "-target t.nii " + kRigidFast + " -progress -threads 4",
       "warning: -steps before -preset rigid-fast is replaced by the preset's; give it after the preset to change it\n"
       "warning: -sub before -preset rigid-fast is replaced by the preset's; give it after the preset to change it\n"},
      // Only what follows the preset changes what it sets.
      {{"-steps", "5", "-preset", "rigid-fast", "-steps", "7"},
       "-engine fast -rig -Reg 2 -sub 8 8 8 -1 -sub 4 4 4 -1 -smootht 4 2 -smoothr 4 2 -length 8 2 -regular 2 -progress "
       "-threads 4 -steps 7",
       "warning: -steps before -preset rigid-fast is replaced by the preset's; give it after the preset to change it\n"},
      // A repeated flag changes nothing and is dropped quietly; options the
      // preset does not set stay.
      {{"-progress", "-aff", "-maskt", "m.nii", "-preset", "rigid-fast"},
       "-aff -maskt m.nii " + kRigidFast + " -progress -threads 4", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Joined(Expand(c.words)), c.expanded) << Joined(c.words);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << Joined(c.words);
  }
}

TEST(Presets, PerLevelListsWrittenBeforeThePresetDoNotMixWithItsOwn)
{
  testing::internal::CaptureStderr();
  std::vector<std::string> words = Expand({"-steps", "5", "-length", "3", "-preset", "affine"});
  testing::internal::GetCapturedStderr();
  Argv args(words);
  RunSettings record;
  InitRegistrationStruct(record);
  ParseOptimizationOptions(args.argc(), args.argv(), record);
  // The preset's 60 60 40 and 8 4 1, not 5 then the preset's values shifted a level.
  const int steps[] = {60, 60, 40, 40};
  const float lengths[] = {8.0f, 4.0f, 1.0f, 1.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(record.m_iSteps[k], steps[k]) << k;
    EXPECT_EQ(record.m_fStepLength[k], lengths[k]) << k;
  }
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

namespace {

// Only a run with neither a preset nor a schedule option gets the warning
// that the bare defaults barely move the source.
TEST(Presets, ARunChoosesAScheduleByAPresetOrAnyScheduleOption)
{
  const struct
  {
    std::vector<std::string> words;
    bool chooses;
  } cases[] = {
      {{"-target", "t.nii", "-source", "s.nii", "-o", "out"}, false},
      {{"-target", "t.nii", "-source", "s.nii", "-aff", "-threads", "2", "-prest", "affine"}, false},
      {{"-target", "t.nii", "-preset", "affine"}, true},
      {{"-target", "t.nii", "-steps", "0"}, true},
      {{"-target", "t.nii", "-Reg", "2"}, true},
      {{"-target", "t.nii", "-sub", "4", "4", "4"}, true},
      {{"-target", "t.nii", "-engine", "fast"}, true},
      {{"-target", "t.nii", "-linesearch", "1"}, true},
      {{"-target", "t.nii", "-o", "v.txt", "-value", "a"}, true},
  };
  for (const auto& c : cases) {
    Argv args(c.words);
    SCOPED_TRACE(Joined(c.words));
    EXPECT_EQ(ChoosesSchedule(args.argc(), args.argv()), c.chooses);
  }
}

}  // namespace
