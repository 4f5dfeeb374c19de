#ifndef RAZOZO_INTEROP_MEVQUALITYPICTURE_H
#define RAZOZO_INTEROP_MEVQUALITYPICTURE_H

// A quality-control picture of a registration: three orthogonal slices
// through the target's centre (one for a 2-D target) in grey, with the edges
// of the source resampled into the target grid drawn over them, before
// (initial transformation) and after registration, one row each, under a
// one-line caption. Panels keep the physical aspect of the voxels.

#include <string>

#include "image/mevImageDataT.h"

// `before` and `after` share the target's grid. Answers false, with an
// error line, when the PNG cannot be written.
bool WriteQualityPicture(const std::string& fileName, const mevImageDataT<short>& target,
                         const mevImageDataT<short>& before, const mevImageDataT<short>& after,
                         const std::string& caption);

#endif
