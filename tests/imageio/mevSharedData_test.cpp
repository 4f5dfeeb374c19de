// Real images of ../shared/data (see its README): header mapping, byte order,
// scaling and dimension folding as the reader sees them. Skipped, saying why,
// when the folder is absent.
#include <gtest/gtest.h>

#include <string>

#include "base/console.h"
#include "base/mevFileName.h"
#include "imageio/mevImageFile.h"
#include "VerbosityGuard.h"

namespace {

// Builds a path under the folder the build names as RAZOZO_SHARED_DATA; the file may be absent
// there, so each test checks for it before opening.
std::string SharedFile(const std::string& name)
{
  return std::string(RAZOZO_SHARED_DATA) + "/" + name;
}

// GTEST_SKIP returns from the test body, so a missing file ends the whole test. The macro is a
// bare if with no braces, so it must stand as a statement of its own.
#define REQUIRE_SHARED_FILE(name)                                                   \
  if (!FileExists(SharedFile(name)))                                                \
    GTEST_SKIP() << "shared data file " << SharedFile(name) << " is not available"

// Maps voxel indices (i, j, k) in place through ImageToWorld and checks each of the three world
// coordinates to within 0.001.
void ExpectWorld(const mevImageDataT<short>& image, float i, float j, float k, float x, float y, float z)
{
  float p[4] = {i, j, k, 0};
  image.ImageToWorld(p);
  EXPECT_NEAR(p[0], x, 1e-3f);
  EXPECT_NEAR(p[1], y, 1e-3f);
  EXPECT_NEAR(p[2], z, 1e-3f);
}

class SharedData : public testing::Test
{
protected:
  const VerbosityGuard m_Quiet{0};  // keeps the chatter out of the output
};

// What one file should read as. Unused axes have size 1, so a 2-D slice is 181, 217, 1, 1 with
// dimension 2.
struct SharedCase
{
  const char* file;
  int size[4];
  int dimension;
  int method;
};

TEST_F(SharedData, SizesDimensionsAndOrientationMethods)
{
  const SharedCase cases[] = {
    {"ab_MNI152_T1_2mm.nii.gz", {91, 109, 91, 1}, 3, kOrientationFromQuaternion},
    {"ab_fmri_epi.nii.gz", {90, 90, 60, 1}, 3, kOrientationFromQuaternion},
    {"mricron_ch2.nii.gz", {181, 217, 181, 1}, 3, kOrientationFromMatrix},
    {"nibabel_example4d.nii.gz", {128, 96, 24, 2}, 4, kOrientationFromQuaternion},
    {"nibabel_functional.nii", {17, 21, 3, 20}, 4, kOrientationFromQuaternion},
    {"2d/itk_BrainT1Slice.nii.gz", {181, 217, 1, 1}, 2, kOrientationFromQuaternion},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.file);
    // Skipping returns from the test, so one absent file leaves the cases after it unchecked.
    if (!FileExists(SharedFile(c.file)))
      GTEST_SKIP() << "shared data file " << SharedFile(c.file) << " is not available";
    mevImageDataT<short> image;
    ASSERT_TRUE(image.OpenImage(SharedFile(c.file)));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(image.m_ImageInfo.m_iSize[i], c.size[i]);
    EXPECT_EQ(image.GetDimension(), c.dimension);
    EXPECT_EQ(image.m_ImageInfo.m_iOrientationMethod, c.method);
  }
}

TEST_F(SharedData, BigEndianFileKeepsItsValueRange)
{
  REQUIRE_SHARED_FILE("nibabel_anatomical.nii");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(SharedFile("nibabel_anatomical.nii")));
  // A big-endian file read with the wrong byte order would give other bounds than these.
  EXPECT_EQ(image.GetPixelMin(), -610);
  EXPECT_EQ(image.GetPixelMax(), 30393);
}

TEST_F(SharedData, TemplateGridMapsVoxelZeroToItsHeaderTranslation)
{
  REQUIRE_SHARED_FILE("ab_MNI152_T1_2mm.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(SharedFile("ab_MNI152_T1_2mm.nii.gz")));
  // MNI152 2 mm: affine diag(-2, 2, 2) with translation (90, -126, -72).
  ExpectWorld(image, 0, 0, 0, 90, -126, -72);
  // Worked case for diag(-2, 2, 2): 90 - 2·45 = 0, -126 + 2·63 = 0 and -72 + 2·36 = 0, so this
  // voxel lands on the world origin.
  ExpectWorld(image, 45, 63, 36, 0, 0, 0);
  EXPECT_EQ(image.GetPixelMin(), 0);
  EXPECT_EQ(image.GetPixelMax(), 9968);
}

TEST_F(SharedData, SformOnlyHeaderUsesTheSform)
{
  REQUIRE_SHARED_FILE("mricron_ch2.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(SharedFile("mricron_ch2.nii.gz")));
  // The header has only an sform, so orientation comes from the matrix rather than a quaternion.
  EXPECT_EQ(image.m_ImageInfo.m_iOrientationMethod, kOrientationFromMatrix);
  EXPECT_FLOAT_EQ(image.m_ImageInfo.m_fSpacing[0], 1.0f);
  EXPECT_GT(image.m_ImageInfo.m_fImageToWorldMatrix[0][0], 0.0f);  // RAS storage
}

TEST_F(SharedData, FloatImageKeepsItsValuesThroughAStoredMap)
{
  REQUIRE_SHARED_FILE("ab_T1_head_2mm.nii.gz");
  mevImageDataT<short> image;
  ASSERT_TRUE(image.OpenImage(SharedFile("ab_T1_head_2mm.nii.gz")));
  const mevImageInfo& info = image.m_ImageInfo;
  // The pixels keep the stored values, so real values come only through slope and intercept. The
  // minimum maps to about 0.41 and the maximum to about 342.98.
  EXPECT_TRUE(info.m_bPixelsUnscaled);
  EXPECT_NEAR(image.GetPixelMin() * info.m_fSlope + info.m_fIntercept, 0.41, 0.01);
  EXPECT_NEAR(image.GetPixelMax() * info.m_fSlope + info.m_fIntercept, 342.98, 0.01);
  EXPECT_EQ(image.GetPixelMax(), 32767);  // the full short range is used
  // The image is held as type 15, so the stored map carries the fractional values.
  EXPECT_EQ(image.GetDataType(), 15);
}

}  // namespace
