/*
 * Declares the linear interpolation model over TPixel images. It overrides the base's clone, the
 * checked and unchecked point reads in 2, 3 and 4 axes, and the protected ResampleFast hook that
 * the base's tolerant resampling tries first. The short and float instantiations are compiled in
 * the source file.
 */
#ifndef RAZOZO_MODELING_MEVIMAGEMODELINGLINEART_H
#define RAZOZO_MODELING_MEVIMAGEMODELINGLINEART_H

// Multi-linear interpolation: the model the registration reads images with.
// Values beyond the border repeat the border value.

#include "modeling/mevImageModelingBaseT.h"

template <class TPixel, class TFloat>
class mevImageModelingLinearT : public mevImageModelingBaseT<TPixel, TFloat>
{
public:
  using typename mevImageModelingBaseT<TPixel, TFloat>::ImageType;
  using Base = mevImageModelingBaseT<TPixel, TFloat>;

  Base* CloneTo(Base*& dst) const override;
  TFloat GetPixelFloatValue(float x, float y, float z, float t) const override;
  TFloat GetPixelFloatValueUnchecked(float x, float y, float z, float t) const override;
  TFloat GetPixelFloatValueUnchecked(float x, float y, float z) const override;
  TFloat GetPixelFloatValueUnchecked(float x, float y) const override;

protected:
  // Returning true means every value of the box was written, so the base's per-voxel loop does not
  // run.
  bool ResampleFast(const mevImageInfo& grid, const mevVoxelBox& box, TPixel* values, const float* matrix,
                    bool integerInput, float background) const override;
};

extern template class mevImageModelingLinearT<short, float>;
extern template class mevImageModelingLinearT<float, float>;

#endif
