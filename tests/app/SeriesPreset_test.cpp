// A whole series registered by the razozo program with a preset: the time
// axis is sampled once a volume and every level finishes and is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "BlobFixtures.h"
#include "ScratchFolder.h"
#include "imageio/mevImageFile.h"
#include "transform/mevTransformAffine.h"

namespace {

// Two volumes of 24^3 voxels of 3 mm, 2000 ms apart (a time spacing the
// default time sampling of 3 would cut into 667 samples), holding the four blobs,
// the second a little brighter, moved by +shiftX mm along x.
void WriteSeries(const std::string& path, float shiftX)
{
  const int size[4] = {24, 24, 24, 2};
  const float spacing[4] = {3, 3, 3, 2000};
  mevImageInfo orientation;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  mevImageDataT<short> series;
  ASSERT_TRUE(series.NewImage(4, size, spacing, &orientation));
  for (int t = 0; t < size[3]; ++t)
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
          series.m_ImageInfo.ImageToWorld(p);
          p[0] -= shiftX;
          const double value = (1.0 + 0.05 * t) * blobs::Blobs(p, 3);
          series.SetPixelByGreyscale(x, y, z, t, static_cast<short>(std::lround(value)));
        }
  ASSERT_TRUE(SaveImage(&series, 15, path));
}

TEST(SeriesPreset, AWholeSeriesRunWithAPresetFinishesAndReportsEveryLevel)
{
  const std::string folder = ScratchFolderNamed("SeriesPreset");
  WriteSeries(folder + "target.nii.gz", 0.0);
  WriteSeries(folder + "source.nii.gz", 3.0);
  const std::string command = std::string(RAZOZO_BINARY) + " -target " + folder + "target.nii.gz -source " + folder
                            + "source.nii.gz -preset rigid -threads 2 -o " + folder + "out 2> " + folder + "err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(folder + "err.txt");
  std::stringstream err;
  err << file.rdbuf();
  for (const char* line : {"level 1/3, 8 mm", "level 2/3, 4 mm", "level 3/3, 3 mm", "wrote " /* the outputs */})
    EXPECT_NE(err.str().find(line), std::string::npos) << line << " in\n" << err.str();
  // The source is the target moved by +3 mm along x: the target's centre
  // maps there, within a third of a voxel.
  mevTransformAffine result;
  ASSERT_TRUE(result.ReadTransform((folder + "out.AFF").c_str()));
  mevImageDataT<short> target;
  ASSERT_TRUE(target.OpenImage(folder + "target.nii.gz"));
  const float* centre = target.m_ImageInfo.m_fOrigin;
  const float from[4] = {centre[0], centre[1], centre[2], 0};
  float to[4];
  result.TransformWorldToWorld(from, to);
  EXPECT_NEAR(to[0] - from[0], 3.0, 1.0);
  EXPECT_NEAR(to[1] - from[1], 0.0, 1.0);
  EXPECT_NEAR(to[2] - from[2], 0.0, 1.0);
}

}  // namespace
