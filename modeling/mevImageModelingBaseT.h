#ifndef RAZOZO_MODELING_MEVIMAGEMODELINGBASET_H
#define RAZOZO_MODELING_MEVIMAGEMODELINGBASET_H

// An interpolation model reads one image at continuous grid coordinates (0 at
// the first voxel). This class is both the interface and the
// nearest-neighbour model; it also carries gradients and the resampling of
// its image through a transformation. The image is shared, not owned.
// Instantiated for <short, float> and <float, float>.

#include "image/mevImageDataT.h"

class mevTransformBase;

template <class TPixel, class TFloat>
class mevImageModelingBaseT
{
public:
  using ImageType = mevImageDataT<TPixel>;

  const ImageType* m_pImage = nullptr;  // not owned

  virtual ~mevImageModelingBaseT() = default;
  virtual void SetImage(const ImageType* image) { m_pImage = image; }
  virtual const ImageType* GetImage() const { return m_pImage; }
  virtual mevImageModelingBaseT* CloneTo(mevImageModelingBaseT*& dst) const;
  virtual TFloat GetPixelFloatValue(float x, float y, float z, float t) const;
  virtual TFloat GetPixelFloatValueUnchecked(float x, float y, float z, float t) const;
  virtual TFloat GetPixelFloatValueUnchecked(float x, float y, float z) const;
  virtual TFloat GetPixelFloatValueUnchecked(float x, float y) const;
  virtual void GetGradientAtWorld(float g[4], float x, float y, float z, float t) const;
  virtual void GetGradientAtGrid(float g[4], float x, float y, float z, float t) const;
  virtual TFloat GetPixelFloatValueWithCheck(float x, float y, float z, float t) const
  {
    return GetPixelFloatValue(x, y, z, t);
  }
  virtual float GetGradientMagnitudeAtGrid(float x, float y, float z, float t) const;
  virtual float GetMaxGradientMagnitude() const;
  virtual float GetMinGradientMagnitude() const;
  virtual float GetPartialDifferential(int axis, float x, float y, float z, float t) const;
  virtual bool ResampleToImageInfo(const mevImageInfo* info);
  virtual bool ResampleToSpacing(const float spacing[4]);
  virtual bool ResampleToSizeSpacing(const int size[4], const float spacing[4]);
  virtual bool ResampleToImageInfoClamped(const mevImageInfo* info);
  virtual bool TransformImageInverse(ImageType* out, const mevTransformBase* t) const;
  virtual bool TransformImageInverseClamped(ImageType* out, const mevTransformBase* t) const;
  virtual bool TransformImage(ImageType* out, const mevTransformBase* t) const;
  virtual bool TransformImageMirrored(ImageType* out, const mevTransformBase* t) const;
  virtual bool TransformImageClamped(ImageType* out, const mevTransformBase* t) const;
  virtual bool TransformImageByList(ImageType* out, mevTransformBase* const* list, int count, bool useBackground,
                                    TPixel background) const;

  // Reflects each coordinate into the grid, then reads it unchecked.
  TFloat GetPixelFloatValueMirrored(float x, float y, float z, float t) const;

protected:
  // The resampling operations share one voxel loop; `Mode` says how a mapped
  // point is read.
  enum class ReadMode { Tolerant, Clamped, Mirrored };
  bool ResampleInto(ImageType* out, const mevTransformBase* t, bool inverse, ReadMode mode) const;
  bool ResampleInPlace(const mevImageInfo* info, bool clamped);
  // Hook for models whose value read has an inline form: resamples through
  // an affine (or identity) mapping without per-voxel virtual calls. Returns
  // false when the model has none, so the generic loop runs.
  virtual bool ResampleFast(ImageType*, const float*, bool, float) const { return false; }
};

// Converts an interpolated value into an output pixel: integer input data
// are rounded half away from zero (in double precision); otherwise the
// integer part of v for short outputs and v itself for float outputs.
short ResampledPixelValue(double v, bool integerInput, short*);
float ResampledPixelValue(double v, bool integerInput, float*);

extern template class mevImageModelingBaseT<short, float>;
extern template class mevImageModelingBaseT<float, float>;

#endif
