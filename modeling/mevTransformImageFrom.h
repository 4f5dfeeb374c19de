#ifndef RAZOZO_MODELING_MEVTRANSFORMIMAGEFROM_H
#define RAZOZO_MODELING_MEVTRANSFORMIMAGEFROM_H

// Fills `out` (already allocated with its own geometry) with `src` read
// through a list of transformations applied in order, with a chosen
// interpolation: 0 nearest neighbour, 1 linear, 3 B-spline (any other code
// warns and uses linear). Values are rounded half away from zero; points
// outside `src` get `background`, or the nearest border pixel when
// `useBackground` is false. The driver writes its output images with it.

#include "image/mevImageDataT.h"

class mevTransformBase;

bool TransformImageFrom(mevImageDataT<short>* out, const mevImageDataT<short>* src, mevTransformBase* const* list,
                        int count, int interpolation, bool useBackground, short background);

#endif
