#ifndef RAZOZO_TESTS_APP_APPFIXTURES_H
#define RAZOZO_TESTS_APP_APPFIXTURES_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "image/mevImageDataT.h"
#include "imageio/mevImageFile.h"

// Writes a 3-D short NIfTI image filled by value(x, y, z) with voxel 0 at
// `offset` (world mm) and the given spacing.
inline std::string WriteVolume(const std::string& path, int nx, int ny, int nz,
                               const std::function<int(int, int, int)>& value, float spacing = 1.0f,
                               float offset = 0.0f)
{
  mevImageDataT<short> image;
  const int size[4] = {nx, ny, nz, 1};
  const float s[4] = {spacing, spacing, spacing, 1};
  mevImageInfo orientation;
  orientation.m_fQuaternOffset[0] = offset;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  image.NewImage(3, size, s, &orientation);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(value(x, y, z)));
  EXPECT_TRUE(SaveImage(&image, 15, path));
  return path;
}

// argv for the parsers and the driver: the program name, then the words.
struct Argv
{
  explicit Argv(std::vector<std::string> words) : storage(std::move(words))
  {
    storage.insert(storage.begin(), "razozo");
    for (std::string& word : storage)
      pointers.push_back(&word[0]);
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

#endif
