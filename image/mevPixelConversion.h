#ifndef RAZOZO_IMAGE_MEVPIXELCONVERSION_H
#define RAZOZO_IMAGE_MEVPIXELCONVERSION_H

// Conversions of computed values into short pixels. Every input has a defined
// result: NaN becomes 0 and values beyond the short range are clamped, so a
// damaged file or an overflowing scale can never produce undefined behaviour.

#include <cmath>
#include <type_traits>

// Half away from zero, as everywhere in the library.
inline double RoundHalfAwayFromZero(double v)
{
  return v >= 0.0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
}

// Half away from zero in single precision, truncated to int: the rounding of
// grid coordinates to the nearest voxel (v + 0.5f is rounded as a float).
inline int RoundHalfAway(float v)
{
  return v >= 0.0f ? static_cast<int>(v + 0.5f) : static_cast<int>(v - 0.5f);
}

inline short ClampToShort(double v)
{
  if (std::isnan(v))
    return 0;
  if (v >= 32767.0)
    return 32767;
  if (v <= -32768.0)
    return -32768;
  return static_cast<short>(v);
}

inline short RoundToShort(double v) { return ClampToShort(RoundHalfAwayFromZero(v)); }

// Truncation toward zero.
inline short TruncateToShort(double v) { return ClampToShort(std::trunc(v)); }

// Type codes of integer pixel types (signed/unsigned char, short, int).
inline bool IsIntegerTypeCode(int code)
{
  return code == 7 || code == 8 || code == 15 || code == 16 || code == 31 || code == 32;
}

// The type codes a container reads and writes: short 15, 16; float 31, 32, 64.
template <class T>
bool ContainerTakes(int code)
{
  if constexpr (std::is_same<T, short>::value)
    return code == 15 || code == 16;
  else
    return code == 31 || code == 32 || code == 64;
}

#endif
