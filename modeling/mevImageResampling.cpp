// Resampling operations of the interpolation models: an output grid filled
// through a transformation, and in-place resampling of the model's image.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "base/mevProcessor.h"
#include "image/mevPixelConversion.h"
#include "modeling/mevImageModelingBaseT.h"
#include "modeling/mevResampleLoop.h"
#include "transform/mevTransformAffine.h"

namespace {

// The matrix of a plain affine transformation whose mapping is exactly its
// matrix (the time axis untouched); null otherwise.
const mevTransformAffine* PlainAffine(const mevTransformBase* t)
{
  const mevTransformAffine* affine = AsPlainAffine(t);
  // A 4-D affine is refused as well, which leaves it to the per-voxel mapping.
  return affine && affine->m_iDimension != 4 ? affine : nullptr;
}

template <class TPixel>
float BackgroundOf(const mevImageDataT<TPixel>& image)
{
  // The background is the smaller of 0 and the image minimum. Values down to -1024 give -1024;
  // all-positive values give 0.
  return static_cast<float>(std::min(static_cast<TPixel>(0), image.GetPixelMin()));
}

}  // namespace

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::ResampleInto(ImageType* out, const mevTransformBase* t, bool inverse,
                                                         ReadMode mode) const
{
  // An absent or empty output is refused; otherwise the whole output grid is resampled as one box.
  if (!out || out->IsEmpty())
    return false;
  ResampleRegion(out->m_ImageInfo, WholeGrid(out->m_ImageInfo), out->GetImageData(), t, inverse, mode,
                 OutsideValue());
  return true;
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformImageThreaded(ImageType* out, const mevTransformBase* t,
                                                                   int threads) const
{
  if (!out || out->IsEmpty())
    return false;
  // A thread count of zero or less means one thread per processor core.
  if (threads <= 0)
    threads = ProcessorCores();
  const mevImageInfo& grid = out->m_ImageInfo;
  // Shares of whole slices (z and t together), consecutive in memory.
  const long long slices = static_cast<long long>(grid.m_iSize[2]) * grid.m_iSize[3];
  // There are never more shares than slices, so 3 threads on a 2-slice grid make 2 shares.
  const long long shares = std::max(1LL, std::min<long long>(threads, slices));
  if (shares == 1)
    return TransformImage(out, t);
  const float outside = OutsideValue();
  const long long sliceSize = static_cast<long long>(grid.m_iSize[0]) * grid.m_iSize[1];
  auto share = [&](long long k) {
    // Share k covers slices [slices*k/shares, slices*(k+1)/shares). With 10 slices and 3 shares
    // that is 0-3, 3-6 and 6-10.
    const long long first = slices * k / shares, last = slices * (k + 1) / shares;
    for (long long s = first; s < last;) {
      // A run of slices within one time point is one box.
      const int time = static_cast<int>(s / grid.m_iSize[2]), z = static_cast<int>(s % grid.m_iSize[2]);
      // A run ends at the end of a time point or of the share. With 4 z per time point, s = 6 and
      // last = 10 give z 2..4 at time 1, then s = 8 gives z 0..2 at time 2.
      const int zEnd = static_cast<int>(std::min<long long>(grid.m_iSize[2], z + (last - s)));
      const mevVoxelBox box = {{0, 0, z, time}, {grid.m_iSize[0], grid.m_iSize[1], zEnd, time + 1}};
      // Each run writes only its own slices, starting s slice sizes into the output, so the shares
      // never write the same pixels.
      ResampleRegion(grid, box, out->GetImageData() + s * sliceSize, t, false, ReadMode::Tolerant, outside);
      s += zEnd - z;
    }
  };
  std::vector<std::thread> helpers;
  // Shares 1 onward run on helper threads and share 0 runs on the caller; all are joined before
  // returning.
  for (long long k = 1; k < shares; ++k)
    helpers.emplace_back(share, k);
  share(0);
  for (std::thread& helper : helpers)
    helper.join();
  return true;
}

template <class TPixel, class TFloat>
float mevImageModelingBaseT<TPixel, TFloat>::OutsideValue() const
{
  // Without an image the outside value is 0.
  return m_pImage && !m_pImage->IsEmpty() ? BackgroundOf(*m_pImage) : 0.0f;
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformRegion(const mevImageInfo& grid, const mevVoxelBox& box,
                                                            TPixel* values, const mevTransformBase* t,
                                                            float outside) const
{
  if (!values)
    return false;
  ResampleRegion(grid, box, values, t, false, ReadMode::Tolerant, outside);
  return true;
}

template <class TPixel, class TFloat>
void mevImageModelingBaseT<TPixel, TFloat>::ResampleRegion(const mevImageInfo& grid, const mevVoxelBox& box,
                                                           TPixel* values, const mevTransformBase* t, bool inverse,
                                                           ReadMode mode, float background) const
{
  // Without a source image the box is zero-filled and nothing is mapped.
  if (!m_pImage || m_pImage->IsEmpty()) {
    std::fill(values, values + box.Count(), TPixel(0));
    return;
  }
  // Whether the source stores integers decides how the pixel conversion rounds each result.
  const bool integerInput = IsIntegerTypeCode(m_pImage->GetDataType());
  // Only the tolerant mode, with no transformation or a plain affine, tries ResampleFast. If it
  // returns false, the generic loop below runs.
  if (mode == ReadMode::Tolerant && (!t || PlainAffine(t))) {
    const mevTransformAffine* affine = PlainAffine(t);
    // inverse selects the affine's inverse matrix; a null matrix stands for the identity.
    const float* matrix = !affine ? nullptr : (inverse ? affine->GetInverseMatrixPointer() : affine->GetMatrixPointer());
    if (ResampleFast(grid, box, values, matrix, integerInput, background))
      return;
  }
  auto map = [t, inverse](const float* w, float* mapped) {
    if (!t)
      return;
    if (inverse)
      t->TransformWorldToWorldInverse(w, mapped);
    else
      t->TransformWorldToWorld(w, mapped);
  };
  const ImageType& image = *m_pImage;
  switch (mode) {
    case ReadMode::Tolerant:
      // Tolerant mode: a point outside the grid by more than the tolerance gets the background;
      // otherwise it is kept on the grid and read without checks.
      ForEachOutputVoxelIn(grid, box, values, integerInput, map, [&](float* p) -> double {
        image.m_ImageInfo.WorldToImage(p);
        if (!image.IsInsideTolerant(p))
          return background;
        image.KeepOnGrid(p);
        return GetPixelFloatValueUnchecked(p[0], p[1], p[2], p[3]);
      });
      break;
    case ReadMode::Clamped:
      // Clamped mode hands every point to the checked read, with no background.
      ForEachOutputVoxelIn(grid, box, values, integerInput, map, [&](float* p) -> double {
        image.m_ImageInfo.WorldToImage(p);
        return GetPixelFloatValueWithCheck(p[0], p[1], p[2], p[3]);
      });
      break;
    case ReadMode::Mirrored:
      ForEachOutputVoxelIn(grid, box, values, integerInput, map, [&](float* p) -> double {
        image.m_ImageInfo.WorldToImage(p);
        return GetPixelFloatValueMirrored(p[0], p[1], p[2], p[3]);
      });
      break;
  }
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformImage(ImageType* out, const mevTransformBase* t) const
{
  // Forward mapping with tolerant reads; points outside the source get the outside value.
  return ResampleInto(out, t, false, ReadMode::Tolerant);
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformImageInverse(ImageType* out, const mevTransformBase* t) const
{
  // Same as TransformImage, but each output point is mapped through the inverse transformation.
  return ResampleInto(out, t, true, ReadMode::Tolerant);
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformImageClamped(ImageType* out, const mevTransformBase* t) const
{
  return ResampleInto(out, t, false, ReadMode::Clamped);
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformImageInverseClamped(ImageType* out, const mevTransformBase* t) const
{
  return ResampleInto(out, t, true, ReadMode::Clamped);
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformImageMirrored(ImageType* out, const mevTransformBase* t) const
{
  return ResampleInto(out, t, false, ReadMode::Mirrored);
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::TransformImageByList(ImageType* out, mevTransformBase* const* list,
                                                                 int count, bool useBackground, TPixel background) const
{
  if (!out || out->IsEmpty())
    return false;
  // A model without an image fills the output with 0 and still reports success.
  if (!m_pImage || m_pImage->IsEmpty()) {
    std::fill(out->GetImageData(), out->GetImageData() + out->GetNumberOfPixels(), TPixel(0));
    return true;
  }
  const ImageType& image = *m_pImage;
  const bool integerOutput = IsIntegerTypeCode(out->GetDataType());
  const int dimension = out->GetDimension();
  TPixel* data = out->GetImageData();
  ForEachWorldPoint(out->m_ImageInfo, [&](long long index, const float w[4]) {
    float g[4] = {w[0], w[1], w[2], w[3]};
    // Each output world point is carried through every transformation of the list.
    TransformPointByFieldList(list, count, dimension, w, g);
    image.m_ImageInfo.WorldToImage(g);
    TPixel value;
    if (image.IsInsideTolerant(g)) {
      const double v = GetPixelFloatValueWithCheck(g[0], g[1], g[2], g[3]);
      // Inside values are rounded half away from zero for integer outputs and truncated otherwise,
      // then passed to the conversion.
      value = ResampledPixelValue(integerOutput ? RoundHalfAwayFromZero(v) : std::trunc(v), false, &value);
    } else if (useBackground) {
      value = background;
    } else {
      // Outside, when no background is requested, the nearest voxel clamped to the grid is used.
      value = image.GetPixelClamped(RoundHalfAway(g[0]), RoundHalfAway(g[1]), RoundHalfAway(g[2]), RoundHalfAway(g[3]));
    }
    data[index] = value;
  });
  return true;
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::ResampleInPlace(const mevImageInfo* info, bool clamped)
{
  if (!info || !m_pImage)
    return false;
  // If dimension, size, spacing and orientation already match, there is nothing to do.
  if (m_pImage->m_ImageInfo.SameDimSizeSpacing(info) && m_pImage->m_ImageInfo.SameOrientation(info))
    return true;
  ImageType resampled;
  // The result goes into a temporary first, because the reads come from the image that is about to
  // be reallocated.
  if (!resampled.NewImage(info->m_iDimension, info->m_iSize, info->m_fSpacing, info))
    return false;
  if (clamped)
    TransformImageClamped(&resampled, nullptr);
  else
    TransformImage(&resampled, nullptr);
  // The in-place operations are the one place a model writes its image; the
  // caller hands over an image it owns for this purpose.
  ImageType* image = const_cast<ImageType*>(m_pImage);
  // The image is reallocated to the new geometry and the resampled pixels are copied into it.
  if (!image->NewImage(info->m_iDimension, info->m_iSize, info->m_fSpacing, info))
    return false;
  std::copy(resampled.GetImageData(), resampled.GetImageData() + resampled.GetNumberOfPixels(), image->GetImageData());
  return true;
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::ResampleToImageInfo(const mevImageInfo* info)
{
  return ResampleInPlace(info, false);
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::ResampleToImageInfoClamped(const mevImageInfo* info)
{
  return ResampleInPlace(info, true);
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::ResampleToSizeSpacing(const int size[4], const float spacing[4])
{
  if (!m_pImage || m_pImage->GetNumberOfPixels() < 2)
    return false;
  const mevImageInfo& old = m_pImage->m_ImageInfo;
  bool same = true;
  // Only the first m_iDimension axes, at most 4, are compared.
  for (int i = 0; i < old.m_iDimension && i < 4; ++i)
    same = same && old.m_iSize[i] == size[i] && old.m_fSpacing[i] == spacing[i];
  if (same)
    return true;
  mevImageInfo info;
  m_pImage->GetImageInfo(&info);
  info.SetSizeAndSpacing(size, spacing);
  ImageType resampled;
  if (!resampled.NewImage(&info))
    return false;
  resampled.SetImageInfo(&info);  // keeps data type, file name and scaling
  const bool integerInput = IsIntegerTypeCode(m_pImage->GetDataType());
  // Identity mapping: each output point is converted to the old grid and read with the checked
  // read. `old` still describes the unchanged image at this point.
  ForEachOutputVoxel(&resampled, integerInput, [](const float*, float*) {}, [&](float* p) -> double {
    old.WorldToImage(p);
    return GetPixelFloatValueWithCheck(p[0], p[1], p[2], p[3]);
  });
  ImageType* image = const_cast<ImageType*>(m_pImage);
  // The resampled image, geometry included, is cloned over the model's image.
  resampled.CloneTo(image);
  return true;
}

template <class TPixel, class TFloat>
bool mevImageModelingBaseT<TPixel, TFloat>::ResampleToSpacing(const float spacing[4])
{
  if (!m_pImage || m_pImage->GetNumberOfPixels() < 2)
    return false;
  int size[4] = {1, 1, 1, 1};
  // SizeForSpacing fills in the size for the new spacing, starting from 1 on every axis.
  m_pImage->SizeForSpacing(spacing, size);
  return ResampleToSizeSpacing(size, spacing);
}

template class mevImageModelingBaseT<short, float>;
template class mevImageModelingBaseT<float, float>;
