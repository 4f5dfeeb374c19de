#include "modeling/mevImageModelingLinearT.h"

#include "image/mevPixelConversion.h"
#include "modeling/mevLinearSampler.h"
#include "modeling/mevResampleLoop.h"

template <class TPixel, class TFloat>
typename mevImageModelingLinearT<TPixel, TFloat>::Base* mevImageModelingLinearT<TPixel, TFloat>::CloneTo(Base*& dst) const
{
  if (!dst)
    dst = new mevImageModelingLinearT;
  dst->SetImage(this->m_pImage);
  return dst;
}

template <class TPixel, class TFloat>
TFloat mevImageModelingLinearT<TPixel, TFloat>::GetPixelFloatValue(float x, float y, float z, float t) const
{
  return static_cast<TFloat>(mevLinearSampler<TPixel>(*this->m_pImage).ValueClamped(x, y, z, t));
}

template <class TPixel, class TFloat>
TFloat mevImageModelingLinearT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y, float z, float t) const
{
  return static_cast<TFloat>(mevLinearSampler<TPixel>(*this->m_pImage).Value4D(x, y, z, t));
}

template <class TPixel, class TFloat>
TFloat mevImageModelingLinearT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y, float z) const
{
  return static_cast<TFloat>(mevLinearSampler<TPixel>(*this->m_pImage).Value3D(x, y, z));
}

template <class TPixel, class TFloat>
TFloat mevImageModelingLinearT<TPixel, TFloat>::GetPixelFloatValueUnchecked(float x, float y) const
{
  return static_cast<TFloat>(mevLinearSampler<TPixel>(*this->m_pImage).Value2D(x, y));
}

// The tolerant resampling loop with the interpolation inlined: same steps,
// same float operations, no virtual call per voxel.
template <class TPixel, class TFloat>
bool mevImageModelingLinearT<TPixel, TFloat>::ResampleFast(const mevImageInfo& grid, const mevVoxelBox& box,
                                                           TPixel* values, const float* matrix, bool integerInput,
                                                           float background) const
{
  const ImageType& image = *this->m_pImage;
  const mevLinearSampler<TPixel> sampler(image);
  ForEachOutputVoxelIn(
      grid, box, values, integerInput, [matrix](const float* w, float* mapped) { MapByMatrix(matrix, w, mapped); },
      [&](float* p) -> double {
        image.m_ImageInfo.WorldToImage(p);
        return image.IsInsideTolerant(p) ? static_cast<TFloat>(sampler.Value4D(p[0], p[1], p[2], p[3])) : background;
      });
  return true;
}

template class mevImageModelingLinearT<short, float>;
template class mevImageModelingLinearT<float, float>;
