/*
 * Tests the command-line parsers that fill a RunSettings record. Each test passes words through
 * Parse, which runs the general, pre-alignment, optimisation and metric parsers in turn on one
 * argument list, then checks the record's fields and the metric object left in m_pMetric. The
 * fixture gives each test a freshly initialised record holding a constrained-MI metric and writes
 * a small target volume, so "-target" always names a readable image. A test may call Parse several
 * times on the same record, so each call starts from the state the previous one left. Conflicting
 * initial transformations and unreadable images end the process with status 255, which death tests
 * check.
 */
#include "app/razozoOptions.h"

#include <gtest/gtest.h>

#include <memory>

#include "AppFixtures.h"
#include "base/console.h"
#include "metric/mevMetricCC.h"
#include "metric/mevMetricJE.h"
#include "metric/mevMetricMIConstraint.h"
#include "metric/mevMetricMIMultiImage.h"
#include "optimizer/mevOptimizerGradientConjugate.h"
#include "transform/mevTransformKind.h"
#include "VerbosityGuard.h"

namespace {

class Options : public testing::Test
{
protected:
  void SetUp() override
  {
    // Defaults go in first; the metric is installed after them, because ParseMetricOptions needs
    // an existing object to configure or replace.
    InitRegistrationStruct(*record);
    record->m_pMetric = new mevMetricMIConstraint;
    folder = ScratchFolder();
    // A 6x5x4 volume whose voxel value is its x index.
    target = WriteVolume(folder + "target.nii", 6, 5, 4, [](int x, int, int) { return x; });
  }
  void TearDown() override
  {
    ReleaseRegistrationStruct(*record);
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  // Runs the parsers in the driver's order on the given words.
  void Parse(std::vector<std::string> words)
  {
    Argv args(std::move(words));
    // The dimension is passed by address. Test DimensionFromTheImage shows that "-dim 0 -target T"
    // takes the dimension from the image (3), while "-target T -dim 0" leaves 0.
    ParseGeneralOptions(args.argc(), args.argv(), *record, &record->m_iDimension);
    ParsePreAlignmentOptions(args.argc(), args.argv(), *record);
    ParseOptimizationOptions(args.argc(), args.argv(), *record);
    // ASSERT_EQ leaves only this helper, not the calling test. ParseMetricOptions returns 0 on
    // success and -1 when it cannot satisfy the options.
    ASSERT_EQ(ParseMetricOptions(args.argc(), args.argv(), *record, &record->m_pMetric), 0);
  }
  std::unique_ptr<RunSettings> record = std::make_unique<RunSettings>();
  std::string folder, target;
};

TEST_F(Options, TheLastKindWinsAndPreTypeIsKept)
{
  // "-aff" followed by "-rig" keeps only the later kind, rigid.
  Parse({"-target", target, "-aff", "-rig"});
  EXPECT_TRUE(IsKind(record->iTransType, mevTransformKind::kRigid));
  Parse({"-target", target, "-scale", "-pre", "11"});
  EXPECT_TRUE(IsKind(record->iTransType, mevTransformKind::kScaling));
  EXPECT_EQ(record->iPreType, 11);
  mevOptimizerBase* optimizer = nullptr;
  // The optimiser is built from the parsed record; with these settings it is conjugate gradient.
  // The test owns it and deletes it.
  CreateOptimizer(*record, &optimizer);
  EXPECT_NE(dynamic_cast<mevOptimizerGradientConjugate*>(optimizer), nullptr);
  delete optimizer;
}

TEST_F(Options, DimensionFromTheImageOnlyWhenSetBeforeIt)
{
  Parse({"-dim", "0", "-target", target});
  EXPECT_EQ(record->m_iDimension, 3);
  Parse({"-target", target, "-dim", "0"});
  EXPECT_EQ(record->m_iDimension, 0);
}

TEST_F(Options, DifferentialStepsRepeatTheLastFactor)
{
  // A single factor fills every axis, and a short list repeats its last value: "-dr 1 2" gives
  // rotations 1, 2, 2. "-ds 3" is stored divided by 100, so scaling is 0.03.
  Parse({"-target", target, "-dt", "0.5", "-dr", "1", "2", "-ds", "3", "-dk", "4"});
  EXPECT_FLOAT_EQ(record->m_fDiffStepTranslation[2], 0.5f);
  EXPECT_FLOAT_EQ(record->m_fDiffStepRotation[0], 1.0f);
  EXPECT_FLOAT_EQ(record->m_fDiffStepRotation[1], 2.0f);
  EXPECT_FLOAT_EQ(record->m_fDiffStepRotation[2], 2.0f);
  EXPECT_FLOAT_EQ(record->m_fDiffStepScaling[1], 0.03f);
  EXPECT_FLOAT_EQ(record->m_fDiffStepSkew, 4.0f);
}

TEST_F(Options, PreFormsScaleRotateTranslateAndReadAFile)
{
  // Repeated pre-transforms compose: two "-pre s 2 1 1" give scaling 2 × 2 = 4 on the first axis.
  Parse({"-target", target, "-pre", "s", "2", "1", "1", "-pre", "s", "2", "1", "1", "-pre", "rot", "1", "2", "3",
         "-pre", "t", "4", "5", "6"});
  EXPECT_FLOAT_EQ(record->m_fPreScaling[0], 4.0f);
  EXPECT_FLOAT_EQ(record->m_fPreRotation[2], 3.0f);
  EXPECT_FLOAT_EQ(record->m_fPreTranslation[1], 5.0f);
  // A numeric pre type other than 0 records no file; the word after it is not stored as the
  // pre-transform file.
  Parse({"-target", target, "-pre", "23", "next.AFF"});
  EXPECT_EQ(record->iPreType, 23);
  EXPECT_TRUE(record->m_strPreTransformFile.empty());
  Parse({"-target", target, "-pre", "0", "start.AFF"});
  EXPECT_EQ(record->iPreType, 0);
  EXPECT_EQ(record->m_strPreTransformFile, "start.AFF");
}

// An import loads like "-pre 0 FILE" and is the only initial
// transformation; "-pre" rotations, scalings and shifts still compose.
TEST_F(Options, AnImportIsTheOneInitialTransformation)
{
  // The import is kept in its own fields, with iPreType 0 and an empty pre file, while a later
  // "-pre t" still sets the translation.
  Parse({"-target", target, "-import-fsl", "flirt.mat", "-pre", "t", "1", "2", "3"});
  EXPECT_EQ(record->m_strImportOption, "-import-fsl");
  EXPECT_EQ(record->m_strImportFile, "flirt.mat");
  EXPECT_EQ(record->iPreType, 0);
  EXPECT_TRUE(record->m_strPreTransformFile.empty());
  EXPECT_FLOAT_EQ(record->m_fPreTranslation[2], 3.0f);
  // Each entry pairs two initial transformations that cannot both be given. The message names
  // both, in command-line order.
  const struct
  {
    std::vector<std::string> words;
    const char* message;
  } conflicts[] = {
      {{"-pre", "0", "start.AFF", "-import-itk", "a.txt"}, "error: -pre 0 start.AFF and -import-itk a.txt both give"},
      {{"-import-ras", "n.txt", "-import-itk", "a.txt"}, "error: -import-ras n.txt and -import-itk a.txt both give"},
      {{"-import-itk", "a.txt", "-pre", "12"}, "error: -import-itk a.txt and -pre 12 both give"},
  };
  for (const auto& c : conflicts) {
    std::vector<std::string> words = {"-target", target};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // Parse runs in a child process; the message is matched as a pattern against its stderr.
    EXPECT_EXIT(Parse(words), testing::ExitedWithCode(255), c.message);
  }
}

TEST_F(Options, SamplingNeedsThreeNumbersAndFillsLaterLevels)
{
  // A "-sub" with only two numbers is dropped, so level 0 keeps its default sampling of 3. A
  // single "-steps" value reaches the last of the 20 levels.
  Parse({"-target", target, "-steps", "5", "-sub", "4", "4"});
  EXPECT_FLOAT_EQ(record->m_fSampling[0][0], 3.0f);  // the two-number -sub is ignored
  EXPECT_EQ(record->m_iSteps[19], 5);
  // Each "-sub" sets the next level, and an optional fourth number fills slot 3. Level 0 keeps the
  // default 3 there, level 1 gets 1.5, and the last "-sub" fills every later level.
  Parse({"-target", target, "-sub", "4", "4", "4", "-sub", "2", "2", "2", "1.5", "-smootht", "-1"});
  EXPECT_FLOAT_EQ(record->m_fSampling[0][2], 4.0f);
  EXPECT_FLOAT_EQ(record->m_fSampling[0][3], 3.0f);
  EXPECT_FLOAT_EQ(record->m_fSampling[1][3], 1.5f);
  EXPECT_FLOAT_EQ(record->m_fSampling[19][0], 2.0f);
  EXPECT_FLOAT_EQ(record->m_fSmoothTest[7], -1.0f);  // -1: widths matched to the sampling
}

TEST_F(Options, PerLevelListsAccumulate)
{
  // Repeating "-steps" appends a level, so 100 then 20 gives 100, 20, 20, …, 20. "-length 4 2"
  // likewise leaves 2 on every level from 1 on.
  Parse({"-target", target, "-steps", "100", "-length", "4", "2", "-steps", "20", "-regular", "2", "-line", "1"});
  EXPECT_EQ(record->m_iSteps[0], 100);
  EXPECT_EQ(record->m_iSteps[1], 20);
  EXPECT_EQ(record->m_iSteps[19], 20);
  EXPECT_FLOAT_EQ(record->m_fStepLength[1], 2.0f);
  EXPECT_FLOAT_EQ(record->m_fStepLength[19], 2.0f);
  EXPECT_FLOAT_EQ(record->m_fRegularRate[5], 2.0f);
  EXPECT_EQ(record->m_iLineSearch[3], 1);
}

TEST_F(Options, MoreThanTwentyValuesAreIgnoredWithAWarning)
{
  // The values 1 to 25 are given, so level k holds k+1 and the values 21 to 25 are dropped.
  std::vector<std::string> words = {"-target", target, "-length"};
  for (int i = 1; i <= 25; ++i)
    words.push_back(std::to_string(i));
  testing::internal::CaptureStderr();
  Parse(words);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: -length: only 20 levels can be set, further values are ignored\n");
  EXPECT_FLOAT_EQ(record->m_fStepLength[19], 20.0f);
  EXPECT_EQ(record->m_iLineSearch[0], 0);  // the next member is untouched
}

TEST_F(Options, MutualInformationSettingsAndBinning)
{
  // "-MI" takes PDF type, MI type and bin count, in that order. "-MIIB" is only stored in the
  // record: here 5 is the binning, 10 goes to rangeB[0] and 200 to rangeA[1].
  Parse({"-target", target, "-MI", "2", "1", "32", "-MIIB", "5", "10", "200", "-threads", "2"});
  auto* metric = dynamic_cast<mevMetricMIConstraint*>(record->m_pMetric);
  ASSERT_NE(metric, nullptr);
  EXPECT_EQ(metric->m_iPDFType, 2);
  EXPECT_EQ(metric->m_iMIType, 1);
  EXPECT_EQ(metric->m_iNumberOfBins, 32);
  EXPECT_EQ(metric->GetGrayLevelRangeType(), 0);  // the driver applies -MIIB later
  EXPECT_EQ(record->m_iMIIntensityBinning, 5);
  EXPECT_EQ(record->m_sMIBinRangeA[1], 200);
  EXPECT_EQ(record->m_sMIBinRangeB[0], 10);
  EXPECT_EQ(record->m_iThreads, 2);
}

TEST_F(Options, MissingArgumentsAreSkippedWithoutReadingPastTheEnd)
{
  // Each option at the end of the words, lacking its arguments, leaves its field at the value it
  // had.
  Parse({"-target", target, "-o"});
  EXPECT_TRUE(record->m_strSaveName.empty());
  Parse({"-target", target, "-roi", "1", "2"});
  EXPECT_EQ(record->m_iROIFrom[0], 0);
  Parse({"-target", target, "-pre"});
  EXPECT_EQ(record->iPreType, 11);
}

TEST_F(Options, UnreadableImagesEndTheRun)
{
  // Unreadable images end the run with status 255 and name which image failed.
  EXPECT_EXIT(Parse({"-target", folder + "missing.nii"}), testing::ExitedWithCode(255), "error: open test image \n");
  EXPECT_EXIT(Parse({"-target", target, "-source", folder + "missing.nii"}), testing::ExitedWithCode(255),
              "error: open ref image \n");
}

TEST_F(Options, MultipleImagesLoadThePairsAndTheWeights)
{
  const std::string other = WriteVolume(folder + "other.nii", 6, 5, 4, [](int, int y, int) { return y; });
  // "-mimg 2" reads two pairs of names and then one weight per pair. The first name of each pair
  // is the test image and the second the reference, so test[0] and ref[1] are "other", whose value
  // at y = 3 is 3.
  Parse({"-target", target, "-MI", "1", "1", "32", "-mimg", "2", other, target, target, other, "0.5", "3", "-steps", "1"});
  auto* multi = dynamic_cast<mevMetricMIMultiImage*>(record->m_pMetric);
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->GetMetricType(), "_MIBase_MI__MI_MATRIX___MULTIIMAGE_");
  EXPECT_EQ(multi->m_iNumberOfBins, 32);  // the constrained MI settings came along
  EXPECT_EQ(multi->m_iMIType, 1);
  EXPECT_EQ(record->m_nMultiImages, 2);
  EXPECT_EQ(multi->m_iNumberOfOthers, 2);
  EXPECT_EQ(record->m_MultiTestImages[0].GetPixelByGreyscale(0, 3, 0), 3);
  EXPECT_EQ(record->m_MultiRefImages[1].GetPixelByGreyscale(0, 3, 0), 3);
  EXPECT_FLOAT_EQ(multi->m_fWeights[0], 0.5f);
  EXPECT_FLOAT_EQ(multi->m_fWeights[1], 3.0f);
  EXPECT_EQ(record->m_iSteps[0], 1);  // the words after the weights are still options
}

// Count must be 1 to 9, with two names per count, all readable. A failure returns -1 instead of
// ending the process.
TEST_F(Options, MultipleImagesThatCannotBeSatisfiedFailTheParse)
{
  const struct
  {
    const char* label;
    std::vector<std::string> words;
  } cases[] = {
      {"no count", {"-mimg"}},
      {"count zero", {"-mimg", "0", target, target}},
      {"count above nine", {"-mimg", "10", target, target}},
      {"too few names", {"-mimg", "2", target, target, target}},
      {"unreadable file", {"-mimg", "1", target, folder + "missing.nii"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> words = {"-target", target};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Argv args(std::move(words));
    // The parser is called directly because Parse would assert success.
    EXPECT_EQ(ParseMetricOptions(args.argc(), args.argv(), *record, &record->m_pMetric), -1);
  }
}

TEST_F(Options, MeasureOptionsReplaceTheMetricInCommandLineOrder)
{
  // A later measure option replaces the metric: "-cc" then "-MI" leaves MI. The record's common
  // settings, such as the sampling set by "-sub", are applied to the new object.
  Parse({"-target", target, "-sub", "2", "2", "2", "-cc", "-MI", "1", "2", "64"});
  EXPECT_EQ(record->m_pMetric->GetMetricType(), "_MIBase_MI__MI__CNST_");
  EXPECT_EQ(record->m_pMetric->GetSamplingSpacing()[0], 1.0f);  // the common settings came along
  Parse({"-target", target, "-MI", "1", "2", "64", "-cc"});
  auto* cc = dynamic_cast<mevMetricCC*>(record->m_pMetric);
  ASSERT_NE(cc, nullptr);
  EXPECT_TRUE(cc->IsCorrelationMode());
  // "-ssd" after "-cc" keeps the same class but turns correlation mode off.
  Parse({"-target", target, "-cc", "-ssd"});
  cc = dynamic_cast<mevMetricCC*>(record->m_pMetric);
  ASSERT_NE(cc, nullptr);
  EXPECT_FALSE(cc->IsCorrelationMode());
  Parse({"-target", target, "-JE", "32"});
  auto* je = dynamic_cast<mevMetricJE*>(record->m_pMetric);
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->m_iNumberOfBins, 32);
  // Without a bin count, "-je" uses 64 bins.
  Parse({"-target", target, "-je"});
  EXPECT_EQ(dynamic_cast<mevMetricJE*>(record->m_pMetric)->m_iNumberOfBins, 64);
  Parse({"-target", target, "-rms"});
  EXPECT_EQ(record->m_pMetric->GetMetricType(), "_RMS__FFD_");
}

TEST_F(Options, MissingTargetIsReported)
{
  testing::internal::CaptureStderr();
  // A missing "-target" is reported but does not end the parse, so the metric options still
  // succeed.
  Parse({"-o", "x"});
  // Ended by a newline like every error line, so no later output runs onto it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: please set -target \n");
}

TEST_F(Options, EnsureMetricKindKeepsTheMutualInformationSettings)
{
  // A plain MI metric in mode 3 is swapped for a constrained one that keeps its 16 bins. A second
  // call on a constrained metric keeps the same object.
  auto* mi = new mevMetricMI;
  mi->m_iNumberOfBins = 16;
  mi->m_iMIMode = 3;  // a semi-local MI is replaced by a constrained one
  delete record->m_pMetric;
  record->m_pMetric = mi;
  EnsureMetricKind(&record->m_pMetric);
  auto* constraint = dynamic_cast<mevMetricMIConstraint*>(record->m_pMetric);
  ASSERT_NE(constraint, nullptr);
  EXPECT_EQ(constraint->m_iNumberOfBins, 16);
  mevMetricBase* before = record->m_pMetric;
  EnsureMetricKind(&record->m_pMetric);
  EXPECT_EQ(record->m_pMetric, before);
}

}  // namespace
