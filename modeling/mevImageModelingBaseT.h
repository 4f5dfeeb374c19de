#ifndef RAZOZO_MODELING_MEVIMAGEMODELINGBASET_H
#define RAZOZO_MODELING_MEVIMAGEMODELINGBASET_H

// An interpolation model reads one image at continuous grid coordinates (0 at
// the first voxel). This class is both the interface and the
// nearest-neighbour model; it also carries gradients and the resampling of
// its image through a transformation. The image is shared, not owned.
// Instantiated for <short, float> and <float, float>.

#include "image/mevImageDataT.h"
#include "image/mevPixelConversion.h"

class mevTransformBase;

// A box of voxels of a grid: [from, to) along each of the four axes.
struct mevVoxelBox
{
  int from[4];
  int to[4];
  long long Count() const
  {
    long long n = 1;
    for (int i = 0; i < 4; ++i)
      n *= to[i] > from[i] ? to[i] - from[i] : 0;
    return n;
  }
};

inline mevVoxelBox WholeGrid(const mevImageInfo& info)
{
  return {{0, 0, 0, 0}, {info.m_iSize[0], info.m_iSize[1], info.m_iSize[2], info.m_iSize[3]}};
}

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

  // The value TransformImage gives points outside the image: the smaller
  // of 0 and the image's smallest pixel (a scan of the image).
  float OutsideValue() const;
  // TransformImage for the voxels of one box of `grid` only, into `values`
  // (one per voxel of the box, x fastest): each value is the one
  // TransformImage gives that voxel, `outside` being OutsideValue(). For
  // slices of a picture, and for splitting an output between threads.
  bool TransformRegion(const mevImageInfo& grid, const mevVoxelBox& box, TPixel* values, const mevTransformBase* t,
                       float outside) const;

  // TransformImage on `threads` threads (0: one per core), each filling a
  // run of whole slices: every voxel gets the value TransformImage gives
  // it, whatever the thread count.
  bool TransformImageThreaded(ImageType* out, const mevTransformBase* t, int threads) const;

  // Reflects each coordinate into the grid, then reads it unchecked.
  TFloat GetPixelFloatValueMirrored(float x, float y, float z, float t) const;

protected:
  // The resampling operations share one voxel loop; `Mode` says how a mapped
  // point is read.
  enum class ReadMode { Tolerant, Clamped, Mirrored };
  bool ResampleInto(ImageType* out, const mevTransformBase* t, bool inverse, ReadMode mode) const;
  void ResampleRegion(const mevImageInfo& grid, const mevVoxelBox& box, TPixel* values, const mevTransformBase* t,
                      bool inverse, ReadMode mode, float background) const;
  bool ResampleInPlace(const mevImageInfo* info, bool clamped);
  // Hook for models whose value read has an inline form: resamples through
  // an affine (or identity) mapping without per-voxel virtual calls. Returns
  // false when the model has none, so the generic loop runs.
  virtual bool ResampleFast(const mevImageInfo&, const mevVoxelBox&, TPixel*, const float*, bool, float) const
  {
    return false;
  }
};

// Converts an interpolated value into an output pixel: integer input data
// are rounded half away from zero (in double precision); otherwise the
// integer part of v for short outputs and v itself for float outputs.
inline short ResampledPixelValue(double v, bool integerInput, short*)
{
  return integerInput ? RoundToShort(v) : TruncateToShort(v);
}
inline float ResampledPixelValue(double v, bool integerInput, float*)
{
  return integerInput ? static_cast<float>(RoundHalfAwayFromZero(v)) : static_cast<float>(v);
}

extern template class mevImageModelingBaseT<short, float>;
extern template class mevImageModelingBaseT<float, float>;

#endif
