#ifndef RAZOZO_MODELING_MEVRESAMPLELOOP_H
#define RAZOZO_MODELING_MEVRESAMPLELOOP_H

// The one voxel loop behind every resampling into an output grid
// (ForEachWorldPoint) and its common form: for each output voxel (x
// fastest), its world point w is mapped by `map(w, mapped)`, read by
// `read(mapped)` (which converts to the input grid itself) and stored with
// the resampling conversion. Templated on the callables so that the fast
// paths inline them.

#include "image/mevImageDataT.h"
#include "modeling/mevImageModelingBaseT.h"

// Calls visit(index, w) for each voxel of the box of a grid (x fastest)
// with its index among the box's voxels and its world point w. A voxel's
// world point does not depend on the box, so any box gives the values the
// whole grid has there.
template <class Visit>
void ForEachWorldPointIn(const mevImageInfo& info, const mevVoxelBox& box, Visit visit)
{
  long long index = 0;
  for (int t = box.from[3]; t < box.to[3]; ++t)
    for (int z = box.from[2]; z < box.to[2]; ++z)
      for (int y = box.from[1]; y < box.to[1]; ++y)
        for (int x = box.from[0]; x < box.to[0]; ++x) {
          float w[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
          info.ImageToWorld(w);
          visit(index++, w);
        }
}

// Calls visit(index, w) for each voxel of a grid (x fastest) with its index
// and world point w.
template <class Visit>
void ForEachWorldPoint(const mevImageInfo& info, Visit visit)
{
  ForEachWorldPointIn(info, WholeGrid(info), visit);
}

// The output voxels of a box of `grid` into `data` (one value per voxel of
// the box, in order).
template <class TOut, class MapFn, class ReadFn>
void ForEachOutputVoxelIn(const mevImageInfo& grid, const mevVoxelBox& box, TOut* data, bool integerInput, MapFn map,
                          ReadFn read)
{
  ForEachWorldPointIn(grid, box, [&](long long index, float w[4]) {
    float mapped[4] = {w[0], w[1], w[2], w[3]};
    map(w, mapped);
    data[index] = ResampledPixelValue(read(mapped), integerInput, static_cast<TOut*>(nullptr));
  });
}

template <class TOut, class MapFn, class ReadFn>
void ForEachOutputVoxel(mevImageDataT<TOut>* out, bool integerInput, MapFn map, ReadFn read)
{
  ForEachOutputVoxelIn(out->m_ImageInfo, WholeGrid(out->m_ImageInfo), out->GetImageData(), integerInput, map, read);
}

// Applies the first three rows of a row-major 4x4 matrix (identity when null);
// the fourth coordinate is left alone.
inline void MapByMatrix(const float* m, const float in[4], float out[4])
{
  if (!m)
    return;
  const float x = in[0], y = in[1], z = in[2];
  out[0] = m[0] * x + m[1] * y + m[2] * z + m[3];
  out[1] = m[4] * x + m[5] * y + m[6] * z + m[7];
  out[2] = m[8] * x + m[9] * y + m[10] * z + m[11];
}

#endif
