#ifndef RAZOZO_IMAGEIO_MEVINTENSITYMAPPING_H
#define RAZOZO_IMAGEIO_MEVINTENSITYMAPPING_H

// Values that short pixels cannot hold as they are (fractions of a float
// image, integers beyond the short range) are kept by a linear map into the
// short levels: value = offset + scale * stored. The map is stored as the
// image's slope and intercept, like the scaling of an integer file.

#include "image/mevImageInfo.h"

struct mevIntensityMapping
{
  double scale = 1.0;
  double offset = 0.0;
};

// The map of the finite values in [low, high] onto the short levels. Zero
// stays at stored 0 when that costs at most one bit of resolution.
mevIntensityMapping IntensityMappingForRange(double low, double high);

// The stored short of one value under the map (non-finite values read as
// the stored level of value 0, clamped).
short MapIntoShort(double value, const mevIntensityMapping& map);

// Short pixels for `count` values: as they are when every finite value is an
// integer within the short range, otherwise through the map of their range,
// which is then stored in `info` (slope, intercept, pixels unscaled).
void StoreAsShortLevels(const double* values, long long count, short* out, mevImageInfo& info);

// GIPL and Analyze pixels of a type short cannot hold as it is (type codes
// 16 uint16, 31 uint32, 32 int32, 64 float; `width` bytes each, byte-swapped
// when `swap`) into short levels as StoreAsShortLevels does; `info` then
// describes 16-bit pixels.
void StoreWidePixelsAsShortLevels(const unsigned char* raw, long long count, int width, int code, bool swap,
                                  short* out, mevImageInfo& info);

#endif
