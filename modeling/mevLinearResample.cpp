/*
 * Chooses between the AVX2 loop and the portable loop for the linear model's tolerant resampling.
 * The portable loop visits each world point of the box and stores ResampleLinearVoxel's result at
 * that point's index. The AVX2 loop is used only for short pixels on x86, when the processor has
 * AVX2, the image qualifies and the path allows it.
 */
#include "modeling/mevLinearResample.h"

#include <type_traits>

#include "base/mevProcessor.h"

namespace {

template <class TPixel>
void ResampleLinearPortable(const mevImageDataT<TPixel>& image, const mevImageInfo& grid, const mevVoxelBox& box,
                            TPixel* values, const float* matrix, bool integerInput, float background)
{
  const mevLinearSampler<TPixel> sampler(image);
  ForEachWorldPointIn(grid, box, [&](long long index, const float w[4]) {
    values[index] = ResampleLinearVoxel(image, sampler, matrix, integerInput, background, w);
  });
}

}  // namespace

bool ResampleLinearAVX2Covers(const mevImageDataT<short>& image)
{
  return !image.IsEmpty() && image.m_ImageInfo.m_iDimension == 3 && image.m_ImageInfo.m_iSize[0] >= 2;
}

template <class TPixel>
bool ResampleLinear(const mevImageDataT<TPixel>& image, const mevImageInfo& grid, const mevVoxelBox& box,
                    TPixel* values, const float* matrix, bool integerInput, float background, mevResamplePath path)
{
#if RAZOZO_X86
  if constexpr (std::is_same<TPixel, short>::value) {
    // A box one voxel wide (a sagittal slice of the picture) would carry
    // one voxel in eight lanes: the portable build is quicker there.
    static const bool hasAVX2 = ProcessorHasAVX2();
    // AVX2 forces the vector loop. Automatic wants it only for boxes at least two voxels wide.
    const bool wanted =
        path == mevResamplePath::AVX2 || (path == mevResamplePath::Automatic && box.to[0] - box.from[0] >= 2);
    if (wanted && hasAVX2 && ResampleLinearAVX2Covers(image)) {
      ResampleLinearShort3DAVX2(image, grid, box, values, matrix, integerInput, background);
      return true;
    }
  }
#endif
  // A forced AVX2 path that could not run reports false without writing anything.
  if (path == mevResamplePath::AVX2)
    return false;
  // Every other case falls back to the portable loop, which accepts any image.
  ResampleLinearPortable(image, grid, box, values, matrix, integerInput, background);
  return true;
}

template bool ResampleLinear<short>(const mevImageDataT<short>&, const mevImageInfo&, const mevVoxelBox&, short*,
                                    const float*, bool, float, mevResamplePath);
template bool ResampleLinear<float>(const mevImageDataT<float>&, const mevImageInfo&, const mevVoxelBox&, float*,
                                    const float*, bool, float, mevResamplePath);
