/*
 * Linear interpolation model. Each read builds a mevLinearSampler over the model's image and
 * forwards to it: the checked read goes to ValueClamped, and the unchecked reads go to Value4D,
 * Value3D or Value2D by argument count, with the result converted to TFloat. CloneTo shares the
 * image pointer. ResampleFast hands the tolerant resampling loop to ResampleLinear.
 */
#include "modeling/mevImageModelingLinearT.h"

#include "image/mevPixelConversion.h"
#include "modeling/mevLinearResample.h"
#include "modeling/mevLinearSampler.h"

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
  // The sampler is constructed anew on every read.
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

// The tolerant resampling loop with the interpolation inlined (same steps,
// same float operations, no virtual call per voxel), in its AVX2 build
// where the processor and the image allow.
template <class TPixel, class TFloat>
bool mevImageModelingLinearT<TPixel, TFloat>::ResampleFast(const mevImageInfo& grid, const mevVoxelBox& box,
                                                           TPixel* values, const float* matrix, bool integerInput,
                                                           float background) const
{
  // Automatic lets ResampleLinear pick the AVX2 or the portable loop. It returns true on either
  // path, so the base class skips its generic per-voxel loop.
  return ResampleLinear(*this->m_pImage, grid, box, values, matrix, integerInput, background,
                        mevResamplePath::Automatic);
}

template class mevImageModelingLinearT<short, float>;
template class mevImageModelingLinearT<float, float>;
