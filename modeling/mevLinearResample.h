#ifndef RAZOZO_MODELING_MEVLINEARRESAMPLE_H
#define RAZOZO_MODELING_MEVLINEARRESAMPLE_H

// The linear model's tolerant resampling through an affine (or identity)
// mapping: the loop behind the resampled output and the picture's slices.
// A portable build (any image) and an AVX2 build for 3-D short images,
// eight output voxels along x at a time, with the same float operations in
// the same order per voxel, so the two give identical pixels.

#include "image/mevImageDataT.h"
#include "image/mevInline.h"
#include "modeling/mevImageModelingBaseT.h"
#include "modeling/mevLinearSampler.h"
#include "modeling/mevResampleLoop.h"
#include "modeling/mevResamplePath.h"

// Fills `values` (one per voxel of `box` of `grid`, x fastest) with the
// linear read of `image` at each voxel's world point mapped by `matrix`
// (row-major 4x4; identity when null) and converted to its grid, where the
// tolerant inside test passes, else `background`; each converted by
// ResampledPixelValue. Returns false, writing nothing, when AVX2 is forced
// on a case or a processor the AVX2 build does not cover.
template <class TPixel>
bool ResampleLinear(const mevImageDataT<TPixel>& image, const mevImageInfo& grid, const mevVoxelBox& box,
                    TPixel* values, const float* matrix, bool integerInput, float background, mevResamplePath path);

// What the AVX2 build takes: a 3-D image, non-empty, at least two voxels
// along x (a gather brings both x neighbours in one 32-bit word).
bool ResampleLinearAVX2Covers(const mevImageDataT<short>& image);

// The AVX2 build (defined only on x86; call it only when ProcessorHasAVX2()
// and ResampleLinearAVX2Covers(image)).
void ResampleLinearShort3DAVX2(const mevImageDataT<short>& image, const mevImageInfo& grid, const mevVoxelBox& box,
                               short* values, const float* matrix, bool integerInput, float background);

// One output voxel of the portable build, from its world point w: mapped,
// converted to the image's grid, tested, kept on the grid (KeepOnGrid) and
// read.
template <class TPixel>
RAZOZO_ALWAYS_INLINE TPixel ResampleLinearVoxel(const mevImageDataT<TPixel>& image,
                                                const mevLinearSampler<TPixel>& sampler, const float* matrix,
                                                bool integerInput, float background, const float w[4])
{
  float p[4] = {w[0], w[1], w[2], w[3]};
  MapByMatrix(matrix, w, p);
  image.m_ImageInfo.WorldToImage(p);
  if (!image.IsInsideTolerant(p))
    return ResampledPixelValue(static_cast<double>(background), integerInput, static_cast<TPixel*>(nullptr));
  image.KeepOnGrid(p);
  return ResampledPixelValue(static_cast<double>(sampler.Value4D(p[0], p[1], p[2], p[3])), integerInput,
                             static_cast<TPixel*>(nullptr));
}

#endif
