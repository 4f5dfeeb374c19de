/*
 * Checks the values InitRegistrationStruct gives a RunSettings record and how StorePerLevelValue
 * and FillPerLevelArray fill its per-level arrays. Each test gets a fresh heap record that SetUp
 * initialises and TearDown releases. StorePerLevelValue writes at an index the caller holds and
 * advances it. It refuses values past kMaxLevels with one warning. FillPerLevelArray then repeats
 * the last stored entry over the remaining levels, and keeps the defaults when nothing was stored.
 */
#include "app/razozoRunSettings.h"
#include "transform/mevTransformKind.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class RegistrationRecord : public testing::Test
{
protected:
  void SetUp() override { InitRegistrationStruct(*record); }
  void TearDown() override { ReleaseRegistrationStruct(*record); }
  std::unique_ptr<RunSettings> record = std::make_unique<RunSettings>();
};

TEST_F(RegistrationRecord, DefaultsOfTheSettings)
{
  const RunSettings& r = *record;
  EXPECT_TRUE(IsKind(r.iTransType, mevTransformKind::kRigid));
  EXPECT_EQ(r.iPreType, 11);
  EXPECT_EQ(r.m_iDimension, 3);
  EXPECT_EQ(r.m_nRegistrations, 1);
  EXPECT_EQ(r.m_iMIIntensityBinning, 1);
  EXPECT_TRUE(r.m_bSaveImage);
  EXPECT_EQ(r.m_pMetric, nullptr);
  // Index 2 holds one third, written as its nearest float.
  EXPECT_FLOAT_EQ(r.m_fPhaseWeights[2], 0.33333334f);
  EXPECT_FLOAT_EQ(r.m_fDiffStepScaling[0], 0.01f);
  for (int level = 0; level < kMaxLevels; ++level) {
    EXPECT_EQ(r.m_iSteps[level], 50);
    EXPECT_FLOAT_EQ(r.m_fStepLength[level], 0.2f);
    EXPECT_FLOAT_EQ(r.m_fSampling[level][3], 3.0f);
    EXPECT_EQ(r.m_iQuickNormalisation[level], -1);
  }
  // The mixture array has one entry past the last level, so it can be indexed at kMaxLevels.
  EXPECT_FLOAT_EQ(r.m_fMixtureLambda[kMaxLevels], 1e20f);
}

TEST_F(RegistrationRecord, AccumulatedOccurrencesContinueAndTheLastValueRepeats)
{
  // -steps 100 -steps 20
  int next = 0;
  StorePerLevelValue(record->m_iSteps, next, 100, "-steps");
  StorePerLevelValue(record->m_iSteps, next, 20, "-steps");
  // After the two stores next is 2, so the fill copies entry 1, the 20, into level 2 and every
  // level after it.
  FillPerLevelArray(record->m_iSteps, next);
  EXPECT_EQ(record->m_iSteps[0], 100);
  for (int level = 1; level < kMaxLevels; ++level)
    EXPECT_EQ(record->m_iSteps[level], 20);
}

TEST_F(RegistrationRecord, OneValueServesEveryLevelAndNoValueKeepsDefaults)
{
  int next = 0;
  StorePerLevelValue(record->m_fStepLength, next, 0.5f, "-length");
  FillPerLevelArray(record->m_fStepLength, next);
  for (int level = 0; level < kMaxLevels; ++level)
    EXPECT_FLOAT_EQ(record->m_fStepLength[level], 0.5f);
  int none = 0;
  // With nothing stored the counter stays 0, and the fill leaves the defaults in place; the last
  // level still holds 1.0.
  FillPerLevelArray(record->m_fRegularRate, none);
  EXPECT_FLOAT_EQ(record->m_fRegularRate[19], 1.0f);
}

TEST_F(RegistrationRecord, SamplingEntriesRepeatAsWholeFourComponentEntries)
{
  int next = 0;
  const float sub[3][4] = {{4, 4, 4, 3}, {2, 2, 2, 3}, {1, 1, 1.5f, 7}};
  for (const auto& entry : sub)
    StorePerLevelValue(record->m_fSampling, next, entry, "-sub");
  FillPerLevelArray(record->m_fSampling, next);
  EXPECT_FLOAT_EQ(record->m_fSampling[1][0], 2.0f);
  for (int level = 2; level < kMaxLevels; ++level) {
    EXPECT_FLOAT_EQ(record->m_fSampling[level][2], 1.5f);
    EXPECT_FLOAT_EQ(record->m_fSampling[level][3], 7.0f);
  }
}

TEST_F(RegistrationRecord, RestartingOptionKeepsOnlyItsLastOccurrence)
{
  // -smootht 4 4 4 then -smootht 2 1 with -Reg 3: levels 0..2 get 2, 1, 1.
  int next = 0;
  for (float sigma : {4.0f, 4.0f, 4.0f})
    StorePerLevelValue(record->m_fSmoothTest, next, sigma, "-smootht");
  // Resetting the counter models the restarting option. The second pass overwrites from level 0,
  // and the fill replaces the 4 left at level 2 with the last value, 1.
  next = 0;
  for (float sigma : {2.0f, 1.0f})
    StorePerLevelValue(record->m_fSmoothTest, next, sigma, "-smootht");
  FillPerLevelArray(record->m_fSmoothTest, next);
  EXPECT_FLOAT_EQ(record->m_fSmoothTest[0], 2.0f);
  EXPECT_FLOAT_EQ(record->m_fSmoothTest[1], 1.0f);
  EXPECT_FLOAT_EQ(record->m_fSmoothTest[2], 1.0f);
}

TEST_F(RegistrationRecord, ValuesBeyondTheLastLevelAreIgnoredWithOneWarning)
{
  int next = 0;
  testing::internal::CaptureStderr();
  int stored = 0;
  for (int i = 0; i < kMaxLevels + 5; ++i)
    stored += StorePerLevelValue(record->m_iSteps, next, i + 1, "-steps") ? 1 : 0;
  const std::string err = testing::internal::GetCapturedStderr();
  FillPerLevelArray(record->m_iSteps, next);
  EXPECT_EQ(stored, kMaxLevels);
  EXPECT_EQ(record->m_iSteps[kMaxLevels - 1], kMaxLevels);
  EXPECT_EQ(record->m_iQuickNormalisation[0], -1);  // the next member is untouched
  // Exact equality shows the warning is printed once, not once per refused value.
  EXPECT_EQ(err, "warning: -steps: only 20 levels can be set, further values are ignored\n");
}

TEST_F(RegistrationRecord, ReleaseFreesOwnedImagesAndClearsPointers)
{
  record->m_pRefImageOriginal = new mevImageDataT<short>;
  record->m_pTestMaskOriginal = new mevImageDataT<short>;
  // Both images are allocated here and freed by the release, not by the test.
  ReleaseRegistrationStruct(*record);
  EXPECT_EQ(record->m_pRefImageOriginal, nullptr);
  EXPECT_EQ(record->m_pTestMaskOriginal, nullptr);
}

}  // namespace
