#ifndef RAZOZO_TESTS_MODELING_MODELINGFIXTURES_H
#define RAZOZO_TESTS_MODELING_MODELINGFIXTURES_H

#include <functional>

#include "image/mevImageDataT.h"

// A short image of the given size and spacing (identity orientation, voxel 0
// at the world origin) filled by value(x, y, z).
inline void MakeShortImage(mevImageDataT<short>& image, int dimension, const int size[3], const float spacing[3],
                           const std::function<double(int, int, int)>& value)
{
  const int fullSize[4] = {size[0], size[1], dimension == 3 ? size[2] : 1, 1};
  const float fullSpacing[4] = {spacing[0], spacing[1], spacing[2], 1};
  mevImageInfo orientation;
  image.NewImage(dimension, fullSize, fullSpacing, &orientation);
  for (int z = 0; z < fullSize[2]; ++z)
    for (int y = 0; y < fullSize[1]; ++y)
      for (int x = 0; x < fullSize[0]; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(value(x, y, z)));
}

#endif
