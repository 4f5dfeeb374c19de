#ifndef RAZOZO_INTEROP_MEVQUALITYPICTURE_H
#define RAZOZO_INTEROP_MEVQUALITYPICTURE_H

// A quality-control picture of a registration: three orthogonal slices
// through the target's centre (one for a 2-D target) in grey, with the edges
// of the source resampled into the target grid drawn over them, before
// (initial transformation) and after registration, one row each, under a
// one-line caption. Panels keep the physical aspect of the voxels and carry
// orientation letters at their edges (R/L, A/P, S/I of the RAS world), so a
// flipped or mislabelled axis shows at a glance.

#include <string>

#include "image/mevImageDataT.h"
#include "modeling/mevImageModelingBaseT.h"

// The letter of the world direction a vector points to most: R, A or S for
// +x, +y, +z, and L, P or I for their opposites.
char WorldDirectionLetter(const float direction[3]);

// The letters at the edges of a panel whose voxel axis u runs from its left
// edge to its right and v from its bottom edge to its top, from the image's
// voxel-to-world matrix.
struct mevPanelLetters
{
  char left, right, bottom, top;
};
mevPanelLetters PanelEdgeLetters(const mevImageInfo& info, int u, int v);

// `before` and `after` share the target's grid. Answers false, with an
// error line, when the PNG cannot be written. `rowLabels` (two words)
// replaces BEFORE and AFTER when another pair of images is shown.
bool WriteQualityPicture(const std::string& fileName, const mevImageDataT<short>& target,
                         const mevImageDataT<short>& before, const mevImageDataT<short>& after,
                         const std::string& caption, const char* const rowLabels[2] = nullptr);

// Two images of one grid compared in grey, one row each under a caption:
// the three slices of each on one grey window (the first image's), without
// edges, with room between the panels for their orientation letters. For
// maps where the difference is the message (the temporal standard
// deviation of a series before and after correction, say).
bool WriteComparisonPicture(const std::string& fileName, const mevImageDataT<short>& first,
                            const mevImageDataT<short>& second, const std::string& caption,
                            const char* const rowLabels[2]);

// The same picture with the source resampled (as TransformImage does) only
// on the slices shown, through the initial and the final transformation.
bool WriteQualityPicture(const std::string& fileName, const mevImageDataT<short>& target,
                         const mevImageModelingBaseT<short, float>& source, const mevTransformBase& before,
                         const mevTransformBase& after, const std::string& caption);

// The picture of a boundary-based registration: the source resampled
// through the initial and the final transformation, in grey (the window of
// `sourceImage`, the image `source` reads), one row each, with the
// half-maximum level of `boundary` (the target's white-matter map, on the
// target's grid) drawn over both rows.
bool WriteBoundaryPicture(const std::string& fileName, const mevImageDataT<short>& target,
                          const mevImageDataT<short>& boundary, const mevImageDataT<short>& sourceImage,
                          const mevImageModelingBaseT<short, float>& source, const mevTransformBase& before,
                          const mevTransformBase& after, const std::string& caption);

#endif
