/*
 * Turns values that 16-bit pixels cannot hold as they are into short levels plus a linear slope
 * and intercept. StoreWidePixelsAsShortLevels decodes raw wide pixels into doubles and passes them
 * to StoreAsShortLevels, which scans their finite range. That function copies the values as they
 * are when every finite one is an integer in range; otherwise it builds a map with
 * IntensityMappingForRange and applies MapIntoShort to every value.
 */
#include "imageio/mevIntensityMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/mevPixelConversion.h"
#include "imageio/mevBigEndian.h"

mevIntensityMapping IntensityMappingForRange(double low, double high)
{
  constexpr double kHalfLevels = 32767.0;
  mevIntensityMapping map;
  const double withZeroLow = std::min(low, 0.0), withZeroHigh = std::max(high, 0.0);
  const double magnitude = std::max(std::fabs(withZeroLow), std::fabs(withZeroHigh));
  // Zero stays at stored 0 when the range widened to include zero spans at most twice the real
  // range. For example, [10, 20] widens to span 20, which is not more than 2 * 10, so scale is 20
  // / 32767 with offset 0. For [100, 110], 110 > 20, so the map is centred: scale 10 / 65534,
  // offset 105.
  if (high <= low || withZeroHigh - withZeroLow <= 2.0 * (high - low)) {
    map.scale = magnitude > 0.0 ? magnitude / kHalfLevels : 1.0;
    map.offset = 0.0;
  } else {
    map.scale = (high - low) / (2.0 * kHalfLevels);
    map.offset = 0.5 * (low + high);
  }
  return map;
}

void StoreAsShortLevels(const double* values, long long count, short* out, mevImageInfo& info)
{
  // With no finite value, low and high stay infinite and needed stays false, so the copy path is
  // taken.
  double low = HUGE_VAL, high = -HUGE_VAL;
  bool needed = false;
  for (long long i = 0; i < count; ++i) {
    const double v = values[i];
    if (!std::isfinite(v))
      continue;
    low = std::min(low, v);
    high = std::max(high, v);
    // A single fraction or out-of-range finite value sends every pixel through the map.
    needed = needed || v < -32768.0 || v > 32767.0 || v != std::trunc(v);
  }
  if (!needed) {
    for (long long i = 0; i < count; ++i)
      out[i] = ClampToShort(values[i]);
    return;
  }
  const mevIntensityMapping map = IntensityMappingForRange(low, high);
  for (long long i = 0; i < count; ++i)
    out[i] = MapIntoShort(values[i], map);
  // Only the mapped path touches `info`; the copy path leaves its slope and intercept as they
  // were.
  info.m_fSlope = static_cast<float>(map.scale);
  info.m_fIntercept = static_cast<float>(map.offset);
  info.m_bPixelsUnscaled = true;
}

short MapIntoShort(double value, const mevIntensityMapping& map)
{
  if (!std::isfinite(value))
    value = 0.0;
  return RoundToShort((value - map.offset) / map.scale);
}

void StoreWidePixelsAsShortLevels(const unsigned char* raw, long long count, int width, int code, bool swap,
                                  short* out, mevImageInfo& info)
{
  std::vector<double> values(static_cast<size_t>(count));
  for (long long i = 0; i < count; ++i) {
    const unsigned char* at = raw + i * width;
    // Any code other than 16, 31 or 32 is read as a float, which covers 64.
    values[static_cast<size_t>(i)] = code == 16   ? ReadField<std::uint16_t>(at, 0, swap)
                                     : code == 31 ? ReadField<std::uint32_t>(at, 0, swap)
                                     : code == 32 ? ReadField<std::int32_t>(at, 0, swap)
                                                  : static_cast<double>(ReadField<float>(at, 0, swap));
  }
  StoreAsShortLevels(values.data(), count, out, info);
  info.m_usDataType = 15;
  info.m_iByteOfType = 2;
}
