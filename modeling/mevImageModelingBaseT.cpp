/*
 * Implements the nearest-neighbour read path and gradients for the interpolation model. Each read
 * rounds continuous grid coordinates half away from zero before fetching a voxel. Mirrored reads
 * first reflect coordinates into the grid. Gradients and partial differentials are central
 * differences taken through the virtual GetPixelFloatValueWithCheck, so a subclass's interpolation
 * is used automatically. The gradient scans build on the per-point magnitude. Explicit
 * instantiation provides only the <short, float> and <float, float> forms that the header declares
 * extern.
 */
#include "modeling/mevImageModelingBaseT.h"

#include <cmath>
#include <cstdio>

#include "base/console.h"
#include "image/mevPixelConversion.h"
#include "transform/mevTransformAffine.h"

namespace {

// Reflects c back and forth off 0 and size-1 until it lies inside. Example: size 5 (last 4) maps
// -1.5 to 1.5, 5.5 to 2.5, and 9 to -1 then 1. A grid of one voxel or fewer always gives 0.
float MirrorCoordinate(float c, int size)
{
  if (size <= 1)
    return 0.0f;
  const float last = static_cast<float>(size - 1);
  // A loop is needed because one reflection can overshoot the opposite end.
  while (c < 0.0f || c > last) {
    if (c < 0.0f)
      c = -c;
    if (c > last)
      c = 2.0f * last - c;
  }
  return c;
}

}  // namespace

// Integer data are rounded to the nearest integer, half away from zero. (The
// older rule, the integer part of v + 0.5, moved every negative value up by
// one: a CT image resampled through the identity came back 1 HU too high.)
template <class TPixel, class TFloat>
mevImageModelingBaseT<TPixel, TFloat>* mevImageModelingBaseT<TPixel, TFloat>::CloneTo(mevImageModelingBaseT*& dst) const
{
  // Only a null dst gets a new base model. An existing dst keeps its own type and just takes this
  // image.
  if (!dst)
    dst = new mevImageModelingBaseT;
  dst->SetImage(m_pImage);
  return dst;
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBaseT<TPixel, TFloat>::GetPixelFloatValue(float x, float y, float z, float t) const
{
  // Rounding picks the nearest voxel, with 1.5 reading voxel 2 and -0.5 reading -1. Out-of-grid
  // indices go through the clamped read.
  return static_cast<TFloat>(
      m_pImage->GetPixelClamped(RoundHalfAway(x), RoundHalfAway(y), RoundHalfAway(z), RoundHalfAway(t)));
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBaseT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y, float z, float t) const
{
  // No bounds handling is done here: the caller must keep the rounded coordinates inside the grid.
  return static_cast<TFloat>(
      m_pImage->GetPixelByGreyscale(RoundHalfAway(x), RoundHalfAway(y), RoundHalfAway(z), RoundHalfAway(t)));
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBaseT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y, float z) const
{
  return static_cast<TFloat>(m_pImage->GetPixelByGreyscale(RoundHalfAway(x), RoundHalfAway(y), RoundHalfAway(z)));
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBaseT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y) const
{
  return static_cast<TFloat>(m_pImage->GetPixelByGreyscale(RoundHalfAway(x), RoundHalfAway(y)));
}

template <class TPixel, class TFloat>
TFloat mevImageModelingBaseT<TPixel, TFloat>::GetPixelFloatValueMirrored(float x, float y, float z, float t) const
{
  const int* size = m_pImage->m_ImageInfo.m_iSize;
  // Reflection keeps every coordinate within [0, size-1], so the unchecked read is given in-range
  // positions.
  return GetPixelFloatValueUnchecked(MirrorCoordinate(x, size[0]), MirrorCoordinate(y, size[1]),
                                     MirrorCoordinate(z, size[2]), MirrorCoordinate(t, size[3]));
}

template <class TPixel, class TFloat>
void mevImageModelingBaseT<TPixel, TFloat>::GetGradientAtWorld(float g[4], float x, float y, float z, float t) const
{
  if (!m_pImage) {
    PrintError("have not set image before getting gradient\n");
    return;
  }
  // The point is in world millimetres. Each axis is stepped half a spacing either way, so the
  // difference spans exactly one voxel width s.
  float world[4] = {x, y, z, t};
  const int dimension = m_pImage->GetDimension();
  // Axes at or beyond the image's dimension are left unwritten, so callers must initialise g. On a
  // bad spacing the function returns with only the earlier axes filled.
  for (int i = 0; i < dimension && i < 4; ++i) {
    const float s = m_pImage->m_ImageInfo.m_fSpacing[i];
    if (s <= 0.0f) {
      std::fprintf(stderr, "error: get gradient of dimension %d which has %g mm spacing\n", i, s);
      return;
    }
    const float saved = world[i];
    float plus[4] = {world[0], world[1], world[2], world[3]};
    float minus[4] = {world[0], world[1], world[2], world[3]};
    plus[i] = saved + 0.5f * s;
    minus[i] = saved - 0.5f * s;
    // The offsets are converted back to grid coordinates, because reads take grid positions.
    m_pImage->WorldToImage(plus);
    m_pImage->WorldToImage(minus);
    const float vPlus = GetPixelFloatValueWithCheck(plus[0], plus[1], plus[2], plus[3]);
    const float vMinus = GetPixelFloatValueWithCheck(minus[0], minus[1], minus[2], minus[3]);
    g[i] = (vPlus - vMinus) / s;
  }
}

template <class TPixel, class TFloat>
void mevImageModelingBaseT<TPixel, TFloat>::GetGradientAtGrid(float g[4], float x, float y, float z, float t) const
{
  if (!m_pImage)
    return;
  float world[4] = {x, y, z, t};
  // Converts the grid point to world coordinates, because the gradient steps in world millimetres.
  m_pImage->ImageToWorld(world);
  GetGradientAtWorld(g, world[0], world[1], world[2], world[3]);
}

template <class TPixel, class TFloat>
float mevImageModelingBaseT<TPixel, TFloat>::GetGradientMagnitudeAtGrid(float x, float y, float z, float t) const
{
  float g[4] = {0, 0, 0, 0};
  GetGradientAtGrid(g, x, y, z, t);
  float sum = 0.0f;
  // Only the image's dimension axes are summed, so the unwritten, zero-initialised components
  // never contribute.
  for (int i = 0; m_pImage && i < m_pImage->GetDimension() && i < 4; ++i)
    sum += g[i] * g[i];
  return std::sqrt(sum);
}

template <class TPixel, class TFloat>
float mevImageModelingBaseT<TPixel, TFloat>::GetMaxGradientMagnitude() const
{
  if (!m_pImage)
    return 0.0f;
  const int* s = m_pImage->m_ImageInfo.m_iSize;
  float largest = 0.0f;
  // Each voxel costs two reads per dimension. Starting at 0 means an empty grid also gives 0.
  for (int t = 0; t < s[3]; ++t)
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x)
          largest = std::fmax(largest, GetGradientMagnitudeAtGrid(x, y, z, t));
  return largest;
}

template <class TPixel, class TFloat>
float mevImageModelingBaseT<TPixel, TFloat>::GetMinGradientMagnitude() const
{
  if (!m_pImage)
    return 0.0f;
  const int* s = m_pImage->m_ImageInfo.m_iSize;
  // Seeded from voxel (0,0,0,0), which stands as the answer when any size is 0 and the loops never
  // run.
  float smallest = GetGradientMagnitudeAtGrid(0, 0, 0, 0);
  for (int t = 0; t < s[3]; ++t)
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x)
          smallest = std::fmin(smallest, GetGradientMagnitudeAtGrid(x, y, z, t));
  return smallest;
}

template <class TPixel, class TFloat>
float mevImageModelingBaseT<TPixel, TFloat>::GetPartialDifferential(int axis, float x, float y, float z, float t) const
{
  if (!m_pImage) {
    PrintError("have not set image before getting partial differential\n");
    return 0.0f;
  }
  // An axis outside [0, 4) gets spacing 0 and so takes the error path below, before it could index
  // plus or minus.
  const float s = (axis >= 0 && axis < 4) ? m_pImage->m_ImageInfo.m_fSpacing[axis] : 0.0f;
  if (s <= 0.0f) {
    std::fprintf(stderr, "error: get differential of dimension %d which has %g mm spacing\n", axis, s);
    return 0.0f;
  }
  // Unlike GetGradientAtWorld, the half steps here are in grid units at a grid point, and the
  // difference is divided by the axis spacing in millimetres.
  float plus[4] = {x, y, z, t}, minus[4] = {x, y, z, t};
  plus[axis] += 0.5f;
  minus[axis] -= 0.5f;
  return (GetPixelFloatValueWithCheck(plus[0], plus[1], plus[2], plus[3])
          - GetPixelFloatValueWithCheck(minus[0], minus[1], minus[2], minus[3]))
       / s;
}

// These are the only two instantiations: the header's extern declarations make every other pixel
// type fail to link.
template class mevImageModelingBaseT<short, float>;
template class mevImageModelingBaseT<float, float>;
