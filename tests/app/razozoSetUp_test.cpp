/*
 * Drives the set-up step on small synthetic volumes and checks the starting affine transformation
 * it builds. Run replaces the record on each call: it releases the previous one, initialises a
 * fresh RunSettings and gives it an mevMetricMIConstraint. It then prepends the target and source
 * to the words and parses the general and pre-alignment options before SetUpRegistration reads the
 * result. Further tests cover the CBPLUS4 point-file reader and the zeroing of out-of-plane
 * parameters.
 */
#include "app/razozoSetUp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "AppFixtures.h"
#include "base/console.h"
#include "app/razozoOptions.h"
#include "metric/mevMetricMIConstraint.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

constexpr float kTolerance = 1e-4f;

class SetUpRun : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolder();
    // Target 11x9x7 voxels of 2 mm from the origin; source 21 voxels of 1 mm from x = 5.
    target = WriteVolume(folder + "target.nii", 11, 9, 7, [](int x, int, int) { return x < 3 ? 100 : 0; }, 2.0f);
    source = WriteVolume(folder + "source.nii", 21, 21, 21, [](int, int, int) { return 1; }, 1.0f, 5.0f);
  }
  void TearDown() override
  {
    if (record)
      ReleaseRegistrationStruct(*record);
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  mevTransformAffine& Run(std::vector<std::string> words)
  {
    // Releases the previous record first, since one test may call Run several times.
    if (record)
      ReleaseRegistrationStruct(*record);
    record = std::make_unique<RunSettings>();
    InitRegistrationStruct(*record);
    record->m_pMetric = new mevMetricMIConstraint;
    words.insert(words.begin(), {"-target", target, "-source", source});
    Argv args(words);
    // Parsing fills the record that SetUpRegistration reads, so both parse calls must come first.
    ParseGeneralOptions(args.argc(), args.argv(), *record, &record->m_iDimension);
    ParsePreAlignmentOptions(args.argc(), args.argv(), *record);
    SetUpRegistration(*record);
    // The cast holds only for the affine kinds these tests set up.
    return *static_cast<mevTransformAffine*>(record->m_pTransform);
  }
  std::unique_ptr<RunSettings> record;
  std::string folder, target, source;
};

TEST_F(SetUpRun, DefaultIsTheIdentityAboutTheTargetCentre)
{
  mevTransformAffine& t = Run({});
  // The target's centre in mm is its middle voxel: (11 - 1) * 2 / 2 = 10 in x, then 8 and 6, with
  // no translation.
  EXPECT_NEAR(t.m_fRotationCenter[0], 10.0f, kTolerance);
  EXPECT_NEAR(t.m_fRotationCenter[1], 8.0f, kTolerance);
  EXPECT_NEAR(t.m_fRotationCenter[2], 6.0f, kTolerance);
  EXPECT_EQ(t.m_fTranslation[0], 0.0f);
  EXPECT_EQ(t.m_fMatrix[0][3], 0.0f);
}

TEST_F(SetUpRun, CentreAlignmentAndSourceCentre)
{
  mevTransformAffine& aligned = Run({"-pre", "12"});
  // Source centre (5 + 10, 10, 10) minus target centre (10, 8, 6).
  EXPECT_NEAR(aligned.m_fTranslation[0], 5.0f, kTolerance);
  EXPECT_NEAR(aligned.m_fTranslation[2], 4.0f, kTolerance);
  mevTransformAffine& sourceCentre = Run({"-pre", "31"});
  // -pre 31 moves the centre to the source's, x = 5 + 10 = 15, and adds no translation.
  EXPECT_NEAR(sourceCentre.m_fRotationCenter[0], 15.0f, kTolerance);
  EXPECT_EQ(sourceCentre.m_fTranslation[0], 0.0f);
  mevTransformAffine& grey = Run({"-pre", "21"});
  EXPECT_NEAR(grey.m_fRotationCenter[0], 2.0f, kTolerance);  // bright columns x = 0..2 at 0, 2, 4 mm
}

TEST_F(SetUpRun, LoadedTransformationKeepsItsParametersAndCentre)
{
  mevTransformAffine start;
  start.m_iDimension = 3;
  const float centre[4] = {1, 2, 3, 0}, shift[4] = {4, 0, 0, 0}, scaling[4] = {1.5f, 1, 1, 1};
  start.SetRotationCenter(centre);
  start.SetTranslation(shift);
  start.SetScaling(scaling);
  ASSERT_TRUE(start.SaveTransform(folder + "start"));
  // The loaded scaling 1.5 is multiplied by the later -pre s factor 2, giving 3; the centre and
  // translation stay as saved.
  mevTransformAffine& t = Run({"-pre", "0", folder + "start.AFF", "-pre", "s", "2", "1", "1"});
  EXPECT_EQ(t.m_fRotationCenter[1], 2.0f);
  EXPECT_EQ(t.m_fTranslation[0], 4.0f);
  EXPECT_FLOAT_EQ(t.m_fScaling[0], 3.0f);
}

TEST_F(SetUpRun, MaskCentreWithoutAMaskLeavesTheCentreAtZero)
{
  // -pre 51 takes the centre from a mask; with none given, the centre stays at (0, 0, 0).
  mevTransformAffine& t = Run({"-pre", "51"});
  EXPECT_EQ(t.m_fRotationCenter[0], 0.0f);
  EXPECT_EQ(t.m_fRotationCenter[2], 0.0f);
}

TEST_F(SetUpRun, PreRotationAndTranslationComposeOnTop)
{
  mevTransformAffine& t = Run({"-pre", "r", "0", "0", "90", "-pre", "t", "1", "2", "3"});
  EXPECT_EQ(t.m_fRotationAngle[2], 90.0f);
  // Rotating 90 degrees about z turns the offset (1, 0) into (0, -1). Adding the translation gives
  // x = 10 + 0 + 1 and y = 8 - 1 + 2.
  const float p[4] = {11, 8, 6, 0};  // one voxel step in x from the centre
  float q[4];
  t.TransformWorldToWorld(p, q);
  EXPECT_NEAR(q[0], 10.0f + 1.0f, kTolerance);
  EXPECT_NEAR(q[1], 8.0f - 1.0f + 2.0f, kTolerance);
}

TEST_F(SetUpRun, RefusedKindsAndUnknownPreTypesEndTheRun)
{
  // exit(-1) is seen as status 255. Each case runs in a death-test child, and its stderr is
  // matched against the text.
  EXPECT_EXIT(Run({"-pre", "7"}), testing::ExitedWithCode(255), "error: unknown iPreType 7\n");
  EXPECT_EXIT(Run({"-ffd"}), testing::ExitedWithCode(255),
              "error: This is only for affine registration, please use mevffd for FFD registration\n");
  EXPECT_EXIT(Run({"-localaffine"}), testing::ExitedWithCode(255), "please use mevlarm for LARM");
  EXPECT_EXIT(Run({"-pre", "0", folder + "absent.AFF"}), testing::ExitedWithCode(255), "error: read transform file ");
}

TEST_F(SetUpRun, CBPlusFourFilesNeedTheKeywordAndSixPoints)
{
  const std::string good = folder + "good.txt", bad = folder + "bad.txt", shortFile = folder + "short.txt";
  // The # line and the text after % are skipped. The keyword line must come before six points,
  // which the other two files lack.
  std::ofstream(good) << "# region\nCBPLUS4\n0 0 0\n0 0 10\n-5 0 0\n5 0 0\n0 -5 0 % y\n0 5 0\n";
  std::ofstream(bad) << "CBPLUS3\n0 0 0\n";
  std::ofstream(shortFile) << "CBPLUS4\n0 0 0\n1 1 1\n";
  float points[6][4];
  ASSERT_TRUE(ReadCBPlusFourFile(good, points));
  EXPECT_EQ(points[1][2], 10.0f);
  EXPECT_EQ(points[4][1], -5.0f);
  EXPECT_FALSE(ReadCBPlusFourFile(bad, points));
  EXPECT_FALSE(ReadCBPlusFourFile(shortFile, points));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadCBPlusFourFile(folder + "absent.txt", points));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: Open detect result CBPlusFour roi file: " + folder + "absent.txt failed!\n");
}

TEST_F(SetUpRun, OutOfPlaneParametersAreZeroedButTheZScalingOfTheMappingStays)
{
  mevTransformAffine t;
  t.m_iDimension = 3;
  const float angles[4] = {5, 6, 7, 0}, shift[4] = {1, 2, 3, 0};
  t.SetRotationAngles(angles);
  t.SetTranslation(shift);
  // The copy is taken before zeroing. The flag sets the z scaling to 1 for the transform and to 0
  // for the copy, while the x rotation and z translation become 0 and the z rotation 7 stays.
  mevTransformAffine steps = t;
  ZeroOutOfPlaneParameters(&t, true);
  ZeroOutOfPlaneParameters(&steps, false);
  EXPECT_EQ(t.m_fRotationAngle[0], 0.0f);
  EXPECT_EQ(t.m_fRotationAngle[2], 7.0f);
  EXPECT_EQ(t.m_fTranslation[2], 0.0f);
  EXPECT_EQ(t.m_fScaling[2], 1.0f);
  EXPECT_EQ(steps.m_fScaling[2], 0.0f);
  EXPECT_NEAR(t.m_fMatrix[0][3], 1.0f, kTolerance);  // the matrix still follows the parameters
}

}  // namespace
