#include "registration/mevRigidRegistration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/BlobFixtures.h"

namespace {

// A blob volume on a 32^3 grid of 2 mm voxels, seen through K (or not).
void MakeBlobVolume(const mevTransformAffine* K, mevImageDataT<short>& image)
{
  const int size[4] = {blobs::kSide3, blobs::kSide3, blobs::kSide3, 1};
  const float spacing[4] = {blobs::kSpacing, blobs::kSpacing, blobs::kSpacing, 1};
  mevImageInfo orientation;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  ASSERT_TRUE(image.NewImage(3, size, spacing, &orientation));
  blobs::FillWithBlobs(image, 3, K);
}

struct Case
{
  double t[3], r[3];
};

// Both directions of every parameter, at once, up to 3 mm and 3 degrees:
// the motion a volume of a series shows against its reference.
const Case kCases[] = {
    {{2.0, -1.5, 1.0}, {2.0, -3.0, 1.5}},
    {{-3.0, 2.5, -2.0}, {-1.5, 2.0, -2.5}},
    {{0.4, 0.0, -0.3}, {0.0, 0.5, 0.0}},
};

// The motion of a case about the centre, as a transformation.
mevTransformAffine MotionOf(const Case& c, const double centre[3])
{
  mevTransformAffine K;
  K.m_iDimension = 3;
  const float fcentre[4] = {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2]), 0};
  const float angles[4] = {static_cast<float>(c.r[0]), static_cast<float>(c.r[1]), static_cast<float>(c.r[2]), 0};
  const float shift[4] = {static_cast<float>(c.t[0]), static_cast<float>(c.t[1]), static_cast<float>(c.t[2]), 0};
  K.SetRotationCenter(fcentre);
  K.SetRotationAngles(angles);
  K.SetTranslation(shift);
  return K;
}

TEST(mevRigidRegistration, RecoversKnownRigidMotionOfBlobVolumes)
{
  mevImageDataT<short> test;
  MakeBlobVolume(nullptr, test);
  const double centre[3] = {test.m_ImageInfo.m_fOrigin[0], test.m_ImageInfo.m_fOrigin[1], test.m_ImageInfo.m_fOrigin[2]};
  const mevRigidSettings settings = mevRigidSettings::Default();
  mevRigidPyramid testLevels;
  ASSERT_TRUE(testLevels.Build(test, settings));
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t[0] << " " << c.t[1] << " " << c.t[2] << ", r " << c.r[0] << " "
                                    << c.r[1] << " " << c.r[2]);
    mevRigidParameters truth;
    for (int a = 0; a < 3; ++a) {
      truth.t[a] = c.t[a];
      truth.r[a] = c.r[a];
    }
    double m[16];
    mevRigidRegistration::Matrix(truth, centre, m);
    const mevTransformAffine K = MotionOf(c, centre);
    mevImageDataT<short> ref;
    MakeBlobVolume(&K, ref);
    mevRigidPyramid refLevels;
    ASSERT_TRUE(refLevels.Build(ref, settings));

    mevRigidRegistration registration;
    mevRigidParameters found;
    mevRigidOutcome outcome;
    ASSERT_TRUE(registration.Register(testLevels, refLevels, nullptr, settings, centre, found, &outcome));
    // A fortieth of a 2 mm voxel; the blobs lie within about 20 mm of the
    // centre, where 0.3 degrees move a point by a twentieth of a voxel.
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(found.t[a], c.t[a], 0.05) << "axis " << a;
      EXPECT_NEAR(found.r[a], c.r[a], 0.3) << "axis " << a;
    }
    EXPECT_GT(outcome.value, 1.0);
  }
}

// One registration object that goes through a series keeps its reference's
// samples: each volume gets the parameters a new object gives it, bit for
// bit; a reference rebuilt in place (another image, a new build) is sampled
// anew.
TEST(mevRigidRegistration, SeriesThroughOneObjectMatchesFreshObjects)
{
  mevImageDataT<short> reference;
  MakeBlobVolume(nullptr, reference);
  const double centre[3] = {reference.m_ImageInfo.m_fOrigin[0], reference.m_ImageInfo.m_fOrigin[1],
                            reference.m_ImageInfo.m_fOrigin[2]};
  const mevRigidSettings settings = mevRigidSettings::Default();
  mevRigidPyramid referenceLevels;
  ASSERT_TRUE(referenceLevels.Build(reference, settings));
  mevRigidRegistration series;
  auto expectSameAsFresh = [&](const mevRigidPyramid& test, const mevImageDataT<short>& volume) {
    mevRigidPyramid volumeLevels;
    ASSERT_TRUE(volumeLevels.Build(volume, settings));
    mevRigidParameters kept, fresh;
    mevRigidOutcome keptOutcome, freshOutcome;
    ASSERT_TRUE(series.Register(test, volumeLevels, nullptr, settings, centre, kept, &keptOutcome));
    mevRigidRegistration once;
    ASSERT_TRUE(once.Register(test, volumeLevels, nullptr, settings, centre, fresh, &freshOutcome));
    EXPECT_EQ(keptOutcome.value, freshOutcome.value);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(kept.t[a], fresh.t[a]) << "axis " << a;
      EXPECT_EQ(kept.r[a], fresh.r[a]) << "axis " << a;
    }
  };
  std::vector<mevImageDataT<short>> volumes(3);
  for (size_t v = 0; v < 3; ++v) {
    const Case& c = kCases[v];
    const mevTransformAffine K = MotionOf(c, centre);
    MakeBlobVolume(&K, volumes[v]);
    SCOPED_TRACE(testing::Message() << "volume " << v);
    expectSameAsFresh(referenceLevels, volumes[v]);
  }
  // The reference replaced by one of the volumes, the pyramid rebuilt in place.
  ASSERT_TRUE(reference.CloneFrom(&volumes[0]));
  ASSERT_TRUE(referenceLevels.Build(reference, settings));
  SCOPED_TRACE("rebuilt reference");
  expectSameAsFresh(referenceLevels, volumes[1]);
}

TEST(mevRigidRegistration, MatrixMapsTheCentreByTheTranslation)
{
  mevRigidParameters p;
  p.t[0] = 1.5, p.t[1] = -2.0, p.t[2] = 0.25;
  p.r[2] = 90.0;
  const double centre[3] = {10.0, 20.0, 30.0};
  double m[16];
  mevRigidRegistration::Matrix(p, centre, m);
  for (int row = 0; row < 3; ++row) {
    const double mapped = m[4 * row] * centre[0] + m[4 * row + 1] * centre[1] + m[4 * row + 2] * centre[2] + m[4 * row + 3];
    EXPECT_NEAR(mapped, centre[row] + p.t[row], 1e-9);
  }
  // A quarter turn about z swaps the in-plane axes (one way or the other).
  EXPECT_NEAR(std::fabs(m[1]), 1.0, 1e-9);
  EXPECT_NEAR(m[0], 0.0, 1e-9);
  EXPECT_EQ(m[15], 1.0);
}

}  // namespace
