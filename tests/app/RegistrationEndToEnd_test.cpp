// The razozo program on real volumes of ../shared/data: a known misalignment
// is applied by editing the source header (so the truth is exact) and must
// be recovered. Skipped, saying why, when the data is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppFixtures.h"
#include "BlobFixtures.h"
#include "base/console.h"
#include "base/mevFileName.h"
#include "nifti1_io.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

std::string Shared(const std::string& name)
{
  return std::string(RAZOZO_SHARED_DATA) + "/" + name;
}

using blobs::Motion;

// K about the image's grid centre.
mevTransformAffine MotionAboutImageOrigin(const mevImageDataT<short>& image, const Motion& m)
{
  const float centre[4] = {image.m_ImageInfo.m_fOrigin[0], image.m_ImageInfo.m_fOrigin[1],
                           image.m_ImageInfo.m_fOrigin[2], 0};
  return blobs::MotionAbout(centre, 3, m);
}

// Writes `input` moved in world space by K: the anatomy at world p of the
// input lies at K(p) in the written file, so the sought mapping is K.
std::string WriteMoved(const std::string& input, const mevTransformAffine& K, const std::string& output)
{
  mevImageDataT<short> image;
  EXPECT_TRUE(image.OpenImage(input));
  EXPECT_TRUE(TransformImageHeader(&image, &K.m_fMatrix[0][0]));
  EXPECT_TRUE(SaveImage(&image, 15, output));
  return output;
}

mevTransformAffine RunRazozo(const std::string& target, const std::string& source, const std::string& options,
                             const std::string& output)
{
  const std::string command = std::string(RAZOZO_BINARY) + " -target '" + target + "' -source '" + source + "' "
                            + options + " -notsaveimage -threads 2 -v 0 -o '" + output + "' > '" + output
                            + ".log' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  mevTransformAffine result;
  EXPECT_TRUE(result.ReadTransform((output + ".AFF").c_str()));
  return result;
}

// Mean distance between two mappings over the target's foreground (voxels
// above a tenth of the maximum), every second voxel on each axis.
double MeanDisplacement(const mevImageDataT<short>& target, const mevTransformBase& a, const mevTransformBase& b)
{
  const short threshold = static_cast<short>(target.GetPixelMax() / 10);
  const int* s = target.m_ImageInfo.m_iSize;
  double sum = 0;
  long count = 0;
  for (int z = 0; z < s[2]; z += 2)
    for (int y = 0; y < s[1]; y += 2)
      for (int x = 0; x < s[0]; x += 2) {
        if (target.GetPixelByGreyscale(x, y, z) <= threshold)
          continue;
        float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0}, pa[4], pb[4];
        target.ImageToWorld(p);
        a.TransformWorldToWorld(p, pa);
        b.TransformWorldToWorld(p, pb);
        sum += std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1])
                         + (pa[2] - pb[2]) * (pa[2] - pb[2]));
        ++count;
      }
  EXPECT_GT(count, 100);
  return count ? sum / count : 1e9;
}

// Composition: first `first`, then `second`, as one affine transformation.
mevTransformAffine Compose(const mevTransformAffine& second, const mevTransformAffine& first)
{
  float m[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      m[r * 4 + c] = 0;
      for (int k = 0; k < 4; ++k)
        m[r * 4 + c] += second.m_fMatrix[r][k] * first.m_fMatrix[k][c];
    }
  mevTransformAffine result;
  result.SetParametersFromMatrix(m, first.m_fRotationCenter, 1e-7f);
  return result;
}

class EndToEnd : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = ScratchFolder();
  }
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
  std::string folder;
};

#define REQUIRE_SHARED(file)                                                                 \
  if (!FileExists(Shared(file)))                                                             \
  GTEST_SKIP() << "shared data file " << Shared(file) << " is not available"

const char* const kRigidLevels =
    "-Reg 2 -sub 6 6 6 -sub 3 3 3 -smootht 4 0 -smoothr 4 0 -length 4 1 -regular 2 -steps 60";

TEST_F(EndToEnd, RigidMisalignmentOfTheSameVolume)
{
  REQUIRE_SHARED("ab_MNI152_T1_2mm.nii.gz");
  const std::string target = Shared("ab_MNI152_T1_2mm.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(target));
  const mevTransformAffine K = MotionAboutImageOrigin(image, {{6, -8, 10}, {7, -5, 9}, {1, 1, 1}, {}});
  const std::string source = WriteMoved(target, K, folder + "moved.nii.gz");
  const mevTransformAffine result = RunRazozo(target, source, kRigidLevels, folder + "rigid");
  const double error = MeanDisplacement(image, result, K);
  RecordProperty("mean_displacement_mm", std::to_string(error));
  EXPECT_LT(error, 0.5);
}

TEST_F(EndToEnd, RigidMisalignmentOfTheT2TemplateAgainstTheUnmovedResult)
{
  REQUIRE_SHARED("spm12_avg152T1.nii.gz");
  REQUIRE_SHARED("spm12_avg152T2.nii.gz");
  const std::string target = Shared("spm12_avg152T1.nii.gz"), t2 = Shared("spm12_avg152T2.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(target));
  const mevTransformAffine K = MotionAboutImageOrigin(image, {{-5, 4, 7}, {-6, 8, 4}, {1, 1, 1}, {}});
  const mevTransformAffine unmoved = RunRazozo(target, t2, kRigidLevels, folder + "unmoved");
  const std::string source = WriteMoved(t2, K, folder + "moved_t2.nii.gz");
  const mevTransformAffine result = RunRazozo(target, source, kRigidLevels, folder + "moved");
  // The templates differ by a fraction of a millimetre; compare with the
  // unmoved result carried by K.
  const double error = MeanDisplacement(image, result, Compose(K, unmoved));
  RecordProperty("mean_displacement_mm", std::to_string(error));
  EXPECT_LT(error, 0.5);
}

TEST_F(EndToEnd, MultipleImagePairsRecoverARigidMisalignment)
{
  REQUIRE_SHARED("spm12_avg152T1.nii.gz");
  REQUIRE_SHARED("spm12_avg152T2.nii.gz");
  REQUIRE_SHARED("spm12_avg152PD.nii.gz");
  const std::string target = Shared("spm12_avg152T1.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(target));
  const mevTransformAffine K = MotionAboutImageOrigin(image, {{5, -4, 6}, {6, -5, 4}, {1, 1, 1}, {}});
  // The T1 template against the T2 template, with the PD template as a
  // further source for the same target.
  const auto pairs = [&](const std::string& pd) {
    return "-mimg 1 '" + target + "' '" + pd + "' " + kRigidLevels;
  };
  const mevTransformAffine unmoved =
      RunRazozo(target, Shared("spm12_avg152T2.nii.gz"), pairs(Shared("spm12_avg152PD.nii.gz")), folder + "mimg_unmoved");
  const std::string t2 = WriteMoved(Shared("spm12_avg152T2.nii.gz"), K, folder + "mimg_t2.nii.gz");
  const std::string pd = WriteMoved(Shared("spm12_avg152PD.nii.gz"), K, folder + "mimg_pd.nii.gz");
  const mevTransformAffine result = RunRazozo(target, t2, pairs(pd), folder + "mimg_moved");
  const double error = MeanDisplacement(image, result, Compose(K, unmoved));
  RecordProperty("mean_displacement_mm", std::to_string(error));
  EXPECT_LT(error, 0.5);
}

// A float copy of a volume with its values divided by 255 (so 0..1, no
// integer among them but 0 and 1), with the geometry of the original.
std::string WriteFloatCopy(const std::string& input, const std::string& output)
{
  mevImageDataT<short> image;
  EXPECT_TRUE(image.OpenImage(input));
  mevImageDataT<float> copy;
  mevImageInfo info;
  image.GetImageInfo(&info);
  info.m_fSlope = 1.0f;
  info.m_fIntercept = 0.0f;
  info.m_bPixelsUnscaled = false;
  EXPECT_TRUE(copy.NewImage(info.m_iDimension, info.m_iSize, info.m_fSpacing, &info));
  copy.SetImageInfo(&info);
  const float high = image.GetPixelMax();
  for (int i = 0; i < image.GetNumberOfPixels(); ++i)
    copy.SetPixelByIndex(i, image.GetPixelByIndex(i) / high);
  EXPECT_TRUE(SaveImage(&copy, 64, output));
  return output;
}

TEST_F(EndToEnd, FloatCopiesInZeroToOneRegisterLikeTheirIntegerOriginals)
{
  REQUIRE_SHARED("spm12_avg152T1.nii.gz");
  REQUIRE_SHARED("spm12_avg152T2.nii.gz");
  const std::string target = Shared("spm12_avg152T1.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(target));
  const mevTransformAffine K = blobs::MakeMotion(image, {{-4, 5, 6}, {5, -6, 4}, {1, 1, 1}, {0, 0, 0, 0, 0, 0}});
  const std::string source = WriteMoved(Shared("spm12_avg152T2.nii.gz"), K, folder + "moved_t2.nii.gz");
  const mevTransformAffine integer = RunRazozo(target, source, kRigidLevels, folder + "integer");
  const mevTransformAffine floating =
      RunRazozo(WriteFloatCopy(target, folder + "t1_float.nii.gz"), WriteFloatCopy(source, folder + "t2_float.nii.gz"),
                kRigidLevels, folder + "float");
  const double difference = MeanDisplacement(image, floating, integer);
  RecordProperty("mean_difference_mm", std::to_string(difference));
  EXPECT_LT(difference, 0.1);
  EXPECT_LT(MeanDisplacement(image, floating, K), 1.0);
}

TEST_F(EndToEnd, AffineWithScalingIsRecoveredWithinAMillimetre)
{
  REQUIRE_SHARED("ab_MNI152_T1_2mm.nii.gz");
  const std::string target = Shared("ab_MNI152_T1_2mm.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(target));
  const mevTransformAffine K = MotionAboutImageOrigin(image, {{3, -2, 4}, {4, -3, 2}, {1.08f, 0.93f, 1.05f}, {}});
  const std::string source = WriteMoved(target, K, folder + "scaled.nii.gz");
  const mevTransformAffine result = RunRazozo(
      target, source, "-aff -Reg 3 -sub 6 6 6 -sub 4 4 4 -sub 3 3 3 -smootht 4 2 0 -smoothr 4 2 0 -length 4 2 1 "
                      "-regular 2 -steps 80",
      folder + "affine");
  const double error = MeanDisplacement(image, result, K);
  RecordProperty("mean_displacement_mm", std::to_string(error));
  EXPECT_LT(error, 1.0);
}

// The presets run the fast engine; each case moves a volume by up to 15
// degrees and 15 mm (with scalings for the affine preset) and must be
// recovered within the stated mean displacement.
TEST_F(EndToEnd, PresetsOnTheFastEngineRecoverLargeMisalignments)
{
  REQUIRE_SHARED("ab_MNI152_T1_2mm.nii.gz");
  REQUIRE_SHARED("spm12_avg152T1.nii.gz");
  REQUIRE_SHARED("spm12_avg152T2.nii.gz");
  struct Case
  {
    const char* target;
    const char* source;
    const char* preset;
    Motion motion;
    double tolerance;
  };
  const Case cases[] = {
      {"ab_MNI152_T1_2mm.nii.gz", "ab_MNI152_T1_2mm.nii.gz", "rigid", {{15, 0, 0}, {0, 0, 15}, {1, 1, 1}, {}}, 0.3},
      {"spm12_avg152T1.nii.gz", "spm12_avg152T2.nii.gz", "rigid", {{-10, 8, -12}, {-12, 10, 8}, {1, 1, 1}, {}}, 0.8},
      {"ab_MNI152_T1_2mm.nii.gz", "ab_MNI152_T1_2mm.nii.gz", "affine", {{3, -2, 4}, {4, -3, 2}, {1.08f, 0.93f, 1.05f}, {}},
       0.5},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string target = Shared(c.target), name = folder + "fast" + std::to_string(index++);
    mevImageDataT<short> image;
    ASSERT_TRUE(image.OpenImage(target));
    const mevTransformAffine K = MotionAboutImageOrigin(image, c.motion);
    const std::string source = WriteMoved(Shared(c.source), K, name + ".nii.gz");
    const mevTransformAffine result = RunRazozo(target, source, std::string("-preset ") + c.preset, name);
    const double error = MeanDisplacement(image, result, K);
    EXPECT_LT(error, c.tolerance) << c.preset << " " << c.source;
  }
}

TEST_F(EndToEnd, FastEngineLeavesPlanarImagesToTheFiniteDifferenceEngine)
{
  REQUIRE_SHARED("2d/itk_BrainT1SliceBorder20.nii.gz");
  REQUIRE_SHARED("2d/itk_BrainProtonDensitySliceShifted13x17y.nii.gz");
  const mevTransformAffine result =
      RunRazozo(Shared("2d/itk_BrainT1SliceBorder20.nii.gz"), Shared("2d/itk_BrainProtonDensitySliceShifted13x17y.nii.gz"),
                "-engine fast -dim 2 -Reg 1 -sub 3 3 1 -smootht 2 -smoothr 2 -length 4 -regular 2 -steps 80",
                folder + "slices_fast");
  std::ifstream log(folder + "slices_fast.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("warning: the fast engine is not used: it registers 3-D images only\n"), std::string::npos) << text;
  EXPECT_NEAR(result.m_fTranslation[0], -13.0f, 1.0f);
}

TEST_F(EndToEnd, TwoDimensionalShiftOfTheSlicePair)
{
  REQUIRE_SHARED("2d/itk_BrainT1SliceBorder20.nii.gz");
  REQUIRE_SHARED("2d/itk_BrainProtonDensitySliceShifted13x17y.nii.gz");
  const std::string target = Shared("2d/itk_BrainT1SliceBorder20.nii.gz");
  const std::string source = Shared("2d/itk_BrainProtonDensitySliceShifted13x17y.nii.gz");
  const mevTransformAffine result =
      RunRazozo(target, source, "-dim 2 -Reg 2 -sub 3 3 1 -sub 1 1 1 -smootht 2 0 -smoothr 2 0 -length 4 1 -regular 2 -steps 80",
                folder + "slices");
  // The PD content sits 13 mm and 17 mm further along ITK's x and y, which
  // are -x and -y in the NIfTI world: the mapping is a shift by (-13, -17).
  EXPECT_NEAR(result.m_fTranslation[0], -13.0f, 0.5f);
  EXPECT_NEAR(result.m_fTranslation[1], -17.0f, 0.5f);
  EXPECT_NEAR(result.m_fRotationAngle[2], 0.0f, 0.5f);
}

}  // namespace

namespace {

// The stored pixel type and slope of a written NIfTI file.
void StoredTypeAndSlope(const std::string& path, int& datatype, float& slope)
{
  nifti_image* header = nifti_image_read(path.c_str(), 0);
  ASSERT_NE(header, nullptr) << path;
  datatype = header->datatype;
  slope = header->scl_slope;
  nifti_image_free(header);
}

}  // namespace

// A preset run (the fast engine) writes an 8-bit source's resampled image in
// 8 bits with the source's scaling; the finite-difference engine writes the
// 16-bit pixels it always wrote.
TEST_F(EndToEnd, PresetOutputsKeepAnEightBitSourceInEightBits)
{
  REQUIRE_SHARED("spm12_avg152T1.nii.gz");
  REQUIRE_SHARED("spm12_avg152T2.nii.gz");
  struct Case
  {
    const char* options;
    int datatype;
  };
  for (const Case& c : {Case{"-preset rigid-fast", DT_UINT8}, Case{"-preset rigid-fast -engine fd -steps 1", DT_INT16}}) {
    SCOPED_TRACE(c.options);
    const std::string output = folder + "stored";
    const std::string command = std::string(RAZOZO_BINARY) + " -target '" + Shared("spm12_avg152T1.nii.gz")
                              + "' -source '" + Shared("spm12_avg152T2.nii.gz") + "' " + c.options
                              + " -threads 2 -v 0 -o '" + output + "' > '" + output + ".log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int datatype = 0;
    float slope = 0.0f;
    StoredTypeAndSlope(output + ".nii.gz", datatype, slope);
    EXPECT_EQ(datatype, c.datatype);
    EXPECT_FLOAT_EQ(slope, 1.0f / 255.0f);
  }
}
