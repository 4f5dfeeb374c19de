#include "imageio/mevIntensityMapping.h"

#include <algorithm>
#include <cmath>

#include "image/mevPixelConversion.h"

mevIntensityMapping IntensityMappingForRange(double low, double high)
{
  constexpr double kHalfLevels = 32767.0;
  mevIntensityMapping map;
  const double withZeroLow = std::min(low, 0.0), withZeroHigh = std::max(high, 0.0);
  const double magnitude = std::max(std::fabs(withZeroLow), std::fabs(withZeroHigh));
  if (high <= low || withZeroHigh - withZeroLow <= 2.0 * (high - low)) {
    map.scale = magnitude > 0.0 ? magnitude / kHalfLevels : 1.0;
    map.offset = 0.0;
  } else {
    map.scale = (high - low) / (2.0 * kHalfLevels);
    map.offset = 0.5 * (low + high);
  }
  return map;
}

short MapIntoShort(double value, const mevIntensityMapping& map)
{
  if (!std::isfinite(value))
    value = 0.0;
  return RoundToShort((value - map.offset) / map.scale);
}
