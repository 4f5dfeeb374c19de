#ifndef RAZOZO_TESTS_MOCO_MOCOFIXTURES_H
#define RAZOZO_TESTS_MOCO_MOCOFIXTURES_H

// Series made in code for motion correction runs: blob volumes (32^3, 2 mm)
// each written exactly as seen through a known rigid motion about the grid
// centre, so the truth of every volume is known without resampling.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/BlobFixtures.h"
#include "imageio/mevImageFile.h"

namespace moco {

// tx ty tz (mm), rx ry rz (degrees) about the grid centre.
using Motion = std::array<double, 6>;

inline void BlobVolume(const Motion* m, int side, float spacing, mevImageDataT<short>& image)
{
  const int size[4] = {side, side, side, 1};
  const float spacings[4] = {spacing, spacing, spacing, 1};
  mevImageInfo orientation;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  ASSERT_TRUE(image.NewImage(3, size, spacings, &orientation));
  if (!m) {
    blobs::FillWithBlobs(image, 3, nullptr);
    return;
  }
  mevTransformAffine K;
  K.m_iDimension = 3;
  const float centre[4] = {image.m_ImageInfo.m_fOrigin[0], image.m_ImageInfo.m_fOrigin[1],
                           image.m_ImageInfo.m_fOrigin[2], 0};
  const float t[4] = {float((*m)[0]), float((*m)[1]), float((*m)[2]), 0};
  const float r[4] = {float((*m)[3]), float((*m)[4]), float((*m)[5]), 0};
  K.SetRotationCenter(centre);
  K.SetRotationAngles(r);
  K.SetTranslation(t);
  blobs::FillWithBlobs(image, 3, &K);
}

// A 4-D series of the motions, in order (2 s a volume).
inline void WriteSeries(const std::string& path, const std::vector<Motion>& motions)
{
  mevImageDataT<short> volume;
  BlobVolume(&motions[0], blobs::kSide3, blobs::kSpacing, volume);
  mevImageInfo info = volume.m_ImageInfo;
  info.m_iDimension = 4;
  info.m_iSize[3] = static_cast<int>(motions.size());
  info.m_fSpacing[3] = 2.0f;
  mevImageDataT<short> series;
  ASSERT_TRUE(series.NewImage(&info));
  for (size_t v = 0; v < motions.size(); ++v) {
    BlobVolume(&motions[v], blobs::kSide3, blobs::kSpacing, volume);
    std::copy(volume.GetImageData(), volume.GetImageData() + volume.m_iVolumeSize,
              series.GetImageData() + v * volume.m_iVolumeSize);
  }
  ASSERT_TRUE(SaveImage(&series, 15, path));
}

inline std::vector<std::string> Lines(const std::string& path)
{
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  return lines;
}

// The numbers of a line; "n/a" reads as NaN.
inline std::vector<double> Numbers(const std::string& line)
{
  std::istringstream in(line);
  std::vector<double> numbers;
  for (std::string word; in >> word;)
    numbers.push_back(word == "n/a" ? std::nan("") : std::stod(word));
  return numbers;
}

inline std::string FileBytes(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace moco

#endif
