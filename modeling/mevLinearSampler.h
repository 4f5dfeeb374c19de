#ifndef RAZOZO_MODELING_MEVLINEARSAMPLER_H
#define RAZOZO_MODELING_MEVLINEARSAMPLER_H

// Multi-linear interpolation on a pixel buffer, inline and without virtual
// calls: the form the per-voxel and per-sample loops use. The linear model's
// virtual operations are built on it, so both give identical values.
// Coordinates below 0 are raised to 0; the caller keeps points below size-1
// (up to the tolerant inside test). On each axis c0 = (int)c, c1 = c0 + 1
// unless that leaves the grid, f = c - c0, and v = v(c1) f + v(c0) (1 - f),
// blended along x, then y, z and t.

#include "image/mevImageDataT.h"
#include "image/mevInline.h"

template <class TPixel>
struct mevLinearSampler
{
  const TPixel* data = nullptr;
  int size[4] = {1, 1, 1, 1};
  int slice = 1;
  int volume = 1;
  int dimension = 0;

  explicit mevLinearSampler(const mevImageDataT<TPixel>& image)
      : data(image.m_pImageData), slice(image.m_iSliceSize), volume(image.m_iVolumeSize),
        dimension(image.m_ImageInfo.m_iDimension)
  {
    for (int i = 0; i < 4; ++i)
      size[i] = image.m_ImageInfo.m_iSize[i];
  }

  static RAZOZO_ALWAYS_INLINE void Axis(float c, int n, int& c0, int& c1, float& f)
  {
    if (c < 0.0f)
      c = 0.0f;
    c0 = static_cast<int>(c);
    c1 = (c0 + 1 < n) ? c0 + 1 : c0;
    f = c - static_cast<float>(c0);
  }

  static RAZOZO_ALWAYS_INLINE float Blend(float low, float high, float f) { return high * f + low * (1.0f - f); }

  RAZOZO_ALWAYS_INLINE float Value2D(float x, float y) const
  {
    int x0, x1, y0, y1;
    float fx, fy;
    Axis(x, size[0], x0, x1, fx);
    Axis(y, size[1], y0, y1, fy);
    const TPixel* r0 = data + y0 * size[0];
    const TPixel* r1 = data + y1 * size[0];
    const float a0 = Blend(static_cast<float>(r0[x0]), static_cast<float>(r0[x1]), fx);
    const float a1 = Blend(static_cast<float>(r1[x0]), static_cast<float>(r1[x1]), fx);
    return Blend(a0, a1, fy);
  }

  RAZOZO_ALWAYS_INLINE float Value3DAt(const TPixel* base, float x, float y, float z) const
  {
    int x0, x1, y0, y1, z0, z1;
    float fx, fy, fz;
    Axis(x, size[0], x0, x1, fx);
    Axis(y, size[1], y0, y1, fy);
    Axis(z, size[2], z0, z1, fz);
    const TPixel* p00 = base + y0 * size[0] + z0 * slice;
    const TPixel* p10 = base + y1 * size[0] + z0 * slice;
    const TPixel* p01 = base + y0 * size[0] + z1 * slice;
    const TPixel* p11 = base + y1 * size[0] + z1 * slice;
    const float a00 = Blend(static_cast<float>(p00[x0]), static_cast<float>(p00[x1]), fx);
    const float a10 = Blend(static_cast<float>(p10[x0]), static_cast<float>(p10[x1]), fx);
    const float a01 = Blend(static_cast<float>(p01[x0]), static_cast<float>(p01[x1]), fx);
    const float a11 = Blend(static_cast<float>(p11[x0]), static_cast<float>(p11[x1]), fx);
    const float b0 = Blend(a00, a10, fy);
    const float b1 = Blend(a01, a11, fy);
    return Blend(b0, b1, fz);
  }

  RAZOZO_ALWAYS_INLINE float Value3D(float x, float y, float z) const
  {
    return dimension == 2 ? Value2D(x, y) : Value3DAt(data, x, y, z);
  }

  RAZOZO_ALWAYS_INLINE float Value4D(float x, float y, float z, float t) const
  {
    if (dimension == 3)
      return Value3DAt(data, x, y, z);
    if (dimension == 2)
      return Value2D(x, y);
    int t0, t1;
    float ft;
    Axis(t, size[3], t0, t1, ft);
    return Blend(Value3DAt(data + t0 * volume, x, y, z), Value3DAt(data + t1 * volume, x, y, z), ft);
  }

  // Clamped read: every coordinate into [0, size - 1] first; NaN reads as 0,
  // so no coordinate that is not a number becomes an index.
  RAZOZO_ALWAYS_INLINE float ValueClamped(float x, float y, float z, float t) const
  {
    float c[4] = {x, y, z, t};
    for (int i = 0; i < 4; ++i) {
      const float high = static_cast<float>(size[i] - 1);
      c[i] = c[i] >= 0.0f ? (c[i] > high ? high : c[i]) : 0.0f;
    }
    if (dimension == 2)
      return Value2D(c[0], c[1]);
    if (dimension == 3)
      return Value3DAt(data, c[0], c[1], c[2]);
    return Value4D(c[0], c[1], c[2], c[3]);
  }
};

#endif
