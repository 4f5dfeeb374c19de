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

// Calls visit(index, w) for each voxel of a grid (x fastest) with its index
// and world point w.
template <class Visit>
void ForEachWorldPoint(const mevImageInfo& info, Visit visit)
{
  const int* s = info.m_iSize;
  long long index = 0;
  for (int t = 0; t < s[3]; ++t)
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) {
          float w[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
          info.ImageToWorld(w);
          visit(index++, w);
        }
}

template <class TOut, class MapFn, class ReadFn>
void ForEachOutputVoxel(mevImageDataT<TOut>* out, bool integerInput, MapFn map, ReadFn read)
{
  TOut* data = out->GetImageData();
  ForEachWorldPoint(out->m_ImageInfo, [&](long long index, float w[4]) {
    float mapped[4] = {w[0], w[1], w[2], w[3]};
    map(w, mapped);
    data[index] = ResampledPixelValue(read(mapped), integerInput, static_cast<TOut*>(nullptr));
  });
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
